/*
 * Turns the state of running transfers into progress drawn on the dock tile and the window icon.
 * progress_for_snapshot reduces the foreground transfer and the background tasks to nothing, a
 * fraction or a spinner. TileState compares that with what was last shown and decides whether a
 * new frame is due, and DockTileDriver hands the frame to its sinks. WindowIconSink paints the
 * icon with a ring clipped to a wedge. The spinner has no timer here: it advances when the driver
 * is called again, and those calls have to come from the owning thread.
 */
#include "orvane/app/dock_tile.hpp"

#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <ostream>

#include "orvane/app/app_icon.hpp"
#include "orvane/app/assets.hpp"
#include "orvane/platform/launcher_entry.hpp"

namespace orvane::app::dock_tile {

namespace {

using core::transfer::TaskStatus;
using core::transfer::TransferKind;
using core::transfer::TransferPhase;
using platform::ProgressFrame;

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kThird = 1.0f / 3.0f;
// One full turn takes 2π / 0.8π = 2.5 seconds.
constexpr float kSpinnerTurn = 2.5132742f;  // 0.8π radians a second
constexpr int kDefaultIconSize = 256;

// The switch that decides whether a transfer in this phase counts; none while it waits for
// its start signal.
std::optional<bool> switch_for(TransferKind kind, TransferPhase phase,
                               const core::DockProgressSettings& s) {
    // The kind matters just while bytes move. A copy still being scanned answers to the scan
    // switch, so it counts with scan on and copy off; a cancelled transfer answers to that switch
    // as well.
    switch (phase) {
    case TransferPhase::Running:
    case TransferPhase::AwaitingDecision:
        switch (kind) {
        case TransferKind::Copy: return s.copy;
        case TransferKind::Move: return s.move;
        case TransferKind::Delete: return s.delete_;
        }
        return false;
    case TransferPhase::Scanning:
    case TransferPhase::Cancelled: return s.scan;
    case TransferPhase::Ready: return std::nullopt;
    }
    return std::nullopt;
}

// A transfer without a switch, such as one in the Ready phase, does not count, whatever the
// settings say.
bool counts(TransferKind kind, TransferPhase phase, const core::DockProgressSettings& s) {
    return switch_for(kind, phase, s).value_or(false);
}

// A transfer waiting for a decision is treated like a running one and keeps its byte fraction.
bool moving_bytes(TransferPhase phase) {
    return phase == TransferPhase::Running || phase == TransferPhase::AwaitingDecision;
}

// Bytes done over the total, capped at 1; none without a total.
std::optional<float> byte_fraction(std::optional<std::uint64_t> total, std::uint64_t done) {
    // A total of zero is treated as unknown, which also avoids dividing by it. The division is
    // done in double, since float cannot hold large byte counts exactly.
    if (!total || *total == 0) return std::nullopt;
    return std::min(1.0f, static_cast<float>(static_cast<double>(done) /
                                             static_cast<double>(*total)));
}

// A full bar is shown as no progress at all, so the tile clears when the work reaches 1.
DockProgress from_fraction(float fraction) {
    return fraction >= 1.0f ? DockProgress::none() : DockProgress::determinate(fraction);
}

// One task's share of the queue, from 0 to 1. The status is tested before the phase, so completed
// and queued rows ignore their byte counts. Scanning reaches half at most: 30 of 40 files gives
// 0.5 * 0.75 = 0.375.
float row_contribution(const core::transfer::TaskSnapshot& row) {
    if (row.status == TaskStatus::Completed) return 1.0f;
    if (row.status == TaskStatus::Queued) return 0.0f;
    if (moving_bytes(row.phase)) return byte_fraction(row.total_bytes, row.bytes_done).value_or(0.0f);
    // With no file total yet, a fixed quarter stands in and the division below is avoided.
    if (row.files_total == 0) return 0.25f;
    const float found = static_cast<float>(static_cast<double>(row.scanned) /
                                           static_cast<double>(row.files_total));
    return std::min(0.5f, 0.5f * found);
}

// Averages the rows that count; the others are left out of the divisor too. Counted rows at 1.0,
// 0.5 and 0.0 give 1.5 / 3 = 0.5. When all counted rows are complete the mean is 1 and
// from_fraction returns none.
DockProgress queue_rule(const core::app::AppSnapshot& snapshot,
                        const core::DockProgressSettings& settings) {
    float sum = 0.0f;
    std::size_t kept = 0;
    for (const auto& row : snapshot.background_tasks) {
        if (!counts(row.kind, row.phase, settings)) continue;
        sum += row_contribution(row);
        ++kept;
    }
    if (kept == 0) return DockProgress::none();
    return from_fraction(sum / static_cast<float>(kept));
}

[[noreturn]] void internal_fault(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

// The fraction matters for determinate progress alone. Comparing its bits makes a NaN equal to
// itself, so the same value repeated does not cause a redraw.
bool operator==(const DockProgress& a, const DockProgress& b) {
    if (a.kind != b.kind) return false;
    if (a.kind != DockProgress::Kind::Determinate) return true;
    return std::bit_cast<std::uint32_t>(a.fraction) == std::bit_cast<std::uint32_t>(b.fraction);
}

std::ostream& operator<<(std::ostream& os, const DockProgress& progress) {
    switch (progress.kind) {
    case DockProgress::Kind::None: return os << "None";
    case DockProgress::Kind::Indeterminate: return os << "Indeterminate";
    case DockProgress::Kind::Determinate: return os << "Determinate(" << progress.fraction << ")";
    }
    return os;
}

// In Always mode a foreground transfer that counts decides alone, and the queue is not consulted.
// If its switch is off, or the mode is QueuedOnly, the background tasks decide.
DockProgress progress_for_snapshot(const core::app::AppSnapshot& snapshot,
                                   const core::DockProgressSettings& settings) {
    using Mode = core::DockProgressMode;
    if (settings.mode == Mode::Never) return DockProgress::none();
    if (settings.mode == Mode::Always && snapshot.transfer) {
        const auto& t = *snapshot.transfer;
        if (counts(t.kind, t.phase, settings)) {
            if (!moving_bytes(t.phase)) return DockProgress::indeterminate();
            // Moving bytes with a known total give a fraction; without one the result is the
            // spinner.
            if (auto fraction = byte_fraction(t.total_bytes, t.bytes_done))
                return from_fraction(*fraction);
            return DockProgress::indeterminate();
        }
    }
    return queue_rule(snapshot, settings);
}

// ---- Geometry

MaskShape spinner_shape(float seconds) {
    // The whole shape turns steadily while a one-second cycle runs on top of it in thirds: the
    // wedge grows to half a disc, swings round by half a turn, then shrinks to nothing. At 0.5 s
    // the fraction is 0.5 and the extra swing is π/2.
    const float rotation = kSpinnerTurn * seconds;
    const float f = seconds - std::floor(seconds);
    if (f < kThird) return {(f / kThird) * 0.5f, rotation, Anchor::Start};
    if (f < 2.0f * kThird) return {0.5f, rotation + ((f - kThird) / kThird) * kPi, Anchor::Start};
    // The wedge now hangs from its end, so it shrinks by its tail. The added 2π makes the thirds
    // join: at the changeover both forms cover rotation + π/2 to rotation + 3π/2.
    return {((f - 2.0f * kThird) / -kThird + 1.0f) * 0.5f, rotation + 2.0f * kPi, Anchor::End};
}

WedgeAngles wedge_angles(const MaskShape& shape) {
    const float fraction = std::clamp(shape.fraction, 0.0f, 1.0f);
    // Taking off a quarter turn puts offset 0 at twelve o'clock. Anchored at the start, a fraction
    // of 0.25 runs from -π/2 to 0, the upper right quarter; anchored at the end, it runs from -π
    // to -π/2.
    const float base = shape.offset - kPi / 2.0f;
    const float sweep = 2.0f * kPi * fraction;
    if (shape.anchor == Anchor::Start) return {base, base + sweep};
    return {base - sweep, base};
}

QPainterPath wedge_path(QSizeF size, const MaskShape& shape) {
    QPainterPath path;
    const float fraction = std::clamp(shape.fraction, 0.0f, 1.0f);
    // An empty path stands for no wedge, and draw tests for it.
    if (fraction <= 0.0f) return path;
    const QPointF centre(size.width() / 2.0, size.height() / 2.0);
    const double radius = std::min(size.width(), size.height()) / 2.0;
    const QRectF circle(centre.x() - radius, centre.y() - radius, 2.0 * radius, 2.0 * radius);
    const WedgeAngles angles = wedge_angles(shape);
    // With y down, growing angles turn clockwise on screen; Qt's arcs count degrees the
    // other way round, hence the negated angles.
    auto degrees = [](double radians) { return -radians * 180.0 / std::numbers::pi; };
    double start = angles.start;
    path.moveTo(centre);
    path.lineTo(centre + radius * QPointF(std::cos(start), std::sin(start)));
    // A full disc is drawn as two half arcs: this one covers π and moves the start on by π, and
    // the shared arc below covers the π that remains.
    if (fraction == 1.0f) {
        path.arcTo(circle, degrees(start), degrees(std::numbers::pi));
        start += std::numbers::pi;
    }
    path.arcTo(circle, degrees(start), degrees(double(angles.end) - start));
    path.closeSubpath();
    return path;
}

// ---- The tile state

TileState::TileState(std::shared_ptr<ui::Clock> clock) : clock_(std::move(clock)) {}

// Returns a frame when there is something new to draw, otherwise nothing. Unchanged determinate
// progress and repeated none are skipped, but the spinner yields a frame on each call because its
// shape depends on the time.
std::optional<ProgressFrame> TileState::update(const DockProgress& next) {
    using Kind = DockProgress::Kind;
    const DockProgress old = last_;
    if (old.kind == Kind::None) {
        if (next.kind == Kind::None) return std::nullopt;
        last_ = next;
        if (next.kind == Kind::Indeterminate) spinner_start_.reset();
        return frame_for(next);
    }
    if (old.kind == next.kind) {
        if (next.kind == Kind::Indeterminate) return frame_for(next);
        if (next == old) return std::nullopt;
    }
    last_ = next;
    // Between two fractions the spinner is not involved. Any other change forgets its start, so
    // the next spinner begins its cycle afresh.
    if (!(old.kind == Kind::Determinate && next.kind == Kind::Determinate)) spinner_start_.reset();
    return frame_for(next);
}

ProgressFrame TileState::frame_for(const DockProgress& progress) {
    ProgressFrame frame;
    switch (progress.kind) {
    case DockProgress::Kind::None:
        spinner_start_.reset();
        break;
    case DockProgress::Kind::Determinate:
        frame.kind = ProgressFrame::Kind::Determinate;
        frame.fraction = progress.fraction;
        break;
    case DockProgress::Kind::Indeterminate: {
        const ui::Instant now = clock_->now();
        // The first frame sets the start, so it has t = 0 and an empty wedge. Later frames depend
        // on elapsed time, not on how often update is called.
        if (!spinner_start_) spinner_start_ = now;
        const float t = std::chrono::duration<float>(now - *spinner_start_).count();
        const MaskShape shape = spinner_shape(t);
        frame.kind = ProgressFrame::Kind::Indeterminate;
        frame.fraction = shape.fraction;
        frame.offset = shape.offset;
        frame.anchored_at_end = shape.anchor == Anchor::End;
        frame.alpha = 0.5f;
        break;
    }
    }
    return frame;
}

// ---- The window icon

void set_app_icon(QGuiApplication& app) {
    const QImage icon = decode_embedded_png(assets::app_icon_png());
    // If the image does not decode, the current icon is left as it is; ensure_host, in contrast,
    // aborts.
    if (!icon.isNull()) app.setWindowIcon(QIcon(QPixmap::fromImage(icon)));
}

WindowIconSink::WindowIconSink(std::function<QSize()> icon_size)
    : icon_size_(std::move(icon_size)) {}

// Keeps the two decoded and scaled images for one size, so frames of the same size skip that work.
// Scaling keeps the aspect ratio, so an image may be smaller than the size in one direction.
void WindowIconSink::ensure_host(QSize size) {
    if (host_ && host_->size == size) return;
    host_.reset();
    const QImage base = decode_embedded_png(assets::app_icon_png());
    const QImage ring = decode_embedded_png(assets::dock_ring_png());
    if (base.isNull() || ring.isNull()) internal_fault("dock tile PNG must decode");
    auto scaled = [size](const QImage& image) {
        return image
            .scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    host_ = Host{size, scaled(base), scaled(ring)};
}

void WindowIconSink::draw(const ProgressFrame& frame) {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return;
    // Without progress the ring is masked away entirely: that is the plain icon itself.
    if (frame.kind == ProgressFrame::Kind::None) {
        composited_ = QImage();
        set_app_icon(*app);
        return;
    }
    const QSize size = icon_size_ ? icon_size_() : QSize(kDefaultIconSize, kDefaultIconSize);
    ensure_host(size);
    QImage canvas(size, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished with the canvas before the
        // canvas is copied and turned into a pixmap.
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        // Makes up for images smaller than the canvas: a 256 by 128 image on a 256 square is
        // placed at (0, 64).
        auto centred = [&](const QImage& image) {
            return QPointF((size.width() - image.width()) / 2.0,
                           (size.height() - image.height()) / 2.0);
        };
        painter.drawImage(centred(host_->base), host_->base);
        const MaskShape shape{frame.fraction, frame.offset,
                              frame.anchored_at_end ? Anchor::End : Anchor::Start};
        // The icon fills its whole square, while the ring of the tile the geometry was made
        // for sits inside the circle; the wedge is laid out in the square's circumscribed
        // box so that it reaches the ring's corners.
        const double side = std::hypot(double(size.width()), double(size.height()));
        QPainterPath mask = wedge_path(QSizeF(side, side), shape);
        // Centres the larger box on the icon. For a 256 square the side is about 362, so the mask
        // moves by about -53 both ways and its radius of 181 reaches the corners.
        mask.translate((size.width() - side) / 2.0, (size.height() - side) / 2.0);
        // At the start of a spinner cycle the fraction is 0 and the mask is empty, so just the
        // base icon is drawn.
        if (!mask.isEmpty()) {
            painter.setClipPath(mask);
            painter.setOpacity(frame.alpha);
            painter.drawImage(centred(host_->ring), host_->ring);
        }
    }
    composited_ = canvas;
    app->setWindowIcon(QIcon(QPixmap::fromImage(canvas)));
}

// ---- The tile the poll tick drives

DockTileDriver::DockTileDriver(std::shared_ptr<ui::Clock> clock,
                               std::vector<std::shared_ptr<platform::ProgressSink>> sinks)
    : state_(clock ? std::move(clock) : ui::steady_clock()), sinks_(std::move(sinks)) {}

void DockTileDriver::show_progress(const core::app::AppSnapshot& snapshot) {
    // Asked for on each call, so a changed setting takes effect at the next tick; without a
    // provider the default settings apply.
    const core::DockProgressSettings settings = settings_ ? settings_() : core::DockProgressSettings{};
    set_progress(progress_for_snapshot(snapshot, settings));
}

void DockTileDriver::set_progress(const DockProgress& progress) {
    // The state has no locking, so a call from another thread ends the program instead of racing.
    if (std::this_thread::get_id() != owner_)
        internal_fault("the dock tile is drawn from the thread that created it");
    const auto frame = state_.update(progress);
    if (!frame) return;
    // Counts frames, not calls or sinks: an update without a frame has already returned, and
    // several sinks add one.
    ++draws_;
    for (const auto& sink : sinks_) sink->draw(*frame);
}

// A null clock is accepted, as the driver then uses the steady clock. Each frame goes to the
// launcher entry first and the window icon second.
std::shared_ptr<DockTileDriver> make_dock_tile(std::shared_ptr<ui::Clock> clock) {
    std::vector<std::shared_ptr<platform::ProgressSink>> sinks{
        std::make_shared<platform::LauncherEntrySink>(), std::make_shared<WindowIconSink>()};
    return std::make_shared<DockTileDriver>(std::move(clock), std::move(sinks));
}

}  // namespace orvane::app::dock_tile
