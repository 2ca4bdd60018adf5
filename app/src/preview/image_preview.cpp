/*
 * Shows a picture in each of two panels, with zoom, panning, SVG redrawing and GIF playback.
 * Binding a source starts a decode on the job pool; its result is parked in the side's session and
 * taken up by the next render, which also syncs the zoom field and requests new rasters or frames.
 * Input handlers change the session and call `notify`, which queues one render per side.
 * Background results carry generation counters and are dropped when the session has moved on.
 */
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QStackedLayout>
#include <QWheelEvent>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "orvane/app/icon_renderer.hpp"
#include "orvane/app/preview/image_previewer.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/core/settings/settings.hpp"
#include "orvane/i18n/messages.hpp"

namespace orvane::app::previews {

namespace pi = preview_image;
namespace m = i18n::messages;
using pi::PixelSize;
using preview::PanelId;

namespace image {

// Takes the smaller of the two side ratios, so the whole picture fits: 800x400 in a 400x300
// viewport gives min(0.5, 0.75), or 50. A small picture goes above 100: 100x100 in the same
// viewport gives 300. An unknown or empty viewport, or a zero picture side, gives 100. The negated
// comparisons also reject NaN.
double fit_percent(const std::optional<Bounds>& viewport, PixelSize natural) {
    if (!viewport || !(viewport->width > 0) || !(viewport->height > 0) || natural.width == 0 ||
        natural.height == 0)
        return 100;
    const float wr = viewport->width / float(natural.width);
    const float hr = viewport->height / float(natural.height);
    float ratio = std::min(wr, hr);
    if (std::isnan(ratio)) ratio = wr;
    return double(ratio * 100.0f);
}

// Resolves the mode to a percentage at the time of asking, so both fit modes follow the viewport
// while an explicit zoom stays put. With a cap of 100, a fit of 300 becomes 100 and a fit of 50
// stays 50.
double effective_zoom(const ZoomMode& zoom, const std::optional<Bounds>& viewport,
                      PixelSize natural) {
    switch (zoom.kind) {
        case ZoomMode::Kind::Fit:
            return fit_percent(viewport, natural);
        case ZoomMode::Kind::FitCapped:
            return std::min(fit_percent(viewport, natural), zoom.percent);
        case ZoomMode::Kind::Explicit:
            return zoom.percent;
    }
    return 100;
}

// Pan is an offset from the centred position. On each axis at least 48 px of the picture, or all
// of the smaller of view and picture, stays in view. For a view of 400 and a picture of 800, a pan
// of -600 puts the edge at -800; it is clamped to -752, leaving 48 px visible, and the returned
// pan is -552. A size that is not positive yields no pan.
Pan clamp_pan(float vw, float vh, float dw, float dh, Pan pan) {
    if (!(vw > 0) || !(vh > 0) || !(dw > 0) || !(dh > 0)) return {};
    const auto axis = [](float v, float d, float p) {
        const float keep = std::min({v, d, 48.0f});
        const float lo = std::min(v - keep, keep - d);
        const float hi = std::max(v - keep, keep - d);
        const float edge = std::clamp((v - d) / 2 + p, lo, hi);
        return edge - (v - d) / 2;
    };
    return {axis(vw, dw, pan.x), axis(vh, dh, pan.y)};
}

// Moves to the next fixed stop in the given direction: 130 goes up to 150 or down to 100. Above
// the last stop, going up adds 50 (200 to 250), while going down from there lands on 200. Values
// of 10 or less are not lowered further.
double zoom_step(bool up, double value) {
    constexpr double kEpsilon = 2.220446e-16;
    if (up) {
        for (double stop : {10.0, 25.0, 50.0, 100.0, 150.0, 200.0})
            if (stop > value + kEpsilon) return stop;
        return value + 50;
    }
    if (value <= 10) return value;
    for (double stop : {200.0, 150.0, 100.0, 50.0, 25.0, 10.0})
        if (stop < value - kEpsilon) return stop;
    return value;
}

// Gives a whole number, so 66.7 becomes "67". The clamp comes before the cast because converting a
// double outside the integer's range is undefined; infinities end at the limits.
std::string zoom_text(double percent) {
    if (std::isnan(percent)) return "0";
    const double rounded = std::round(percent);
    const double clamped = std::clamp(rounded, double(std::numeric_limits<std::int32_t>::min()),
                                      double(std::numeric_limits<std::int32_t>::max()));
    return std::to_string(static_cast<std::int32_t>(clamped));
}

// The whole trimmed text must be a number: " 75 " gives 75, while "75%" and blank text give
// nothing. `from_chars` ignores the locale, so the decimal separator is a dot. It also accepts
// "inf" and "nan", so the result need not be finite.
std::optional<double> parse_zoom(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

namespace {
// Keeps a pixel count within 1 and the 32-bit maximum before the cast. The negated test sends NaN
// to 1 as well.
std::uint32_t saturate(double v) {
    if (!(v >= 1)) return 1;
    if (v >= double(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}
}  // namespace

// The raster size for a zoom: 100x50 at 250 gives 250x125. When the longer side exceeds `kFitBox`,
// both sides shrink by the same factor, which keeps the proportions apart from rounding; a result
// twice the limit is halved. Past that point a higher zoom enlarges the raster when painting.
PixelSize svg_target(PixelSize natural, double zoom) {
    PixelSize t{saturate(std::round(natural.width * zoom / 100)),
                saturate(std::round(natural.height * zoom / 100))};
    const std::uint32_t longer = std::max(t.width, t.height);
    if (longer > pi::decode::kFitBox) {
        const double scale = double(pi::decode::kFitBox) / longer;
        t = {saturate(std::round(t.width * scale)), saturate(std::round(t.height * scale))};
    }
    return t;
}

}  // namespace image

// ---- Drawing

void paint_checkerboard(QPainter& painter, const QRectF& bounds) {
    constexpr double kCell = 16;
    // Rounded up so that a partial cell covers the far edge: a width of 40 takes 3 columns, which
    // reach to 48.
    const int columns = int(std::ceil(bounds.width() / kCell));
    const int rows = int(std::ceil(bounds.height() / kCell));
    if (columns <= 0 || rows <= 0) return;
    const QColor odd(0x3c, 0x3c, 0x3c), even(0x2a, 0x2a, 0x2a);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            painter.fillRect(QRectF(bounds.x() + c * kCell, bounds.y() + r * kCell, kCell, kCell),
                             (r + c) % 2 ? odd : even);
}

ImageView::ImageView(ImageSessions& sessions, PanelId side) : sessions_(sessions), side_(side) {
    setObjectName(QStringLiteral("preview-image-view"));
    setCursor(Qt::OpenHandCursor);
    // With no minimum and an ignored size hint, the layout alone decides the view's size and the
    // picture never pushes the pane wider.
    setMinimumSize(0, 0);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

// Where the picture goes, in the view's own coordinates. A 200x100 display size in a 400x300
// viewport without pan starts at (100, 100). The pan is clamped again here, without being stored,
// because a resize or a new display size can leave the stored one out of range. Before a viewport
// is known, the display size stands in for it.
QRectF ImageView::image_rect() const {
    const ImageSession& s = sessions_.session(side_);
    if (!s.image) return {};
    const auto [dw, dh] = sessions_.displayed_size(side_);
    const double vw = s.viewport ? s.viewport->width : dw;
    const double vh = s.viewport ? s.viewport->height : dh;
    const image::Pan pan = image::clamp_pan(float(vw), float(vh), float(dw), float(dh), s.pan);
    return QRectF((vw - dw) / 2 + pan.x, (vh - dh) / 2 + pan.y, dw, dh);
}

void ImageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (sessions_.checkerboard())
        paint_checkerboard(painter, QRectF(rect()));
    else
        painter.fillRect(rect(), theme::current_theme().qcolor("background"));
    const ImageSession& s = sessions_.session(side_);
    if (!s.image) return;
    // Converting to a pixmap is costly, so it is repeated when the image id changes and not on
    // each pan or zoom. The pixmap is stretched to `image_rect`, so an old raster can fill the new
    // size until a sharper one arrives.
    if (pixmap_id_ != s.image->id) {
        // Made once per picture; the one it replaces goes now.
        pixmap_ = QPixmap::fromImage(s.image->pixels);
        pixmap_id_ = s.image->id;
    }
    painter.setClipRect(rect());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(image_rect(), pixmap_, QRectF(pixmap_.rect()));
}

// The origin is recorded in window coordinates, but `record_viewport` asks for a render on a
// change of size, not of position.
void ImageView::record_bounds() {
    const QPoint origin = window() ? mapTo(window(), QPoint(0, 0)) : QPoint(0, 0);
    sessions_.record_viewport(
        side_, {float(origin.x()), float(origin.y()), float(width()), float(height())});
}

void ImageView::resizeEvent(QResizeEvent*) {
    record_bounds();
}

void ImageView::moveEvent(QMoveEvent*) {
    record_bounds();
}

// Accepting the press of any button keeps it from going on to the parent widget; a left press
// alone starts a drag.
void ImageView::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    setCursor(Qt::ClosedHandCursor);
    sessions_.begin_drag(side_, float(event->position().x()), float(event->position().y()));
}

void ImageView::mouseMoveEvent(QMouseEvent* event) {
    // The implicit grab keeps the moves coming outside the view until release.
    if (event->buttons() & Qt::LeftButton)
        sessions_.drag_to(side_, float(event->position().x()), float(event->position().y()));
}

void ImageView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    setCursor(Qt::OpenHandCursor);
    sessions_.end_drag(side_);
}

// Pixel deltas are preferred where the device reports them. The sign is turned round, so a forward
// notch arrives as -40, which `zoom_by_scroll` reads as zooming in.
void ImageView::wheelEvent(QWheelEvent* event) {
    event->accept();
    // A notch (120) is 40 px; forward zooms in.
    const float dy = !event->pixelDelta().isNull() ? -float(event->pixelDelta().y())
                                                   : -float(event->angleDelta().y()) / 3.0f;
    sessions_.zoom_by_scroll(side_, float(event->position().x()), float(event->position().y()), dy);
}

// ---- The zoom field

ZoomField::ZoomField(ImageSessions& sessions, PanelId side) : sessions_(sessions), side_(side) {
    setObjectName(QStringLiteral("preview-image-zoom"));
    setFixedSize(118, 32);
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    lineEdit()->setText(QStringLiteral("100"));
    // `textEdited` is emitted for the user's typing and not for `setText`, so writes by the
    // program do not come back as zoom requests.
    connect(lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString& text) { sessions_.zoom_text_changed(side_, text); });
}

// For writes by the program; the line edit's signals are blocked during the write, so its
// listeners do not take it for input.
void ZoomField::set_text(const QString& text) {
    const QSignalBlocker blocker(lineEdit());
    lineEdit()->setText(text);
}

// Starts from the text in the field, taking 100 when it cannot be read: "130" with two steps up
// becomes 150, then 200. `set_text` is silent, so the change is reported by hand, and the zoom
// applied is the rounded number shown.
void ZoomField::stepBy(int steps) {
    double value = image::parse_zoom(text().toStdString()).value_or(100);
    for (int i = 0; i < std::abs(steps); ++i)
        value = image::zoom_step(steps > 0, value);
    set_text(QString::fromStdString(image::zoom_text(value)));
    sessions_.zoom_text_changed(side_, text());
}

bool ZoomField::focusNextPrevChild(bool) {
    // While the field has the focus it keeps Tab (the pane leaves Tab to it).
    return true;
}

void ZoomField::focusInEvent(QFocusEvent* event) {
    QAbstractSpinBox::focusInEvent(event);
    sessions_.zoom_focus_changed(side_, true);
}

// Leaving the field does not apply the text at once: the session marks it and the next render
// commits it.
void ZoomField::focusOutEvent(QFocusEvent* event) {
    QAbstractSpinBox::focusOutEvent(event);
    sessions_.zoom_focus_changed(side_, false);
}

// ---- The sessions

namespace {

// Paths are the same when their non-empty components are: repeated and trailing
// separators do not count.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    auto ia = a.begin(), ib = b.begin();
    for (;;) {
        while (ia != a.end() && ia->empty())
            ++ia;
        while (ib != b.end() && ib->empty())
            ++ib;
        // Reaching one end is a match only if the other path has ended too, so a parent directory
        // never equals its child.
        if (ia == a.end() || ib == b.end()) return ia == a.end() && ib == b.end();
        if (*ia != *ib) return false;
        ++ia;
        ++ib;
    }
}

// The button is created without a parent; `ImageSessions` keeps it and deletes it in its
// destructor.
QToolButton* toolbar_button(const char* id, const char* icon, const std::string& tooltip) {
    auto* button = new QToolButton;
    button->setObjectName(QString::fromLatin1(id));
    button->setFixedHeight(32);
    button->setMinimumWidth(32);
    button->setAutoRaise(true);
    button->setToolTip(QString::fromStdString(tooltip));
    button->setIcon(assets::icon_renderer().render(
        icon, theme::current_theme().qcolor("muted.foreground"), QSize(16, 16)));
    return button;
}

template <class T>
using Shared = std::shared_ptr<T>;

}  // namespace

