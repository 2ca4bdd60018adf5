#pragma once

// The bookmark forms' group picker and the add-bookmark dialog.
//
// `BookmarkGroupPickField` ("bookmark-group-pick") is a select-like field: its trigger
// ("bookmark-group-pick-trigger" in the clickable area "bookmark-group-pick-click", with the
// inner row "inner" and the title "title") shows the chosen group, and its popup (a
// Qt::Popup at most 280 px high under the trigger; a press outside closes it without a
// pick) holds the bookmarks tree in picker mode. The field keeps no parent of its own: the
// parent is the picker list's selected row.
//
// UI thread only.

#include <QFrame>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "orvane/app/bookmarks/bookmark_form.hpp"
#include "orvane/app/bookmarks/bookmarks_popover.hpp"
#include "orvane/core/bookmarks/bookmarks_ops.hpp"

class QLabel;
class QLineEdit;
class QPushButton;

namespace orvane::ui {
class KeyBindingTable;
}

namespace orvane::app::bookmarks {

class BookmarkGroupPickField final : public QWidget {
  public:
    static constexpr int kPopupMaxHeight = 280;

    BookmarkGroupPickField(BookmarksOwner& owner, QWidget* parent);
    ~BookmarkGroupPickField() override;

    QString label() const { return label_; }
    bool is_open() const { return open_; }
    BookmarksSearchableTree& tree() { return *tree_; }
    QWidget* popup() const { return popup_; }
    QWidget* click_area() const { return click_; }

    // "Bookmarks" again, the popup closed, and the rows handed to the tree (search cleared,
    // the top-level row selected).
    void reset_to_root(std::vector<Row> rows);
    // Enter and the dialog's ok request: an open popup closes with the list's pick; a closed
    // popup of the focused field opens. Answers whether the field took the event.
    bool toggle_popup();
    // The list picks the row it holds as selected, then the popup closes and the field takes
    // the keyboard back.
    void close_popup();
    // The picker list's confirm: the label is shown, the popup closes.
    void take_pick(const std::string& label);
    // The trigger's click: opens the popup whether or not the field has the focus.
    void click_trigger();
    // The list's selected row as a parent: none for the top level or no valid selection.
    std::optional<std::string> selected_parent_id() const;
    // The picker's texts in the current language.
    void sync_texts();

  protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    class PickerOwner;
    void open_popup();
    void set_open(bool open);

    std::unique_ptr<PickerOwner> picker_owner_;
    QWidget* click_ = nullptr;
    QWidget* trigger_ = nullptr;
    QLabel* title_ = nullptr;
    QFrame* popup_ = nullptr;
    BookmarksSearchableTree* tree_ = nullptr;
    QString label_;
    bool open_ = false;
    // After a pick the next Enter on the field confirms the form instead of reopening.
    bool picked_ = false;
};

// The directory's own name for a bookmark label: trailing "/" removed, the part after the
// last "/"; "/" (or a path that ends up empty) stays as it was given.
std::string label_from_path(const std::string& path);

// What the add-bookmark dialog saves: the active listing's target, its label (the cursor
// entry, else the directory's name) and the preset slot.
struct AddBookmarkRequest {
    core::bookmarks_store::BookmarkTarget target;
    std::string label;
    std::optional<std::uint8_t> slot;
};
AddBookmarkRequest add_bookmark_request(core::bookmarks_store::BookmarkTarget target,
                                        std::optional<std::uint8_t> slot);

// "add-bookmark": the Name field "add-bookmark-name", the Folder field, and the footer's
// "add-bookmark-cancel" and "add-bookmark-ok" (disabled while the name is blank), each
// with its key hint.
class AddBookmarkDialogHost final : public QWidget {
  public:
    AddBookmarkDialogHost(BookmarksOwner& owner, QWidget* parent);

    void set_request(AddBookmarkRequest request, std::vector<Row> group_rows);
    const std::optional<AddBookmarkRequest>& request() const { return request_; }
    QLineEdit* name_input() const;
    BookmarkGroupPickField& group_field();
    QPushButton* ok_button() const { return ok_; }
    QPushButton* cancel_button() const { return cancel_; }
    // The trimmed name.
    std::string name() const;
    // Shows the key hints while hints are on.
    void refresh_hints(const ui::KeyBindingTable& bindings, bool visible);
    // Every text in the current language; the root view's sync pass calls it.
    void sync_texts();

  private:
    std::optional<AddBookmarkRequest> request_;
    QLabel* title_;
    BookmarkAddForm* form_;
    HintedButton* cancel_;
    HintedButton* ok_;
};

}  // namespace orvane::app::bookmarks
