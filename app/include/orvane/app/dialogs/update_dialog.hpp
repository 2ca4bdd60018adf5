#pragma once

// The update dialog: a modal dialog of the window's dialog layer that follows the update
// check's state while it is open (a spinner while a check runs, the error with Close, or
// the reply: the release with its changelog, the message of the day, or both). What it
// shows is decided in update_model.hpp; the root view opens, closes and rebuilds it in its
// overlay duty. A forced update has no close control and ignores Escape.
//
// UI thread only.

#include <QPointer>
#include <QWidget>
#include <memory>

#include "orvane/app/dialogs/update_model.hpp"

class QLabel;
class QPushButton;

namespace orvane::platform {
class Opener;
}
namespace orvane::app {
class Orvane;
}

namespace orvane::app::dialogs::update {


// Header, body and footer; every sync reads the update state afresh.
class UpdateDialogView final : public QWidget {
  public:
    UpdateDialogView(Orvane& root, std::shared_ptr<platform::Opener> opener,
                     QWidget* parent = nullptr);
    void sync(const UpdateCheckState& state);

  private:
    // The fixed texts in the current language.
    void sync_texts();

    QPointer<Orvane> root_;
    std::shared_ptr<platform::Opener> opener_;
    QWidget* header_;
    QLabel* badge_;
    QLabel* title_;
    QLabel* version_;
    QWidget* checking_;
    QLabel* checking_text_;
    QLabel* error_;
    QWidget* motd_;       // a MarkdownView
    QWidget* changelog_;  // the section
    QLabel* changelog_title_;
    QWidget* changelog_text_;
    QPushButton* close_error_;
    QPushButton* close_;
    QPushButton* download_;
    QWidget* optional_row_;
    QPushButton* skip_;
    QPushButton* remind_;
    std::string skip_version_;
    bool motd_framed_ = true;
    bool full_height_ = true;
};

// Hands the reply's download address to the opener when it passes
// checked_download_url; anything else opens nothing and writes one line to standard error.
void open_download(const UpdateCheckState& state, platform::Opener& opener);

// Escape and the close control: nothing while forced, else the dismissal.
void update_dialog_cancel(Orvane& root);

// The root view's update dialog service (null opener: the desktop's).
std::shared_ptr<update_gate::UpdateDialogs> make_update_dialogs(
    std::shared_ptr<platform::Opener> opener = nullptr);

}  // namespace orvane::app::dialogs::update