ImageSessions::ImageSessions(ImageParts parts) : parts_(std::move(parts)) {
    if (!parts_.executor) parts_.executor = panel::qt_job_executor();
    // A missing or non-boolean stored value counts as off. It is read before the widgets are
    // built, because the checker buttons take their initial state from it.
    const nlohmann::ordered_json stored = core::load_previewer_settings("image");
    if (stored.is_object()) {
        const auto it = stored.find("checkerboard");
        checkerboard_ = it != stored.end() && it->is_boolean() && it->get<bool>();
    }
    const auto css = [](std::string_view key) {
        return theme::css_color(theme::current_theme().color(key));
    };
    // Both sides get a full set of widgets up front, parentless until the host places them. The
    // body stacks the picture view and the message label, with the label on top until there is an
    // image.
    for (PanelId side : {PanelId::Left, PanelId::Right}) {
        SideWidgets& w = sides_[index(side)];
        w.body = new QWidget;
        w.body->setObjectName(QStringLiteral("preview-image-body"));
        auto* stack = new QStackedLayout(w.body);
        stack->setContentsMargins(0, 0, 0, 0);
        w.view = new ImageView(*this, side);
        stack->addWidget(w.view);
        w.message = new QLabel;
        w.message->setObjectName(QStringLiteral("preview-image-message"));
        w.message->setAlignment(Qt::AlignCenter);
        w.message->setWordWrap(true);
        w.message->setAttribute(Qt::WA_StyledBackground);
        w.message->setStyleSheet(
            QStringLiteral("#preview-image-message { background: %1; color: %2;"
                           " font-family: Menlo, monospace; font-size: 12px; }")
                .arg(css("background"), css("muted.foreground")));
        w.message->setText(QStringLiteral("…"));
        stack->addWidget(w.message);
        stack->setCurrentWidget(w.message);

        w.checker = toolbar_button("preview-image-checker", "preview-checker.svg",
                                   m::preview_image_checkerboard());
        w.checker->setCheckable(true);
        w.checker->setChecked(checkerboard_);
        // `clicked` comes from the user and not from `setChecked`, so `paint_side` can bring the
        // button into line without toggling the setting again.
        connect(w.checker, &QToolButton::clicked, this, [this] { toggle_checkerboard(); });
        w.fit = toolbar_button("preview-image-fit", "preview-fit.svg", m::preview_image_fit());
        connect(w.fit, &QToolButton::clicked, this, [this, side] { zoom_to_fit(side); });
        w.zoom_group = new QWidget;
        w.zoom_group->setObjectName(QStringLiteral("preview-image-zoom-group"));
        auto* row = new QHBoxLayout(w.zoom_group);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(2);
        w.zoom = new ZoomField(*this, side);
        row->addWidget(w.zoom);
        auto* percent = new QLabel(QStringLiteral("%"));
        percent->setStyleSheet(QStringLiteral("font-size: 12px; padding-right: 4px;"));
        row->addWidget(percent);
    }
}

