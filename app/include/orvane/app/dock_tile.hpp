#pragma once

// Transfer progress on the launcher and the window icon. A pure decision picks what to show
// from the snapshot and the user's Dock settings; the tile state draws only on a change
// (every tick while the spinner runs) and hands each draw to its progress sinks.
//
// The tile state belongs to the UI thread that created it; a call from another thread
// stops the program.

#include <QImage>
#include <QPainterPath>
#include <QSize>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "orvane/app/services.hpp"
#include "orvane/core/settings/settings_types.hpp"
#include "orvane/platform/progress_sink.hpp"
#include "orvane/ui/clock.hpp"

class QApplication;
class QGuiApplication;

namespace orvane::app::dock_tile {

// ---- What the tile shows

struct DockProgress {
    enum class Kind { None, Indeterminate, Determinate };
    Kind kind = Kind::None;
    float fraction = 0.0f;  // Determinate only: 0 to below 1

    static DockProgress none() { return {}; }
    static DockProgress indeterminate() { return {Kind::Indeterminate, 0.0f}; }
    static DockProgress determinate(float fraction) { return {Kind::Determinate, fraction}; }
    // Determinate fractions compare bit for bit.
    friend bool operator==(const DockProgress& a, const DockProgress& b);
};
std::ostream& operator<<(std::ostream& os, const DockProgress& progress);

// The modal transfer when the mode and its switch let it count, else the mean of the
// counted task rows; a fraction of 1 or more shows nothing.
DockProgress progress_for_snapshot(const core::app::AppSnapshot& snapshot,
                                   const core::DockProgressSettings& settings);

// ---- Geometry

enum class Anchor { Start, End };

struct MaskShape {
    float fraction = 0.0f;
    float offset = 0.0f;
    Anchor anchor = Anchor::Start;
    friend bool operator==(const MaskShape&, const MaskShape&) = default;
};

// The spinner's arc `seconds` after its start: it grows to half a circle, turns half a
// turn further, then shrinks from the tail, once a second, while the whole turns 0.8π a
// second.
MaskShape spinner_shape(float seconds);

// The wedge's start and end angles (radians, y down, increasing clockwise on screen) for a
// clamped fraction; twelve o'clock is −π/2 plus the offset.
struct WedgeAngles {
    float start = 0.0f;
    float end = 0.0f;
};
WedgeAngles wedge_angles(const MaskShape& shape);

// The pie wedge that reveals the ring, in a box of that size (y down); empty for a fraction
// of 0 or less.
QPainterPath wedge_path(QSizeF size, const MaskShape& shape);

// ---- The tile state

class TileState {
  public:
    explicit TileState(std::shared_ptr<ui::Clock> clock);

    // Takes the new progress; the frame to draw, or none when nothing changed.
    std::optional<platform::ProgressFrame> update(const DockProgress& next);

    const DockProgress& last() const { return last_; }
    bool spinner_running() const { return spinner_start_.has_value(); }

  private:
    platform::ProgressFrame frame_for(const DockProgress& progress);

    std::shared_ptr<ui::Clock> clock_;
    DockProgress last_;
    std::optional<ui::Instant> spinner_start_;
};

// ---- The window icon

// The application's plain icon from the embedded image; skipped when it does not decode.
void set_app_icon(QGuiApplication& app);

// The base icon with the ring drawn through the wedge mask, as the application's window
// icon. The scaled images are built for one icon size, at the first progress, and rebuilt
// when the size changes; without progress the plain icon is set.
class WindowIconSink final : public platform::ProgressSink {
  public:
    // `icon_size` null: the default of 256 by 256.
    explicit WindowIconSink(std::function<QSize()> icon_size = {});

    void draw(const platform::ProgressFrame& frame) override;

    // What the last draw set; null before the first draw and while the plain icon shows.
    const QImage& composited() const { return composited_; }
    bool has_host() const { return host_.has_value(); }

  private:
    struct Host {
        QSize size;
        QImage base;
        QImage ring;
    };
    void ensure_host(QSize size);

    std::function<QSize()> icon_size_;
    std::optional<Host> host_;
    QImage composited_;
};

// ---- The tile the poll tick drives

class DockTileDriver final : public DockTile {
  public:
    using SettingsSource = std::function<core::DockProgressSettings()>;

    DockTileDriver(std::shared_ptr<ui::Clock> clock,
                   std::vector<std::shared_ptr<platform::ProgressSink>> sinks);

    // The root view's Dock settings, read at every tick; until set, the defaults.
    void set_settings_source(SettingsSource source) { settings_ = std::move(source); }

    void show_progress(const core::app::AppSnapshot& snapshot) override;
    // The change detection, then one draw on every sink.
    void set_progress(const DockProgress& progress);

    std::uint64_t draws() const { return draws_; }
    const TileState& state() const { return state_; }

  private:
    std::thread::id owner_ = std::this_thread::get_id();
    TileState state_;
    std::vector<std::shared_ptr<platform::ProgressSink>> sinks_;
    SettingsSource settings_;
    std::uint64_t draws_ = 0;
};

// The tile of the running app: the launcher entry on the session bus and the window icon.
std::shared_ptr<DockTileDriver> make_dock_tile(std::shared_ptr<ui::Clock> clock);

}  // namespace orvane::app::dock_tile
