#pragma once

// The connect dialog ("connect"): a scheme picked from the registered file-system plug-ins,
// the rest of the URI typed beside it, and, on request, the same place saved as a bookmark.
//
// The body holds the input group "connect-uri" (the leading part "connect-scheme" with the
// scheme button "scheme-picker" and its menu, then the URI input), the check box
// "connect-save-bookmark" and, while it is checked, the bookmark form; the footer holds
// "connect-cancel" and "connect-ok". The root view makes the host once and resets it at
// every opening; the bookmark form exists only when bookmarks were available then.
//
// UI thread only.

#include <QWidget>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/app/bookmarks/bookmarks_list.hpp"

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;

namespace orvane::core::app {
class AppState;
}
namespace orvane::vfs {
class MountRegistry;
}
namespace orvane::ui {
class KeyBindingTable;
}
namespace orvane::app::bookmarks {
class BookmarkAddForm;
class BookmarksOwner;
class HintedButton;
}  // namespace orvane::app::bookmarks

namespace orvane::app::dialogs::connect {

// The ids of the registry's file-system factories in registration order, "file" left out;
// each is offered as a URI scheme.
std::vector<std::string> connect_schemes(const vfs::MountRegistry& registry);
// The same, under the state's registry lock.
std::vector<std::string> connect_schemes(const core::app::AppState& state);

// The URI to connect: the trimmed text as it stands when it holds "://" anywhere, else the
// scheme, "://" and the text with a leading "/" (added when missing).
std::string compose_connect_uri(std::string_view picked_scheme, std::string_view text);

class ConnectDialogHost final : public QWidget {
  public:
    static constexpr int kWidth = 480;

    // Takes the URI input into its body. `owner` null: bookmarks were unavailable, so there
    // is no form and the check box stays disabled.
    ConnectDialogHost(QLineEdit* uri_input, bookmarks::BookmarksOwner* owner, QWidget* parent);

    // An opening: the schemes replaced and the first picked (none: empty), the box
    // unchecked, the URI cleared; the form, when there is one, gets the picked scheme as
    // its label and the picker the rows at the top level.
    void reset(std::vector<std::string> schemes, std::vector<bookmarks::Row> group_rows);

    const std::string& picked_scheme() const { return picked_scheme_; }
    const std::vector<std::string>& schemes() const { return schemes_; }
    // The menu's choice; the bookmark label stays as it is.
    void pick_scheme(const std::string& scheme);
    bool bookmarks_enabled() const { return form_ != nullptr; }
    bool save_bookmark() const { return save_bookmark_; }
    void set_save_bookmark(bool save);

    QLineEdit* uri_input() const { return uri_input_; }
    // Null while bookmarks are unavailable.
    bookmarks::BookmarkAddForm* form() const { return form_; }
    QToolButton* scheme_picker() const { return scheme_picker_; }
    QCheckBox* save_box() const { return save_box_; }
    QPushButton* ok_button() const;
    QPushButton* cancel_button() const;
    // OK's rule: a scheme is picked and the trimmed URI text is not empty.
    bool can_confirm() const;
    void refresh_hints(const ui::KeyBindingTable& bindings, bool visible);
    // Every text in the current language; the root view's sync pass calls it.
    void sync_texts();

  private:
    void refresh();

    std::string picked_scheme_;
    std::vector<std::string> schemes_;
    QLineEdit* uri_input_;
    QLabel* title_;
    QLabel* uri_caption_;
    bookmarks::BookmarkAddForm* form_ = nullptr;
    bool save_bookmark_ = false;
    QToolButton* scheme_picker_;
    QMenu* scheme_menu_;
    QCheckBox* save_box_;
    bookmarks::HintedButton* cancel_;
    bookmarks::HintedButton* ok_;
};

}  // namespace orvane::app::dialogs::connect