// Asks running decoders to stop, then deletes the widgets while the session data still exists,
// because the views and zoom fields refer back to this object. Results that arrive later find
// their `QPointer` receiver null and are discarded.
ImageSessions::~ImageSessions() {
    for (ImageSession& s : sessions_) {
        s.load_stop.request_stop();
        s.raster_stop.request_stop();
    }
    for (SideWidgets& w : sides_) {
        delete w.body.data();
        delete w.checker.data();
        delete w.fit.data();
        delete w.zoom_group.data();
    }
}

QWidget* ImageSessions::body(PanelId side) const {
    return sides_[index(side)].body;
}

bool ImageSessions::zoom_input_focused(PanelId side) const {
    return preview::handle_holds_focus(sides_[index(side)].zoom);
}

// The picture's size on screen at the current zoom, in the same units as the viewport: 800x400 at
// 50 gives 400x200. Each side is at least 1, so later divisions and clamps have a usable size.
std::pair<double, double> ImageSessions::displayed_size(PanelId side) const {
    const ImageSession& s = session(side);
    const double z = image::effective_zoom(s.zoom, s.viewport, s.natural_size);
    return {std::max(s.natural_size.width * z / 100, 1.0),
            std::max(s.natural_size.height * z / 100, 1.0)};
}

// Several changes before the event loop runs share one render of the side. With `host` set, the
// host is also told, directly and on each call, so that it can refresh what it draws around the
// body, such as the toolbar.
void ImageSessions::notify(PanelId side, bool host) {
    if (!render_queued_[index(side)]) {
        render_queued_[index(side)] = true;
        QMetaObject::invokeMethod(
            this,
            [this, side] {
                // Cleared before rendering, so that a change reported during the render queues
                // another pass and is not lost.
                render_queued_[index(side)] = false;
                render_side(side);
            },
            Qt::QueuedConnection);
    }
    if (host && parts_.host_notify && *parts_.host_notify) (*parts_.host_notify)();
}

