#pragma once

// The bookmarks popover's views: the searchable tree (a search field and the edit toggle
// over a list of painted rows), the host that holds the tree and the popover's modes
// (edit mode, the scope, the open inline rename) with its "New group..." footer, and the
// drag card of a bookmark row. The views never write bookmarks: every change goes to their
// owner, which the root view implements over the application state.
//
// Painted parts of a row answer their ids with a rectangle in the list's viewport:
// "bookmark-row-<n>", "bookmark-delete-<n>" and "bookmark-chevron-<n>". The inline rename
// is a real QLineEdit "bookmark-rename" over its row.
//
// UI thread only. Deferred steps are zero-length timers owned by the view that runs them.

#include <QImage>
#include <QListView>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/app/bookmarks/bookmarks_list.hpp"

class QLabel;
class QLineEdit;
class QToolButton;
class QMenu;

namespace orvane::app::bookmarks {

// What the views ask of the root view.
class BookmarksOwner {
  public:
    virtual ~BookmarksOwner() = default;
    // The popover's rows for a trimmed, non-empty query in the current scope.
    virtual std::vector<Row> search_rows(std::string_view query) = 0;
    // The 16 px icon of a row.
    virtual QImage row_icon(const Row& row) = 0;
    // Which bookmark holds the slot.
    virtual std::optional<std::string> slot_occupant(std::uint8_t slot) = 0;

    virtual void open_bookmark(const std::string& id) = 0;
    virtual void toggle_group(const std::string& id) = 0;
    virtual void begin_rename(const std::string& id, const std::string& label) = 0;
    virtual void rename(const std::string& id, const std::string& label) = 0;
    // The delete button and the menu's delete: asks first for a group with children.
    virtual void delete_node(const std::string& id) = 0;
    virtual void create_group() = 0;
    virtual void assign_slot(const std::string& id, std::uint8_t slot) = 0;
    virtual void clear_slot(const std::string& id) = 0;
    virtual void move(const MoveRequest& move) = 0;
    // A collapsed group under a drag: opened, and the rows refreshed when that changed them.
    virtual void expand_group(const std::string& id) = 0;
    // The picker's confirm (group picker fields only).
    virtual void pick(const std::string& label, const std::optional<std::string>& parent_id) {
        (void)label;
        (void)parent_id;
    }
};

// ---- Drags of bookmark rows

inline constexpr const char* kBookmarkRowMime = "application/x-orvane-bookmark-row";
// The drag's data: the row id and a token of this process, so that a drag from another
// instance of the program is refused.
std::unique_ptr<QMimeData> bookmark_drag_data(const std::string& id);
// The dragged row's id, when the data is a bookmark drag of this process.
std::optional<std::string> dragged_bookmark_id(const QMimeData* data);

// The auto-scroll step at a pointer `y` px from the top of a list `height` px high: 0 away
// from the edges, growing linearly over the last 24 px to 16 px (negative: up).
int auto_scroll_step(int y, int height);

// The drag card: 320 × 32 px, the row's content and its badge, opacity 0.92.
QImage render_drag_preview(const Row& row, const QImage& icon);

class BookmarksSearchableTree;

// The list of painted rows; Qt's selection only mirrors the delegate's.
class BookmarkListView final : public QListView {
  public:
    BookmarkListView(BookmarksSearchableTree& tree, QWidget* parent);

    void refresh();
    // A row part's rectangle in the viewport, while its row is shown.
    std::optional<QRect> part_rect(const QString& id) const;
    // The auto-scroll runs on a 16 ms timer while a drag hovers an edge.
    bool auto_scrolling() const { return scroll_timer_.isActive(); }
    void stop_auto_scroll();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

  private:
    std::optional<std::size_t> row_at(QPoint pos) const;
    void start_drag(std::size_t row);

    BookmarksSearchableTree& tree_;
    class Model;
    Model* model_;
    std::optional<QPoint> press_pos_;
    std::optional<std::size_t> press_row_;
    QTimer scroll_timer_;
    int scroll_step_ = 0;
};

class BookmarksSearchableTree final : public QWidget {
  public:
    // The popover variant adds the edit toggle and drag and drop; the picker's lists groups.
    BookmarksSearchableTree(BookmarksOwner& owner, bool picker, QWidget* parent);

