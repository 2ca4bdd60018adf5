#pragma once

// One panel side of the main window: its tab strip and, below it, the list stack (path
// strip with the listing progress strip, column header, the virtual file list with its
// overlay scrollbar, and the bottom strip with the status text or the listing statistics).
// Both strips end in the panel's plug-in chrome ("chrome-top-<side>", "chrome-bottom-<side>").
// A preview tab shows the side's preview pane in place of the list stack.
//
// The views hold no model state: every sync pass of the root view pushes the snapshot in,
// and every gesture becomes a command through the root view. Element ids are objectNames
// ("tab-0-2", "list-1", "sb-thumb-0", ...); rows are painted, so the list answers
// "row-<side>-<index>" with the row's rectangle.
//
// UI thread only.

#include <QFrame>
#include <QPointer>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/app/root_view.hpp"
#include "orvane/core/settings/settings_types.hpp"
#include "orvane/ui/clock.hpp"

class QProgressBar;
class QStackedWidget;

namespace orvane::app::chrome {
class PathBar;
}
namespace orvane::app::plugin_ui {
class ChromeGroup;
}

namespace orvane::app::panel {

class FileList;
class TabStrip;
class ListHeader;
class StatusStrip;

class PanelView final : public QFrame {
  public:
    PanelView(Orvane& root, bool side);
    ~PanelView() override;

    bool side() const { return side_; }
    // Pushes the pass's snapshot into the widgets.
    void sync(const AppSnapshot& snapshot);

    FileList& list() { return *list_; }
    // The widget the list paints its rows on.
    QWidget* list_viewport() const;
    TabStrip& tabs() { return *tabs_; }
    // Whether the panel rounds its outer bottom corner (8 px), as of the last sync pass.
    bool rounds_bottom_corner() const { return round_bottom_corner_; }
    static constexpr int kOuterCornerRadius = 8;
    // Shows the pane while a preview tab is active, in place of the empty preview body.
    void set_preview_pane(QWidget* pane);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void build();
    void register_actions();
    void watch_presses(QWidget* widget);

    Orvane& root_;
    bool side_;
    TabStrip* tabs_ = nullptr;
    QStackedWidget* body_ = nullptr;
    chrome::PathBar* path_bar_ = nullptr;
    plugin_ui::ChromeGroup* chrome_top_ = nullptr;
    QProgressBar* progress_ = nullptr;
    ListHeader* header_ = nullptr;
    QWidget* hscroll_content_ = nullptr;
    FileList* list_ = nullptr;
    StatusStrip* status_ = nullptr;
    const QEvent* last_press_ = nullptr;  // a press seen once on its way up
    int look_ = -1;
    bool round_bottom_corner_ = false;
};

// The root view's scrolling of the two lists, through the panel views once they exist.
class PanelListsHub final : public PanelLists {
  public:
    void set_view(bool side, PanelView* view) { views_[side] = view; }
    void scroll_to_top(bool side) override;
    void scroll_to_row(bool side, std::size_t row) override;

  private:
    std::array<QPointer<PanelView>, 2> views_;
};

// Puts a panel view into each slot of the root view and keeps them in step with its sync
// passes; the hub (the root's PanelLists, when given) then scrolls them.
void install_panel_views(Orvane& root, PanelListsHub* hub = nullptr);

// ---- Operations of the panels on the root view

// A tab without changes closes at once (by id: its position is looked up now); a modified
// one asks first ("Close "<title>" without saving?"), unless the question is already up or
// the window shows another dialog, when nothing happens and the tab stays.
void request_close_tab(Orvane& root, bool side, std::uint64_t tab_id, const std::string& title,
                       bool modified, bool is_preview);
void close_tab_by_id(Orvane& root, bool side, std::uint64_t tab_id, bool is_preview);
// The active panel's active tab, when the panel has more than one and no inline edit.
void close_active_tab(Orvane& root);

// A row click with its mode (0 plain, 1 toggle, 2 range): ignored while an overlay or an
// inline edit is open or the side's panel is locked; otherwise ends the quick search,
// focuses the active list and selects the row.
void on_row_click(Orvane& root, bool side, std::size_t row, std::uint8_t mode);

// The panel view of a side, once installed.
PanelView* panel_view(Orvane& root, bool side);

}  // namespace orvane::app::panel