// ---- Binding and loading

void ImageSessions::bind(const preview::PreviewSource& source) {
    const PanelId side = source.side;
    ImageSession& s = session(side);
    bool same = false;
    if (source.host_path) {
        if (const auto* bound = std::get_if<ImageSession::HostPath>(&s.source))
            same = same_path(bound->path, *source.host_path);
    } else if (const auto* bound = std::get_if<ImageSession::Stream>(&s.source)) {
        same = bound->generation == source.source_generation;
    }
    // A failed file is loaded again when it is bound anew (from another tab, or after an
    // unbind), not on every pass that binds the same tab: each failure redraws the pane,
    // whose pass binds again, so retrying there would load the file in an endless loop.
    if (same && (!s.failed() || s.bound_tab == source.tab.tab_id())) return;
    s.bound_tab = source.tab.tab_id();

    if (source.host_path)
        s.source = ImageSession::HostPath{*source.host_path};
    else
        s.source = ImageSession::Stream{source.source_generation};
    // Everything tied to the old source is dropped and its counters are raised, so timers and jobs
    // already under way see a mismatch and their results are ignored.
    s.load_state = ImageSession::Loading{};
    s.pending.reset();
    s.animation.reset();
    ++s.bind_counter;
    ++s.frame_generation;
    s.step_pending = false;
    s.svg_source.reset();
    s.raster_size.reset();
    s.pending_target.reset();
    ++s.svg_generation;
    const std::uint64_t generation = ++s.load_generation;
    s.load_stop.request_stop();
    // A stop request cannot be withdrawn, so the new load needs a fresh stop source; the old job
    // keeps its token from the stopped one.
    s.load_stop = {};
    s.raster_stop.request_stop();
    s.raster_stop = {};
    const std::stop_token stop = s.load_stop.get_token();

    QPointer<QObject> self(this);
    std::shared_ptr<panel::JobExecutor> executor = parts_.executor;
    // Carries a result from the pool to this object's thread. The shared pointer keeps the posted
    // closure copyable although the result is moved out of it, and the generation tells
    // `apply_load_result` whether the result is still wanted.
    const auto hand_back = [executor, self, side,
                            generation](pi::Result<pi::decode::DecodedImage> result) {
        auto held = std::make_shared<pi::Result<pi::decode::DecodedImage>>(std::move(result));
        executor->post(self, [self, side, generation, held] {
            if (auto* sessions = static_cast<ImageSessions*>(self.data()))
                sessions->apply_load_result(side, generation, std::move(*held));
        });
    };
    if (source.host_path) {
        executor->run_blocking(
            [hand_back, host = source.host_path->string(), path = source.path, stop, svg = s.svg] {
                hand_back(pi::decode::load_host_file_job(host, path, stop, svg));
            });
    } else if (source.file) {
        // The job holds its own reference, so the descriptor outlives the source passed to `bind`.
        auto file = std::const_pointer_cast<vfs_types::Descriptor>(source.file);
        executor->run_blocking([hand_back, file, path = source.path, stop, svg = s.svg] {
            hand_back(pi::decode::load_stream_job(file, path, stop, svg));
        });
    } else {
        // With neither a path nor a stream there is nothing to read; the failure takes the same
        // route as that of a real load.
        hand_back(std::unexpected(m::preview_export_failed("preview stream unavailable")));
    }
}

// Clearing the source makes the next `bind` load again, even for the same file. The picture, zoom
// and pan are not touched.
void ImageSessions::unbind(PanelId side) {
    ImageSession& s = session(side);
    s.source = std::monostate{};
    // A renderer working for a panel that shows something else is stopped, not waited out.
    s.load_stop.request_stop();
    s.raster_stop.request_stop();
}