    BookmarksListDelegate& delegate() { return delegate_; }
    const BookmarksListDelegate& delegate() const { return delegate_; }
    BookmarksOwner& owner() { return owner_; }
    QLineEdit* search_input() const { return search_; }
    QToolButton* edit_toggle() const { return edit_toggle_; }
    BookmarkListView* list() const { return list_; }
    bool picker() const { return picker_; }

    // The search field empties and the list searches again (the full list returns).
    void clear_search();
    // The search again with the field's text.
    void run_search();
    // The picker loads its rows: the search is cleared and the rows shown.
    void set_rows(std::vector<Row> rows);
    // The rows changed or the selection moved: the list redraws and follows the selection.
    void refresh();
    void scroll_to_selection();
    // Confirms the selected row; the action runs after the current event.
    void confirm_selected();
    // Runs a confirm's action on the owner.
    void run_confirm(const ConfirmAction& action);
    // Edit mode's look: the toggle's icon and tooltip, and where the keyboard works.
    void set_edit_mode(bool edit_mode);
    bool edit_mode() const { return edit_mode_; }
    // The search placeholder and the toggle's tooltip in the current language.
    void sync_texts();
    void set_list_focus(bool list_focus) { list_focus_ = list_focus; }
    bool list_focus() const { return list_focus_; }
    // Whether the keyboard is in this tree, on the part that has it by the list-focus flag.
    bool has_focus() const;
    void stop_drag_scroll();

    // The host's edit-toggle click, and the end of every search.
    std::function<void()> on_edit_toggle;
    std::function<void()> on_searched;
    // The rename editor of the row that has one, placed over that row.
    QPointer<QLineEdit> rename_editor;
    void place_rename_editor();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    BookmarksOwner& owner_;
    bool picker_;
    BookmarksListDelegate delegate_;
    QLineEdit* search_ = nullptr;
    QToolButton* edit_toggle_ = nullptr;
    BookmarkListView* list_ = nullptr;
    bool edit_mode_ = false;
    bool list_focus_ = false;
};

// The popover's body: the tree, and in edit mode with an empty query the footer
// "bookmarks-new-group-footer".
class BookmarksListHost final : public QWidget {
  public:
    static constexpr int kWidth = 360;

    BookmarksListHost(BookmarksOwner& owner, QWidget* parent);

    BookmarksSearchableTree& tree() { return *tree_; }
    bool edit_mode() const { return edit_mode_; }
    bool scoped() const { return scoped_; }
    const std::optional<std::string>& scope_id() const { return scope_id_; }
    // The id of the node being renamed inline.
    std::optional<std::string> renaming_id() const;

    // New rows for a scope: a scoped list leaves edit mode; an open search runs again over
    // them.
    void set_rows(std::vector<Row> rows, bool scoped, std::optional<std::string> scope_id);
    void select_row_by_id(const std::string& id);
    std::optional<std::string> selected_row_id() const;
    // Browsing <-> editing; nothing while scoped. Leaving commits an open rename that is not
    // blank.
    void toggle_edit_mode();
    void begin_rename(const std::string& id, const std::string& label);
    // Drops the open rename of this node without saving it.
    void drop_rename(const std::string& id);
    // Browsing, no rename, no auto-scroll, no search text and no selection.
    void reset();
    // Outside edit mode the selected row's confirm; in edit mode, Enter in an open rename.
    void confirm_selected();
    void focus();
    bool focus_list();
    void sync_delegate();
    // Every text in the current language; the root view's sync pass calls it.
    void sync_texts();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    enum class RenameEnd : std::uint8_t { Enter, FocusOut };
    void end_rename(RenameEnd how);
    void close_rename();
    void update_footer();

    BookmarksOwner& owner_;
    BookmarksSearchableTree* tree_;
    QWidget* footer_;
    QLabel* footer_text_;
    std::optional<std::string> rename_id_;
    bool edit_mode_ = false;
    bool scoped_ = false;
    std::optional<std::string> scope_id_;
};

// The row menu: Rename, the ten slots (the node's own checked, slots held by others
// disabled; labels in this platform's key names) and Delete. The items act after the
// menu's event, while `context` lives.
void fill_row_menu(QMenu& menu, BookmarksOwner& owner, const Row& row, QObject* context);

}  // namespace orvane::app::bookmarks
