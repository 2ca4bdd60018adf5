#pragma once

// The image previewer (id "image"): raster images, SVG and SVGZ drawings and animated GIFs
// in the preview pane of either side. Files are read and decoded on the executor's pool;
// the previous image stays up meanwhile. A drawing is rasterised again at its zoomed size
// 80 ms after the zoom settles, a GIF plays frame by frame fitted to its displayed size.
// Each side keeps one SVG renderer process for its drawings (preview_image::decode::
// SvgSession).
//
// All state lives in `ImageSessions`, one session per side. Background results come back
// through the executor's hand-back carrying the counters they started with; a result whose
// counters no longer match is dropped. A render of a side (`render_side`) takes over a
// finished load, brings the zoom field up to date, starts the next GIF step and the
// re-render the view size asks for, then repaints; paintEvent only draws.
//
// UI thread only.

#include <QAbstractSpinBox>
#include <QLabel>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QToolButton>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "orvane/app/panel/job_executor.hpp"
#include "orvane/preview_image/decode.hpp"
#include "orvane/preview_widgets/previewer.hpp"

namespace orvane::app::previews {

namespace image {

// How the displayed zoom is derived.
struct ZoomMode {
    enum class Kind { Fit, FitCapped, Explicit };
    Kind kind = Kind::Fit;
    double percent = 100;

    friend bool operator==(const ZoomMode&, const ZoomMode&) = default;
};

struct Bounds {
    float x = 0, y = 0, width = 0, height = 0;
};

struct Pan {
    float x = 0, y = 0;
    friend bool operator==(const Pan&, const Pan&) = default;
};

// ---- The arithmetic of the view (pure)

double fit_percent(const std::optional<Bounds>& viewport, preview_image::PixelSize natural);
double effective_zoom(const ZoomMode& zoom, const std::optional<Bounds>& viewport,
                      preview_image::PixelSize natural);
// At least min(view, displayed, 48) px of the image stay inside the view on each axis.
Pan clamp_pan(float vw, float vh, float dw, float dh, Pan pan);
// The change the zoom field's step rule makes to `value`; `up` steps up.
double zoom_step(bool up, double value);
// The zoom field's text for a percent: rounded half away from zero, saturated to int32.
std::string zoom_text(double percent);
// The trimmed text as a decimal number (locale-free); none when it does not parse.
std::optional<double> parse_zoom(std::string_view text);
// The pixel size a drawing is rasterised at for the zoom, the longer side at most 4096.
preview_image::PixelSize svg_target(preview_image::PixelSize natural, double zoom);

}  // namespace image

class ImageSessions;

// The side's zoom field: a number input whose step buttons and arrow keys follow
// `image::zoom_step`.
class ZoomField final : public QAbstractSpinBox {
  public:
    ZoomField(ImageSessions& sessions, preview::PanelId side);
    void stepBy(int steps) override;
    // Sets the text without raising a change.
    void set_text(const QString& text);

  protected:
    StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    ImageSessions& sessions_;
    preview::PanelId side_;
};

// "preview-image-view": the background or the checkerboard, then the image scaled into
// its displayed rectangle; drags pan, the wheel zooms about the pointer.
class ImageView final : public QWidget {
  public:
    ImageView(ImageSessions& sessions, preview::PanelId side);
    // Where the image is drawn, in the view's coordinates; empty without an image.
    QRectF image_rect() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

  private:
    void record_bounds();
    ImageSessions& sessions_;
    preview::PanelId side_;
    QPixmap pixmap_;
    std::uint64_t pixmap_id_ = 0;
};

// Paints 16 px cells from the rectangle's top-left corner, #2a2a2a where row + column is even.
void paint_checkerboard(QPainter& painter, const QRectF& bounds);

struct ImageSession {
    using SharedImage = std::shared_ptr<const preview_image::RenderImage>;
    struct HostPath { std::filesystem::path path; };
    struct Stream { std::uint64_t generation = 0; };
    using Source = std::variant<std::monostate, HostPath, Stream>;
    struct Loading {};
    struct Failed { std::string message; };
    struct Ready {};
    using LoadState = std::variant<Ready, Loading, Failed>;
    struct Drag {
        image::Pan pan_at_start;
        float x = 0, y = 0;
    };

    image::ZoomMode zoom;
    std::unique_ptr<preview_image::gif_play::GifAnimation> animation;
    std::optional<preview_image::decode::Bytes> svg_source;
    Source source;
    LoadState load_state = Ready{};
    std::shared_ptr<preview_image::decode::DecodedImage> pending;
    SharedImage image;
    SharedImage retired_image;
    std::uint64_t bind_counter = 0;
    std::uint64_t frame_generation = 0;
    std::uint64_t svg_generation = 0;
    image::Pan pan;
    std::uint64_t load_generation = 0;
    std::optional<preview_image::PixelSize> raster_size;
    std::optional<preview_image::PixelSize> pending_target;
    std::optional<Drag> drag;
    std::optional<image::Bounds> viewport;
    float scale_factor = 1;
    preview_image::PixelSize natural_size;
    bool step_pending = false;
    bool zoom_text_edited = false;
    bool commit_zoom_on_blur = false;
    bool captures_tab = false;
    // The preview tab of the last effective bind.
    std::uint64_t bound_tab = 0;
    // Stop the load and the re-raster in flight: a drawing's renderer is killed when a newer
    // file or size is asked for, or the sessions go away.
    std::stop_source load_stop;
    std::stop_source raster_stop;
    // The renderer kept for the side's drawings, so that browsing and zooming them start no
    // process each; it ends after a while without drawings, or with the sessions.
    std::shared_ptr<preview_image::decode::SvgSession> svg =
        std::make_shared<preview_image::decode::SvgSession>();