// Parks the decoded image in `pending` instead of showing it; `take_pending` swaps it in at the
// start of a render, together with its size, zoom and animation. A result from before the latest
// load is ignored.
void ImageSessions::apply_load_result(PanelId side, std::uint64_t generation,
                                      pi::Result<pi::decode::DecodedImage> result) {
    ImageSession& s = session(side);
    if (generation != s.load_generation) return;
    if (!result) {
        s.load_state = ImageSession::Failed{std::move(result.error())};
    } else {
        s.pending = std::make_shared<pi::decode::DecodedImage>(std::move(*result));
        s.load_state = ImageSession::Ready{};
    }
    notify(side, true);
}

// The replaced image is held in `retired_image` until the next `take_pending`, so it is not
// released at the moment of the swap.
void ImageSessions::show_image(ImageSession& s, pi::RenderImage image) {
    if (s.image) s.retired_image = std::move(s.image);
    s.image = std::make_shared<const pi::RenderImage>(std::move(image));
}

// ---- A render

void ImageSessions::render_side(PanelId side) {
    take_pending(side);
    sync_zoom_input(side);
    schedule_gif_step(side);
    request_gif_refit(side);
    request_svg_raster(side);
    paint_side(side);
}

void ImageSessions::paint_side(PanelId side) {
    const ImageSession& s = session(side);
    SideWidgets& w = sides_[index(side)];
    if (!w.body) return;
    auto* stack = static_cast<QStackedLayout*>(w.body->layout());
    // A failure comes before the image check, so its message covers a picture left from an earlier
    // source.
    if (const auto* failed = std::get_if<ImageSession::Failed>(&s.load_state)) {
        w.message->setText(QString::fromStdString(failed->message));
        stack->setCurrentWidget(w.message);
    } else if (!s.image) {
        w.message->setText(QStringLiteral("…"));
        stack->setCurrentWidget(w.message);
    } else {
        stack->setCurrentWidget(w.view);
        w.view->update();
    }
    // The checkerboard setting is shared by both sides, so this button may have to follow a click
    // on the other one.
    if (w.checker && w.checker->isChecked() != checkerboard_) w.checker->setChecked(checkerboard_);
}

// Moves a finished load into the session, once, since `pending` is emptied by the move. The scale
// factor is read again on each render, which picks up a move to a screen with another pixel ratio.
void ImageSessions::take_pending(PanelId side) {
    ImageSession& s = session(side);
    s.retired_image.reset();
    const SideWidgets& w = sides_[index(side)];
    s.scale_factor = parts_.scale_factor ? parts_.scale_factor()
                     : w.view            ? float(w.view->devicePixelRatioF())
                                         : 1.0f;
    if (!s.pending) return;
    std::shared_ptr<pi::decode::DecodedImage> decoded = std::move(s.pending);
    show_image(s, std::move(decoded->image));
    s.natural_size = decoded->natural_size;
    // An SVG starts fitted and may be enlarged, while a bitmap is not taken above 100: in a
    // 400x300 viewport, a 100x100 SVG opens at 300 and a bitmap of that size at 100. This must be
    // decided before `svg_source` is moved away below.
    s.zoom = decoded->svg_source ? image::ZoomMode{image::ZoomMode::Kind::Fit, 100}
                                 : image::ZoomMode{image::ZoomMode::Kind::FitCapped, 100};
    s.svg_source = std::move(decoded->svg_source);
    s.animation = std::move(decoded->animation);
    s.raster_size = decoded->raster_size;
    s.pending_target.reset();
    s.pan = {};
}

// ---- Zoom

void ImageSessions::set_zoom_text(PanelId side, double percent) {
    ++zoom_text_writes;
    if (ZoomField* field = zoom_field(side))
        field->set_text(QString::fromStdString(image::zoom_text(percent)));
}

// Brings the field and the zoom into agreement. After focus was lost, edited text is committed;
// otherwise the field is overwritten with the current zoom, unless the user is in it. Without an
// image it returns early and a waiting commit stays marked.
void ImageSessions::sync_zoom_input(PanelId side) {
    ImageSession& s = session(side);
    ZoomField* field = zoom_field(side);
    if (!s.image || !field) return;
    const double z0 = image::effective_zoom(s.zoom, s.viewport, s.natural_size);
    if (s.commit_zoom_on_blur) {
        s.commit_zoom_on_blur = false;
        if (s.zoom_text_edited) {
            s.zoom_text_edited = false;
            if (const auto value = image::parse_zoom(field->text().toStdString())) {
                // Here a number too small or not finite becomes 10, so a typed "5" ends as 10.
                // Text that is no number falls through and is replaced by the current zoom.
                const double z1 = std::isfinite(*value) && *value > 10 ? *value : 10;
                const float cx = s.viewport ? s.viewport->width / 2 : 0;
                const float cy = s.viewport ? s.viewport->height / 2 : 0;
                zoom_about(side, z0, z1, cx, cy);
                set_zoom_text(side, z1);
                return;
            }
        }
    }
    if (zoom_input_focused(side)) return;
    const QString text = QString::fromStdString(image::zoom_text(z0));
    if (field->text() != text) set_zoom_text(side, z0);
}

