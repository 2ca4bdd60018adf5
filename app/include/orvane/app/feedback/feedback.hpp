#pragma once

// The feedback window: a dialog of the window's dialog layer in which the user picks a
// category, writes a description and optionally a title, a name and an e-mail address,
// attaches up to three files and sends it all to the backend. `FeedbackHost` is the
// window's whole state and view; the root view creates it on first use and keeps it, and
// closing the window resets the form.
//
// The host lives on the UI thread. Reading the chosen files' metadata, decoding their
// thumbnails and the submission run on the job executor's pool; each comes back through a
// hand-back to the host and is dropped when the host is gone.

#include <QWidget>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/backend/config.hpp"
#include "orvane/backend/feedback/types.hpp"

class QComboBox;
class QGraphicsOpacityEffect;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QHBoxLayout;
class QToolButton;

namespace orvane::ui {
class KeySystem;
}

namespace orvane::app {
class Orvane;
namespace panel {
class JobExecutor;
}
}  // namespace orvane::app

namespace orvane::app::feedback {

using Paths = std::vector<std::filesystem::path>;

// ---- The tiles' texts

// The extension in ASCII upper case; "FILE" without one or when it is not UTF-8.
std::string type_label(const std::filesystem::path& path);
// "512 B", "1.5 KB", "2.0 MB".
std::string size_text(std::uint64_t bytes);
// The type label, and with a size " · " and the size text.
std::string tile_description(const std::filesystem::path& path, std::optional<std::uint64_t> size);
// Whether the tile shows the picture itself (by extension, ASCII case ignored).
bool shows_picture(const std::filesystem::path& path);
// Unicode scalar values of the text, untrimmed.
std::size_t char_count(const QString& text);

// ---- What the window needs of the world

// The system's file chooser: files only, several at once. `done` gets the chosen paths in
// the chooser's order, or nothing when it was cancelled; it is not called when the parent
// is gone by then.
class FileChooser {
  public:
    virtual ~FileChooser() = default;
    virtual void choose_files(QWidget* parent, std::function<void(Paths)> done) = 0;
};
// A QFileDialog titled "Choose files", shown with open().
std::shared_ptr<FileChooser> dialog_file_chooser();

struct Environment {
    backend::Backend backend;
    std::shared_ptr<panel::JobExecutor> executor;
    std::shared_ptr<FileChooser> chooser;
};
// The built-in backend, the Qt job executor and the system's file chooser.
std::shared_ptr<Environment> default_environment();

// ---- The window's state and view

class FeedbackHost final : public QWidget {
  public:
    enum class Status { none, sent, failed };
    static constexpr int kWidth = 640;

    // `close` is the root view's closing of the window.
    FeedbackHost(std::shared_ptr<Environment> environment, std::function<void()> close,
                 QWidget* parent = nullptr);
    ~FeedbackHost() override;

    void reset_form();
    // Reads the paths' metadata off the UI thread, then admits regular files of at most
    // 5 MiB while there is room; the others are skipped (too large: with the message).
    void add_attachments(Paths paths);
    void remove_attachment(const std::filesystem::path& path);
    std::size_t input_char_count() const;
    std::optional<backend::feedback::FeedbackCategory> selected_category() const;
    // A category is chosen, the description is long enough and nothing is being sent.
    bool can_send() const;
    // Starts a submission when it can; true when it started one.
    bool send();
    void show_result(std::expected<backend::feedback::FeedbackResponse, std::string> result);
    // The dialog's confirm: a valid form is sent and the window closes; once sent, it
    // closes; otherwise nothing happens and false comes back.
    bool confirm();
    // Opens the file chooser unless the add-file button is inert.
    void choose_files();
    // Return in the description starts a new line instead of confirming the dialog.
    void bind_keys(ui::KeySystem& keys);
    // Every fixed text, the category labels among them, in the current language; the root
    // view's sync pass calls it.
    void sync_texts();

    Status status() const { return status_; }
    bool sending() const { return sending_; }
    const std::vector<backend::feedback::FeedbackAttachment>& attachments() const;

  private:
    struct Attached;
    struct Checked;
    void admit(std::vector<Checked> checked);
    void refresh();
    void rebuild_tiles();

    std::shared_ptr<Environment> env_;
    std::function<void()> close_;
    Status status_ = Status::none;
    QString status_text_;
    bool sending_ = false;
    std::vector<backend::feedback::FeedbackAttachment> attachments_;
    std::vector<std::unique_ptr<Attached>> attached_;
    std::optional<QString> attachment_error_;
    std::uint64_t intake_generation_ = 0;

    QLabel* heading_ = nullptr;
    QLabel* intro_ = nullptr;
    QLabel* success_ = nullptr;
    QWidget* form_ = nullptr;
    QLabel* failure_ = nullptr;
    QComboBox* category_ = nullptr;
    QLineEdit* title_ = nullptr;
    QPlainTextEdit* description_ = nullptr;
    QLabel* hint_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* email_ = nullptr;
    QWidget* tiles_ = nullptr;
    QHBoxLayout* tiles_row_ = nullptr;
    QLabel* attachment_error_label_ = nullptr;
    QToolButton* add_file_ = nullptr;
    QGraphicsOpacityEffect* add_file_opacity_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* send_ = nullptr;
    QWidget* send_progress_ = nullptr;
    QPushButton* ok_ = nullptr;
};

// The title bar's "feedback-button": a click opens the feedback window.
QWidget* feedback_button(Orvane& root, QWidget* parent);

}  // namespace orvane::app::feedback
