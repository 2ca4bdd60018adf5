#pragma once

// Files dragged out of a panel's rows and dropped onto a panel, from this window or from
// another program.
//
// A row drag carries a private MIME type with this process's token, the side and the row,
// plus text/uri-list of the entries' host paths when any has one. The drag image is the
// card of `FileDragPreview`, rendered once at the start; the copy cursor carries its "+"
// badge, and each drag move accepts the copy or the move action by the badge's rule.
//
// The panel views ("drop-zone-0" and "drop-zone-1") are the drop targets; the root view
// accepts every drag entering the window so that its drag step sees the pointer anywhere.
// A drop queues the transfer through `cmd::DropTransfer`; nothing modal opens.
//
// UI thread only.

#include <QPixmap>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "orvane/app/root_view.hpp"

class QMimeData;
class QDropEvent;

namespace orvane::app::panel::drag_drop {

inline constexpr const char* kFileDragMime = "application/x-orvane-file-drag";

// The value a row drag carries: where it started.
struct FileDragValue {
    bool side = false;
    std::size_t row = 0;
    friend bool operator==(const FileDragValue&, const FileDragValue&) = default;
};

// The drag's value when this process started it; a payload of another process (or of none)
// gives none and counts only through its uri-list.
std::optional<FileDragValue> own_drag_value(const QMimeData* mime);

// ---- The card

class FileDragPreview final : public QWidget {
  public:
    struct Fields {
        QImage icon;  // none when the row has no entry
        std::size_t count = 0;
        std::string label;
        std::size_t row = 0;
        bool source_side = false;
        bool alt = false;
    };

    FileDragPreview(Orvane& root, Fields fields);

    const Fields& fields() const { return fields_; }
    // Stores whether Alt is held; redraws when that changed.
    void set_alt(bool alt);
    // The "+" badge's rule over the root view's hover side and the panels' mounts.
    bool shows_copy_badge() const;
    // The card as drawn now.
    QPixmap render_card();

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Orvane& root_;
    Fields fields_;
};

// ---- The drag

// Starts a file drag from the row: none for the parent row, the row under an inline edit, a
// row past the listing or one with nothing to drag. Otherwise clears the hover side and the
// hand-over flag, puts a new card into the root view and returns the payload.
std::unique_ptr<QMimeData> start_file_drag(Orvane& root, bool side, std::size_t row,
                                           Qt::KeyboardModifiers modifiers);

// The drag's target changed; null means the pointer left the window: with host paths the
// hand-over flag is set, without any the source panel's status line says so.
void drag_target_changed(Orvane& root, FileDragValue drag, QObject* target);

// The drag ended with the action the target reported. Nothing is deleted here whatever it
// says: a move into another program is that program's work. Ends the root view's drags.
void finish_file_drag(Orvane& root, Qt::DropAction action);

// Runs a whole drag from the row with the system's drag loop.
void run_file_drag(Orvane& root, QWidget* source, bool side, std::size_t row);

// What a row runs once the pointer has moved far enough with the button down:
// `run_file_drag`, unless a test without a drag loop puts its own in place (empty: back).
using DragRunner = std::function<void(Orvane&, QWidget* source, bool side, std::size_t row)>;
void set_drag_runner(DragRunner runner);

// ---- Drop targets and the drag step

// Whether the panel of this side takes the drag's payload now (cached snapshot).
bool panel_drop_zone_accepts(Orvane& root, bool side, const QMimeData* mime);

// A drag hovers an accepting panel: it becomes the active side when it can.
void hover_drop_side(Orvane& root, bool side);

// Passes the Alt state of a drag event to the card.
void update_drag_modifiers(Orvane& root, Qt::KeyboardModifiers modifiers);

// One step of a row drag at this window position: the hover side follows the pointer and
// the panel under it becomes active when it can take the drop.
void row_drag_move(Orvane& root, FileDragValue drag, QPointF window_pos);

// The drop onto the panel of this side; accepts the event with the action of the transfer
// it queued, or ignores it when nothing was queued. Returns whether a transfer was queued.
bool drop_on_panel(Orvane& root, bool side, QDropEvent& event);

// Makes the panel views drop zones, the root view a drag receiver everywhere, and the lists'
// rows drag sources. After `install_panel_views` and the navigation, so that the rows see a
// press before the click handling does.
void install_drag_drop(Orvane& root);

}  // namespace orvane::app::panel::drag_drop