// Changes the zoom while the picture point under (ax, ay) stays where it is. Afterwards the mode
// is explicit, so resizing the pane no longer alters the zoom.
void ImageSessions::zoom_about(PanelId side, double z0, double z1, float ax, float ay) {
    ImageSession& s = session(side);
    const PixelSize n = s.natural_size;
    // Without a viewport or a usable old zoom there is no point to hold, and dividing by a zoom
    // near zero would blow up, so the picture is centred.
    if (!s.viewport || n.width == 0 || n.height == 0 || !(z0 / 100 > 1.1920929e-7)) {
        s.pan = {};
    } else {
        // `e0` and `e1` are the picture's leading edge before and after. With a view and picture
        // of 400, no pan, and zoom going from 100 to 200 about 100: `e0` is 0, `e1` is 100 - 100 *
        // 2 = -100, the centred edge would be -200, so the new pan is 100. The picture point at
        // 100 is then drawn at -100 + 200 = 100, as before.
        const auto axis = [&](double natural, double v, double pan, double a) {
            const double d0 = std::max(natural * z0 / 100, 1.0);
            const double e0 = (v - d0) / 2 + pan;
            const double d1 = std::max(natural * z1 / 100, 1.0);
            const double e1 = a - (a - e0) / (z0 / 100) * (z1 / 100);
            return std::pair{e1 - (v - d1) / 2, d1};
        };
        const auto [px, dw] = axis(n.width, s.viewport->width, s.pan.x, ax);
        const auto [py, dh] = axis(n.height, s.viewport->height, s.pan.y, ay);
        s.pan = image::clamp_pan(s.viewport->width, s.viewport->height, float(dw), float(dh),
                                 {float(px), float(py)});
    }
    s.zoom = {image::ZoomMode::Kind::Explicit, z1};
}

// Each 40 px of scrolling is a factor of 1.1: a `dy` of -40 takes 100 to 110, and +40 takes it to
// about 90.9. The zoom is held at 10 or more, and a result that is not finite leaves the old zoom
// as the starting value. The point under the pointer stays fixed.
void ImageSessions::zoom_by_scroll(PanelId side, float x, float y, float dy) {
    ImageSession& s = session(side);
    if (dy == 0 || !s.viewport) return;
    const double z0 = image::effective_zoom(s.zoom, s.viewport, s.natural_size);
    double z1 = z0 * std::pow(1.1, double(dy) / -40.0);
    if (!std::isfinite(z1)) z1 = z0;
    z1 = std::max(z1, 10.0);
    zoom_about(side, z0, z1, x, y);
    // The field is rewritten even while focused, and the edit mark is cleared so that a later blur
    // does not apply the rounded text over the exact zoom.
    s.zoom_text_edited = false;
    set_zoom_text(side, z1);
    notify(side, true);
}

// Applies the number while it is being typed, about the middle of the view. Values below 10 are
// passed over, since "5" may be the start of "50"; the edit mark set first lets `sync_zoom_input`
// settle such text on blur. The field itself is not rewritten under the user's cursor.
void ImageSessions::zoom_text_changed(PanelId side, const QString& text) {
    ImageSession& s = session(side);
    s.zoom_text_edited = true;
    const auto value = image::parse_zoom(text.toStdString());
    if (!value || !std::isfinite(*value) || *value < 10) return;
    const double z0 = image::effective_zoom(s.zoom, s.viewport, s.natural_size);
    const float cx = s.viewport ? s.viewport->width / 2 : 0;
    const float cy = s.viewport ? s.viewport->height / 2 : 0;
    zoom_about(side, z0, *value, cx, cy);
    notify(side, true);
}

// Keeps `captures_tab` in step with the field's focus. On leaving, it marks the text for
// committing and queues the render that does it.
void ImageSessions::zoom_focus_changed(PanelId side, bool focused) {
    ImageSession& s = session(side);
    if (focused) {
        s.captures_tab = true;
        return;
    }
    s.commit_zoom_on_blur = true;
    s.captures_tab = false;
    notify(side, false);
}

// Unlike a bitmap's opening zoom, this fit has no cap, so a small picture is enlarged. The text is
// written here because `sync_zoom_input` leaves a focused field alone.
void ImageSessions::zoom_to_fit(PanelId side) {
    ImageSession& s = session(side);
    s.zoom = {image::ZoomMode::Kind::Fit, 100};
    s.pan = {};
    s.zoom_text_edited = false;
    set_zoom_text(side, image::fit_percent(s.viewport, s.natural_size));
    notify(side, true);
}

void ImageSessions::toggle_checkerboard() {
    checkerboard_ = !checkerboard_;
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    value["checkerboard"] = checkerboard_;
    (void)core::save_previewer_settings("image", value);  // a failed save keeps the flag for now
    // Both sides redraw, but the host is told once, with the second call.
    notify(PanelId::Left, false);
    notify(PanelId::Right, true);
}

// ---- Dragging and the viewport

void ImageSessions::begin_drag(PanelId side, float x, float y) {
    ImageSession& s = session(side);
    s.drag = ImageSession::Drag{s.pan, x, y};
    notify(side, false);
}

void ImageSessions::drag_to(PanelId side, float x, float y) {
    ImageSession& s = session(side);
    if (!s.drag) return;
    // A press at x 50 with a pan of 10, moved to x 80, gives a pan of 40. As the distance is taken
    // from the start, a pointer that has gone past the limit must come back to it before the
    // picture moves again.
    s.pan = {s.drag->pan_at_start.x + (x - s.drag->x), s.drag->pan_at_start.y + (y - s.drag->y)};
    if (s.viewport) {
        const auto [dw, dh] = displayed_size(side);
        s.pan =
            image::clamp_pan(s.viewport->width, s.viewport->height, float(dw), float(dh), s.pan);
    }
    notify(side, false);
}

void ImageSessions::end_drag(PanelId side) {
    ImageSession& s = session(side);
    if (!s.drag) return;
    s.drag.reset();
    notify(side, false);
}