    bool failed() const { return std::holds_alternative<Failed>(load_state); }
};

struct ImageParts {
    std::shared_ptr<panel::JobExecutor> executor = {};  // null: Qt's pool
    // Redraws the pane (the root's sync pass); may be null.
    std::shared_ptr<const std::function<void()>> host_notify = {};
    // The window's scale factor; null: the view's devicePixelRatioF.
    std::function<float()> scale_factor = {};
};

class ImageSessions final : public QObject {
  public:
    explicit ImageSessions(ImageParts parts);
    ~ImageSessions() override;

    ImageSession& session(preview::PanelId side) { return sessions_[index(side)]; }
    const ImageSession& session(preview::PanelId side) const { return sessions_[index(side)]; }
    bool checkerboard() const { return checkerboard_; }

    // ---- Binding
    void bind(const preview::PreviewSource& source);
    void unbind(preview::PanelId side);

    // ---- A render of the side: the render steps, then a repaint.
    void render_side(preview::PanelId side);

    // ---- The view's and the toolbar's actions
    void record_viewport(preview::PanelId side, image::Bounds bounds);
    void zoom_by_scroll(preview::PanelId side, float x, float y, float dy);
    void zoom_to_fit(preview::PanelId side);
    void toggle_checkerboard();
    void begin_drag(preview::PanelId side, float x, float y);
    void drag_to(preview::PanelId side, float x, float y);
    void end_drag(preview::PanelId side);
    void zoom_text_changed(preview::PanelId side, const QString& text);
    void zoom_focus_changed(preview::PanelId side, bool focused);

    // ---- What the pane and the view read
    QWidget* body(preview::PanelId side) const;
    ImageView* view(preview::PanelId side) const { return sides_[index(side)].view; }
    ZoomField* zoom_field(preview::PanelId side) const { return sides_[index(side)].zoom; }
    preview::StatusBar toolbar(preview::PanelId side);
    bool zoom_input_focused(preview::PanelId side) const;
    // The displayed size at the current zoom, logical px.
    std::pair<double, double> displayed_size(preview::PanelId side) const;

    // Times the zoom field's text was rewritten (a steady state rewrites nothing).
    std::size_t zoom_text_writes = 0;

  private:
    struct SideWidgets {
        QPointer<QWidget> body;
        QPointer<ImageView> view;
        QPointer<QLabel> message;
        QPointer<QToolButton> checker;
        QPointer<QToolButton> fit;
        QPointer<QWidget> zoom_group;
        QPointer<ZoomField> zoom;
    };
    static std::size_t index(preview::PanelId side) { return side == preview::PanelId::Right; }

    void notify(preview::PanelId side, bool host);
    void take_pending(preview::PanelId side);
    void sync_zoom_input(preview::PanelId side);
    void set_zoom_text(preview::PanelId side, double percent);
    void zoom_about(preview::PanelId side, double z0, double z1, float ax, float ay);
    void schedule_gif_step(preview::PanelId side);
    void request_gif_refit(preview::PanelId side);
    void request_svg_raster(preview::PanelId side);
    preview_image::PixelSize gif_target_size(preview::PanelId side) const;
    void show_image(ImageSession& s, preview_image::RenderImage image);
    void apply_load_result(preview::PanelId side, std::uint64_t generation,
                           preview_image::Result<preview_image::decode::DecodedImage> result);
    void paint_side(preview::PanelId side);

    ImageParts parts_;
    std::array<ImageSession, 2> sessions_;
    std::array<SideWidgets, 2> sides_;
    std::array<bool, 2> render_queued_{};
    bool checkerboard_ = false;
};

class ImagePreviewer final : public preview::ElementPreviewer {
  public:
    explicit ImagePreviewer(ImageParts parts = {});
    ~ImagePreviewer() override;

    ui_model::preview::PreviewerSpec spec() const override;
    bool captures_tab(preview::PanelId side) const override;
    bool holds_focus(preview::PanelId side) const override;
    std::vector<QPointer<QWidget>> focus_handles() const override;
    void bind(const preview::PreviewSource& source) override;
    void unbind(preview::PanelId side) override;
    preview::StatusBar status_bar(preview::PanelId side) override;
    QWidget* render_body(preview::PanelId side) override;

    ImageSessions& sessions() { return *sessions_; }

  private:
    std::unique_ptr<ImageSessions> sessions_;
};

}  // namespace orvane::app::previews