// The bounds are always stored, but a render is queued when width or height differs by more than
// half a pixel, so a mere move costs nothing. The render then adjusts the fitted zoom text and the
// rasters.
void ImageSessions::record_viewport(PanelId side, image::Bounds bounds) {
    ImageSession& s = session(side);
    const bool changed = !s.viewport || std::abs(s.viewport->width - bounds.width) > 0.5f ||
                         std::abs(s.viewport->height - bounds.height) > 0.5f;
    s.viewport = bounds;
    if (changed) notify(side, false);
}

// ---- Re-rendering: SVG at the zoomed size, GIF frames at the displayed size

namespace {
// How long a size must hold before rendering starts. A newer target within this time raises the
// generation, and the earlier timer does nothing when it fires.
constexpr ui::Duration kDebounce = std::chrono::milliseconds(80);
}

// Draws the SVG anew at its zoomed size, so that it is sharp rather than stretched. Nothing starts
// when that size is already shown or on its way, which also covers zooming beyond the limit in
// `svg_target`, where the target stays the same.
void ImageSessions::request_svg_raster(PanelId side) {
    ImageSession& s = session(side);
    if (!s.svg_source || !s.viewport || s.natural_size.width == 0) return;
    const PixelSize target = image::svg_target(
        s.natural_size, image::effective_zoom(s.zoom, s.viewport, s.natural_size));
    if (target == s.raster_size || target == s.pending_target) return;
    const std::uint64_t generation = ++s.svg_generation;
    s.pending_target = target;
    // One renderer at a time: the one drawing the previous size is killed.
    s.raster_stop.request_stop();
    s.raster_stop = {};
    // The job consumes its bytes, so it gets a copy; the session keeps the source for the next
    // size.
    auto bytes = std::make_shared<pi::decode::Bytes>(*s.svg_source);
    QPointer<QObject> self(this);
    std::shared_ptr<panel::JobExecutor> executor = parts_.executor;
    executor->start_timer(
        kDebounce, self,
        [this, self, executor, side, generation, target, bytes, stop = s.raster_stop.get_token(),
         svg = s.svg] {
            if (session(side).svg_generation != generation) return;  // a newer request came
            executor->run_blocking([self, executor, side, generation, target, bytes, stop, svg] {
                auto result = std::make_shared<pi::Result<pi::Raster>>(pi::decode::svg_raster_job(
                    std::move(*bytes), target.width, target.height, stop, svg));
                executor->post(self, [self, side, generation, target, result] {
                    auto* sessions = static_cast<ImageSessions*>(self.data());
                    if (!sessions) return;
                    ImageSession& s = sessions->session(side);
                    // Checked again because the zoom or the source may have changed while the job
                    // ran.
                    if (s.svg_generation != generation) return;
                    s.pending_target.reset();
                    // A failed size is not retried until the zoom or the view changes.
                    s.raster_size = target;
                    if (*result) sessions->show_image(s, std::move((*result)->image));
                    sessions->notify(side, true);
                });
            });
        });
}

// The size to decode GIF frames at, in device pixels and never above the animation's base size. A
// base of 400x200 displayed at 100x50 with a scale factor of 2 needs 200x100. Displayed at 800x400
// the factor stops at 1, and painting does the enlarging. Before a viewport is known, the base
// size is used.
PixelSize ImageSessions::gif_target_size(PanelId side) const {
    const ImageSession& s = session(side);
    const PixelSize base{
        std::max<std::uint32_t>(s.animation ? s.animation->base_size.width : 1, 1),
        std::max<std::uint32_t>(s.animation ? s.animation->base_size.height : 1, 1)};
    if (!s.viewport) return base;
    const auto [dw, dh] = displayed_size(side);
    const double device_w = std::max(std::round(dw * s.scale_factor), 1.0);
    const double device_h = std::max(std::round(dh * s.scale_factor), 1.0);
    const double factor = std::min({device_w / base.width, device_h / base.height, 1.0});
    const auto fit = [factor](std::uint32_t b) {
        return std::clamp<std::uint32_t>(std::uint32_t(std::round(b * factor)), 1, b);
    };
    return {fit(base.width), fit(base.height)};
}

// Redraws the current GIF frame for a new display size. Raising `frame_generation` cancels a
// waiting step, and `pending_target` holds back new steps until the refit is done. During a
// running step the animation is with the job, so this returns and a later render asks again.
void ImageSessions::request_gif_refit(PanelId side) {
    ImageSession& s = session(side);
    if (!s.animation || !s.viewport) return;
    const PixelSize target = gif_target_size(side);
    if (target == s.raster_size || target == s.pending_target) return;
    const std::uint64_t frames = ++s.frame_generation;
    const std::uint64_t bound = s.bind_counter;
    s.pending_target = target;
    s.step_pending = false;
    QPointer<QObject> self(this);
    std::shared_ptr<panel::JobExecutor> executor = parts_.executor;
    executor->start_timer(kDebounce, self, [this, self, executor, side, bound, frames, target] {
        ImageSession& s = session(side);
        // A new source, a newer refit or another target makes this timer obsolete.
        if (s.bind_counter != bound || s.frame_generation != frames || s.pending_target != target)
            return;
        if (!s.animation) {
            s.pending_target.reset();
            return;
        }
        // The job becomes the animation's sole owner, and the session's pointer is null until it
        // is handed back, so no step can use it meanwhile. The shared wrapper keeps the closures
        // copyable.
        auto animation =
            std::make_shared<std::unique_ptr<pi::gif_play::GifAnimation>>(std::move(s.animation));
        executor->run_blocking([self, executor, side, bound, frames, target, animation] {
            auto done = std::make_shared<pi::gif_play::GifRefitDone>(
                pi::gif_play::gif_refit_job(std::move(*animation), {target.width, target.height}));
            executor->post(self, [self, side, bound, frames, done] {
                auto* sessions = static_cast<ImageSessions*>(self.data());
                if (!sessions) return;
                ImageSession& s = sessions->session(side);
                // After a new bind the session may hold another animation, so this one is let go
                // with the closure.
                if (s.bind_counter != bound) return;
                if (s.frame_generation == frames) {
                    s.pending_target.reset();
                    s.animation = std::move(done->animation);
                    if (done->raster) {
                        s.raster_size = PixelSize{done->raster->width, done->raster->height};
                        sessions->show_image(s, std::move(done->raster->image));
                        sessions->notify(side, true);
                    }
                }
                // Playback was held back during the refit and has to be started again here.
                if (s.animation) sessions->schedule_gif_step(side);
            });
        });
    });
}

// Plays the animation one frame at a time: wait for the delay, decode on the pool, show the frame,
// then schedule the next. `step_pending` keeps repeated renders from starting a second chain, and
// a GIF that is not animated never starts one.
void ImageSessions::schedule_gif_step(PanelId side) {
    ImageSession& s = session(side);
    if (s.step_pending || s.pending_target || !s.animation || !s.animation->animated) return;
    s.step_pending = true;
    const std::uint64_t bound = s.bind_counter;
    const std::uint64_t frames = s.frame_generation;
    QPointer<QObject> self(this);
    std::shared_ptr<panel::JobExecutor> executor = parts_.executor;
    const auto delay = std::chrono::duration_cast<ui::Duration>(s.animation->delay);
    executor->start_timer(delay, self, [this, self, executor, side, bound, frames] {
        ImageSession& s = session(side);
        if (s.bind_counter != bound || s.frame_generation != frames) return;
        if (!s.animation) {
            s.step_pending = false;
            return;
        }
        // Worked out when the timer fires, so the frame is decoded for the size displayed now and
        // not the one at scheduling.
        const PixelSize target = gif_target_size(side);
        auto animation =
            std::make_shared<std::unique_ptr<pi::gif_play::GifAnimation>>(std::move(s.animation));
        executor->run_blocking([self, executor, side, bound, frames, target, animation] {
            auto done = std::make_shared<pi::Result<pi::gif_play::GifStepDone>>(
                pi::gif_play::gif_step_job(std::move(*animation), {target.width, target.height}));
            executor->post(self, [self, side, bound, frames, done] {
                auto* sessions = static_cast<ImageSessions*>(self.data());
                if (!sessions) return;
                ImageSession& s = sessions->session(side);
                // `step_pending` is left alone here: whatever raised the counters has already
                // cleared it, and it may now belong to a newer step.
                if (s.bind_counter != bound || s.frame_generation != frames) return;
                // Must be cleared before the call below, which returns at once while a step is
                // marked as pending.
                s.step_pending = false;
                if (*done) {
                    const PixelSize size{(*done)->raster.width, (*done)->raster.height};
                    s.raster_size = size;
                    if (s.pending_target == size) s.pending_target.reset();
                    s.animation = std::move((*done)->animation);
                    sessions->show_image(s, std::move((*done)->raster.image));
                    sessions->notify(side, true);
                }
                // On a failure the animation is gone: the last frame stays as a still.
                if (s.animation) sessions->schedule_gif_step(side);
            });
        });
    });
}

// ---- The toolbar

preview::StatusBar ImageSessions::toolbar(PanelId side) {
    // A render first, so the pass that brings a new image also brings its toolbar.
    render_side(side);
    const ImageSession& s = session(side);
    preview::StatusBar bar;
    // The controls are offered once there is a picture to act on; while the first load runs, or
    // after a failure, the bar stays empty.
    if (s.image && !s.failed()) {
        const SideWidgets& w = sides_[index(side)];
        bar.toolbar_start = {w.checker.data(), w.fit.data(), w.zoom_group.data()};
    }
    return bar;
}

// ---- The previewer

ImagePreviewer::ImagePreviewer(ImageParts parts)
    : sessions_(std::make_unique<ImageSessions>(std::move(parts))) {}

ImagePreviewer::~ImagePreviewer() = default;

ui_model::preview::PreviewerSpec ImagePreviewer::spec() const {
    return ui_model::preview::image_previewer_spec();
}

// Reports the flag kept by the focus events, whereas `holds_focus` asks the zoom field itself.
bool ImagePreviewer::captures_tab(PanelId side) const {
    return sessions_->session(side).captures_tab;
}

bool ImagePreviewer::holds_focus(PanelId side) const {
    return sessions_->zoom_input_focused(side);
}

std::vector<QPointer<QWidget>> ImagePreviewer::focus_handles() const {
    return {sessions_->zoom_field(PanelId::Left), sessions_->zoom_field(PanelId::Right)};
}

void ImagePreviewer::bind(const preview::PreviewSource& source) {
    sessions_->bind(source);
}

void ImagePreviewer::unbind(PanelId side) {
    sessions_->unbind(side);
}

preview::StatusBar ImagePreviewer::status_bar(PanelId side) {
    return sessions_->toolbar(side);
}

// Renders before handing out the body, so the host receives it in its current state. The sessions
// object still deletes the widget, so the caller must not.
QWidget* ImagePreviewer::render_body(PanelId side) {
    sessions_->render_side(side);
    return sessions_->body(side);
}

}  // namespace orvane::app::previews
