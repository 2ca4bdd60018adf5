/*
 * Builds the feedback form and runs its two background paths, the intake of attachments and the
 * submission. Chosen paths go from choose_files to add_attachments, are examined on the executor's
 * pool and come back to admit, which fills the list and redraws the tiles. send copies the fields
 * into a form, submits it on the pool and gets the outcome back in show_result. Both lead to
 * refresh, which derives visibility and enabled state from the members and must follow a change to
 * them. intake_generation_ ties an intake to the form it began on; reset_form raises it.
 */
#include <QComboBox>
#include <QFileDialog>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <fmt/format.h>
#include <sys/stat.h>

#include "orvane/app/assets.hpp"
#include "orvane/app/feedback/feedback.hpp"
#include "orvane/app/icon_renderer.hpp"
#include "orvane/app/kit/controls.hpp"
#include "orvane/app/panel/job_executor.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/backend/feedback/client.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/ui/key_system.hpp"

namespace orvane::app::feedback {

namespace messages = i18n::messages;
namespace fb = backend::feedback;

namespace {

// Edge of the square preview in pixels. Images are scaled to fit it while being read, and the
// height of the attachment strip is derived from it: 40 + 28 = 68.
constexpr int kThumb = 40;
constexpr const char* kErrorColour = "#f87171";

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// The path's extension without its dot, as bytes; empty without one.
std::string extension_of(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    // A name that ends in a bare dot has the extension ".", which becomes empty here like a name
    // without one.
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    return ext;
}

// Decoding replaces malformed bytes with U+FFFD, so encoding the result again gives different
// bytes exactly where the input was not valid.
bool valid_utf8(const std::string& bytes) {
    const QByteArray raw = QByteArray::fromStdString(bytes);
    return QString::fromUtf8(raw).toUtf8() == raw;
}

// Asks for files without blocking: open() returns at once and done runs later, when the user
// accepts. Cancelling emits no filesSelected, so done is then not called. The dialog deletes
// itself on close, which is why nothing here keeps the pointer.
class DialogFileChooser final : public FileChooser {
  public:
    void choose_files(QWidget* parent, std::function<void(Paths)> done) override {
        auto* dialog = new QFileDialog(parent, QStringLiteral("Choose files"));
        dialog->setFileMode(QFileDialog::ExistingFiles);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(dialog, &QFileDialog::filesSelected, dialog,
                         [done](const QStringList& files) {
                             // encodeName turns Qt's text into the file system's own bytes;
                             // add_attachments goes the other way with decodeName before it reads
                             // an image.
                             Paths paths;
                             for (const QString& f : files)
                                 paths.emplace_back(QFile::encodeName(f).toStdString());
                             done(std::move(paths));
                         });
        dialog->open();
    }
};

}  // namespace

// ---- Texts

std::string type_label(const std::filesystem::path& path) {
    std::string ext = extension_of(path);
    if (ext.empty() || !valid_utf8(ext)) return "FILE";
    // Just ASCII letters change, so the bytes of a multi-byte character stay whole and the locale
    // plays no part: "png" becomes "PNG".
    for (char& c : ext)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return ext;
}

// Units step at powers of 1024, and the choice is made before rounding: 1023 gives "1023 B", 1536
// gives "1.5 KB", and 1048575 still counts as KB and prints "1024.0 KB". MB is the largest unit.
std::string size_text(std::uint64_t bytes) {
    if (bytes < 1024) return fmt::format("{} B", bytes);
    if (bytes < 1024 * 1024) return fmt::format("{:.1f} KB", static_cast<double>(bytes) / 1024.0);
    return fmt::format("{:.1f} MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

// A PNG of 1536 bytes reads "PNG · 1.5 KB"; without a size the type stands alone.
std::string tile_description(const std::filesystem::path& path, std::optional<std::uint64_t> size) {
    std::string text = type_label(path);
    if (size) text += " \u00b7 " + size_text(*size);
    return text;
}

// Goes by the name alone and opens nothing. A file whose content does not match its extension, or
// whose format has no reader, fails later in add_attachments and gets the file icon.
bool shows_picture(const std::filesystem::path& path) {
    std::string ext = extension_of(path);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const char* known : {"png", "jpg", "jpeg", "gif", "bmp", "svg", "webp", "heic", "heif"})
        if (ext == known) return true;
    return false;
}

// Counts code points rather than UTF-16 units: a surrogate pair is counted once, at its high half.
// A letter followed by one emoji outside the basic plane is three units but gives 2. The
// description limits are measured with this count.
std::size_t char_count(const QString& text) {
    std::size_t count = 0;
    for (QChar c : text)
        if (!c.isLowSurrogate()) ++count;
    return count;
}

std::shared_ptr<FileChooser> dialog_file_chooser() {
    return std::make_shared<DialogFileChooser>();
}

std::shared_ptr<Environment> default_environment() {
    auto env = std::make_shared<Environment>();
    env->backend = backend::Backend::built_in();
    env->executor = panel::qt_job_executor();
    env->chooser = dialog_file_chooser();
    return env;
}

// ---- The host

// One attachment's tile: its texts and its thumbnail, decoded once.
struct FeedbackHost::Attached {
    std::string description;
    QImage thumbnail;  // null: the file icon
};

// What the pool found out about one chosen path.
struct FeedbackHost::Checked {
    std::filesystem::path path;
    // While this is false, size and thumbnail keep their defaults and mean nothing.
    bool regular = false;
    std::uint64_t size = 0;
    QImage thumbnail;
};

FeedbackHost::FeedbackHost(std::shared_ptr<Environment> environment, std::function<void()> close,
                           QWidget* parent)
    : QWidget(parent), env_(std::move(environment)), close_(std::move(close)) {
    setObjectName(QStringLiteral("feedback-dialog"));
    // The frame around adds 16 px on each side.
    setFixedWidth(kWidth - 32);
    const theme::Theme& t = theme::current_theme();
    const QString secondary = theme::css_color(t.color("muted.foreground"));
    // Labels start as children of the host; those that belong to the form or the strip are given
    // their new parent below, so they hide together with it. Plain text format keeps markup in a
    // message from being interpreted.
    const auto small_label = [this](const QString& id, const QString& colour) {
        auto* label = new QLabel(this);
        label->setObjectName(id);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setFont(theme::rem_font(0.8125));
        label->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
        return label;
    };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    heading_ = new QLabel(this);
    heading_->setObjectName(QStringLiteral("feedback-title-label"));
    heading_->setTextFormat(Qt::PlainText);
    QFont heading_font = theme::rem_font(1.0);
    heading_font.setBold(true);
    heading_->setFont(heading_font);
    column->addWidget(heading_);

    success_ = small_label(QStringLiteral("feedback-success"), secondary);
    column->addWidget(success_);

    form_ = new QWidget(this);
    form_->setObjectName(QStringLiteral("feedback-form"));
    auto* form = new QVBoxLayout(form_);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(8);
    failure_ = small_label(QStringLiteral("feedback-failure"), QLatin1String(kErrorColour));
    failure_->setParent(form_);
    form->addWidget(failure_);
    intro_ = small_label(QStringLiteral("feedback-intro"), secondary);
    intro_->setParent(form_);
    form->addWidget(intro_);

    // The labels follow the language (sync_texts); the values are the wire's.
    category_ = new kit::DropDown(QStringLiteral("feedback-category"), form_);
    for (const char* value : {"bug_report", "feature_request", "improvement", "other"})
        category_->addItem(QString(), QString::fromLatin1(value));
    // Adding the first item to an empty combo box selects it. Going back to -1 shows the
    // placeholder and makes selected_category return nullopt until the user chooses.
    category_->setCurrentIndex(-1);
    form->addWidget(category_);

    title_ = new QLineEdit(form_);
    title_->setObjectName(QStringLiteral("feedback-title"));
    form->addWidget(title_);

    description_ = new QPlainTextEdit(form_);
    description_->setObjectName(QStringLiteral("feedback-description"));
    description_->setTabChangesFocus(true);
    description_->setFixedHeight(140);
    form->addWidget(description_);
    hint_ = small_label(QStringLiteral("feedback-description-hint"), QLatin1String(kErrorColour));
    hint_->setParent(form_);
    // The hint comes and goes as the user types: its line stays, so the form does not jump.
    QSizePolicy keep_line = hint_->sizePolicy();
    keep_line.setRetainSizeWhenHidden(true);
    hint_->setSizePolicy(keep_line);
    form->addWidget(hint_);

    auto* contact = new QHBoxLayout;
    contact->setSpacing(8);
    name_ = new QLineEdit(form_);
    name_->setObjectName(QStringLiteral("feedback-name"));
    email_ = new QLineEdit(form_);
    email_->setObjectName(QStringLiteral("feedback-email"));
    contact->addWidget(name_, 1);
    contact->addWidget(email_, 1);
    form->addLayout(contact);

    auto* strip = new QScrollArea(form_);
    strip->setObjectName(QStringLiteral("feedback-attachments"));
    strip->setWidgetResizable(true);
    strip->setFrameShape(QFrame::NoFrame);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setFixedHeight(kThumb + 28);
    // Tab goes to the tiles' buttons; the strip itself holds nothing for the keyboard.
    strip->setFocusPolicy(Qt::NoFocus);
    tiles_ = new QWidget(strip);
    tiles_row_ = new QHBoxLayout(tiles_);
    tiles_row_->setContentsMargins(0, 0, 0, 0);
    tiles_row_->setSpacing(8);
    attachment_error_label_ =
        small_label(QStringLiteral("feedback-attachment-error"), QLatin1String(kErrorColour));
    attachment_error_label_->setParent(tiles_);
    // The strip has a fixed height and no vertical scroll bar, so the error must stay on one line.
    attachment_error_label_->setWordWrap(false);
    add_file_ = new QToolButton(tiles_);
    add_file_->setObjectName(QStringLiteral("feedback-add-file"));
    add_file_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    add_file_->setProperty("secondary_button", true);
    add_file_->setIcon(QIcon(assets::icon_renderer().render("plus.svg", t.qcolor("foreground"),
                                                            QSize(14, 14), devicePixelRatioF())));
    // The button takes ownership of the effect; refresh changes its opacity together with the
    // enabled state.
    add_file_opacity_ = new QGraphicsOpacityEffect(add_file_);
    add_file_->setGraphicsEffect(add_file_opacity_);
    connect(add_file_, &QToolButton::clicked, this, [this] { choose_files(); });
    tiles_row_->addWidget(attachment_error_label_);
    tiles_row_->addWidget(add_file_);
    tiles_row_->addStretch(1);
    strip->setWidget(tiles_);
    form->addWidget(strip);
    column->addWidget(form_);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    cancel_ = new QPushButton(this);
    cancel_->setObjectName(QStringLiteral("feedback-cancel"));
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (close_) close_();
    });
    send_ = new QPushButton(this);
    send_->setObjectName(QStringLiteral("feedback-send"));
    // The layout places the progress bar over the left end of the button, while the button paints
    // its own text. The six spaces in front of the sending text make room for the bar.
    auto* send_row = new QHBoxLayout(send_);
    send_row->setContentsMargins(8, 0, 8, 0);
    auto* progress = new QProgressBar(send_);
    progress->setObjectName(QStringLiteral("feedback-send-progress"));
    // An empty range makes the bar a busy indicator, as the submission reports no progress.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(16, 6);
    send_progress_ = progress;
    send_row->addWidget(progress);
    send_row->addStretch(1);
    send_->setMinimumWidth(110);
    connect(send_, &QPushButton::clicked, this, [this] { send(); });
    ok_ = new QPushButton(this);
    ok_->setObjectName(QStringLiteral("feedback-ok"));
    connect(ok_, &QPushButton::clicked, this, [this] {
        if (close_) close_();
    });
    footer->addWidget(cancel_);
    footer->addWidget(send_);
    footer->addWidget(ok_);
    column->addLayout(footer);

    // Connected last, because refresh touches nearly all the widgets built above, and the
    // setCurrentIndex(-1) call would have triggered it before they existed. Title, name and email
    // need no connection: can_send does not look at them.
    connect(category_, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    connect(description_, &QPlainTextEdit::textChanged, this, [this] { refresh(); });
    sync_texts();
    refresh();
}

// Runs in the constructor and again at each sync of the root view, so it must leave the user's
// input alone: it replaces labels and placeholders but not field contents or the selection.
void FeedbackHost::sync_texts() {
    heading_->setText(qs(messages::feedback_window_title()));
    intro_->setText(qs(messages::feedback_intro()));
    category_->setPlaceholderText(qs(messages::feedback_category_placeholder()));
    // The order must match the values added in the constructor, since label i is written onto item
    // i. The stored value, not the label, decides what selected_category returns.
    const std::string labels[] = {
        messages::feedback_category_bug(), messages::feedback_category_feature_request(),
        messages::feedback_category_improvement(), messages::feedback_category_other()};
    // Writing just the labels that differ avoids needless model changes when the language stayed
    // the same.
    for (int i = 0; i < 4; ++i)
        if (category_->itemText(i) != qs(labels[i])) category_->setItemText(i, qs(labels[i]));
    title_->setPlaceholderText(qs(messages::feedback_title_placeholder()));
    description_->setPlaceholderText(qs(messages::feedback_description_placeholder()));
    hint_->setText(qs(messages::feedback_description_too_short()));
    name_->setPlaceholderText(qs(messages::feedback_name_placeholder()));
    email_->setPlaceholderText(qs(messages::feedback_email_placeholder()));
    add_file_->setText(qs(messages::feedback_add_attachment()));
    cancel_->setText(qs(messages::connect_cancel()));
    ok_->setText(qs(messages::connect_ok()));
    // refresh builds the same text; change both together, or the label will depend on which of
    // them ran last.
    send_->setText(sending_ ? QStringLiteral("      ") + qs(messages::feedback_sending())
                            : qs(messages::feedback_send()));
}

// Defaulted here because attached_ owns Attached objects through unique_ptr, and their destruction
// needs the complete type defined in this source.
FeedbackHost::~FeedbackHost() = default;

const std::vector<fb::FeedbackAttachment>& FeedbackHost::attachments() const {
    return attachments_;
}

// Brings the kept form back to its first state for the next opening. Clearing the description
// already triggers refresh through textChanged while other members still hold old values, so the
// refresh at the end is the one that counts.
void FeedbackHost::reset_form() {
    title_->clear();
    description_->clear();
    name_->clear();
    email_->clear();
    attachments_.clear();
    attached_.clear();
    attachment_error_.reset();
    ++intake_generation_;  // a chooser's late paths belong to the old form
    status_ = Status::none;
    status_text_.clear();
    sending_ = false;
    category_->setCurrentIndex(-1);
    rebuild_tiles();
    refresh();
}

// Starts the intake of a batch and returns before it is done. An earlier attachment error is
// cleared even if the batch is empty or the list is full. The limit is tested again in admit,
// because the list can grow in between.
void FeedbackHost::add_attachments(Paths paths) {
    attachment_error_.reset();
    refresh();
    if (attachments_.size() >= fb::kMaxAttachments || paths.empty()) return;
    // Only the first few can be looked at; the rest is read on the pool.
    if (paths.size() > fb::kMaxAttachments) paths.resize(fb::kMaxAttachments);
    QPointer<QObject> receiver(this);
    std::shared_ptr<panel::JobExecutor> executor = env_->executor;
    const std::uint64_t generation = intake_generation_;
    // The job works on its own copies of the paths, the generation and the executor. It carries
    // this along just for the posted callback and must not touch members itself, as the host may
    // change or go away while the files are read.
    executor->run_blocking([this, executor, receiver, generation, paths = std::move(paths)] {
        std::vector<Checked> checked;
        for (const std::filesystem::path& path : paths) {
            Checked c;
            c.path = path;
            struct stat st {};
            // stat follows symbolic links, so a link to a regular file is accepted. Directories,
            // devices and paths that cannot be examined leave regular false.
            if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                c.regular = true;
                c.size = static_cast<std::uint64_t>(st.st_size);
            }
            // Files over the limit are not decoded, since admit refuses them anyway.
            if (c.regular && c.size <= fb::kMaxAttachmentBytes && shows_picture(path)) {
                QImageReader reader(QFile::decodeName(path.c_str()));
                // The size is asked for before the pixels are read, so the decoder can scale while
                // loading. An image of 400 x 200 becomes 40 x 20; if the size is unknown, the
                // result is forced to 40 x 40.
                const QSize full = reader.size();
                if (full.isValid())
                    reader.setScaledSize(full.scaled(kThumb, kThumb, Qt::KeepAspectRatio));
                else
                    reader.setScaledSize(QSize(kThumb, kThumb));
                c.thumbnail = reader.read();  // null on failure: the file icon
            }
            checked.push_back(std::move(c));
        }
        // The generation is compared when the callback runs, not when it is posted, so a reset in
        // between discards the whole batch.
        executor->post(receiver, [this, generation, checked = std::move(checked)]() mutable {
            if (generation == intake_generation_) admit(std::move(checked));
        });
    });
}

// Takes examined files into the list in the order they were chosen. The batch is cut to the free
// room before the files are judged: with one place left, the first of three is considered and the
// others are dropped.
void FeedbackHost::admit(std::vector<Checked> checked) {
    if (attachments_.size() >= fb::kMaxAttachments) return;
    const std::size_t room = fb::kMaxAttachments - attachments_.size();
    if (checked.size() > room) checked.resize(room);
    for (Checked& c : checked) {
        // Anything but a regular file is skipped without a message. An oversized one sets the
        // error, and the rest of the batch is still taken.
        if (!c.regular) continue;
        if (c.size > fb::kMaxAttachmentBytes) {
            attachment_error_ = qs(messages::feedback_attachment_too_large());
            continue;
        }
        auto tile = std::make_unique<Attached>();
        tile->description = tile_description(c.path, c.size);
        tile->thumbnail = std::move(c.thumbnail);
        // attached_ and attachments_ run in parallel: entry i of both describes the same file.
        // They are filled, erased and cleared together, and rebuild_tiles relies on it.
        attached_.push_back(std::move(tile));
        attachments_.push_back(fb::FeedbackAttachment::from_path(c.path));
    }
    rebuild_tiles();
    refresh();
}

// Removes the first entry with this path, so a file that was added twice loses one tile per click.
// A path no longer in the list changes nothing. Success also clears the attachment error.
void FeedbackHost::remove_attachment(const std::filesystem::path& path) {
    for (std::size_t i = 0; i < attachments_.size(); ++i) {
        if (attachments_[i].path != path) continue;
        attachments_.erase(attachments_.begin() + static_cast<std::ptrdiff_t>(i));
        attached_.erase(attached_.begin() + static_cast<std::ptrdiff_t>(i));
        attachment_error_.reset();
        rebuild_tiles();
        refresh();
        return;
    }
}

std::size_t FeedbackHost::input_char_count() const {
    return char_count(description_->toPlainText());
}

// The strings are the item values set in the constructor. bug_report has no test of its own and is
// the fallback, so a new category needs a line here as well, or it would be sent as a bug report.
std::optional<fb::FeedbackCategory> FeedbackHost::selected_category() const {
    if (category_->currentIndex() < 0) return std::nullopt;
    const QString value = category_->currentData().toString();
    if (value == QLatin1String("feature_request")) return fb::FeedbackCategory::feature_request;
    if (value == QLatin1String("improvement")) return fb::FeedbackCategory::improvement;
    if (value == QLatin1String("other")) return fb::FeedbackCategory::other;
    return fb::FeedbackCategory::bug_report;
}

// Both description limits are inclusive, and the text is counted as typed, with spaces and line
// breaks. Since sending_ is part of the test, a second submission cannot start while one is marked
// as running.
bool FeedbackHost::can_send() const {
    const std::size_t chars = input_char_count();
    return !sending_ && selected_category() && chars >= fb::kMinDescriptionChars &&
           chars <= fb::kMaxDescriptionChars;
}

// Returns true once the submission has been handed to the pool, which says nothing about its
// success; that arrives in show_result. On false the form is unchanged.
bool FeedbackHost::send() {
    if (!can_send()) return false;
    // Optional fields are trimmed, and one with nothing but spaces counts as absent: "  a b "
    // becomes "a b", "   " becomes nullopt. The description is sent untrimmed, just as can_send
    // counted it.
    const auto optional_text = [](const QString& text) -> std::optional<std::string> {
        const QString trimmed = text.trimmed();
        if (trimmed.isEmpty()) return std::nullopt;
        return trimmed.toStdString();
    };
    fb::FeedbackForm form;
    form.category = *selected_category();
    form.title = optional_text(title_->text());
    form.description = description_->toPlainText().toStdString();
    form.name = optional_text(name_->text());
    form.email = optional_text(email_->text());
    form.attachments = attachments_;

    // Set before the job starts, so that refresh disables the button and can_send refuses another
    // call. An earlier failure message disappears at the same time.
    sending_ = true;
    status_ = Status::none;
    status_text_.clear();
    refresh();

    QPointer<QObject> receiver(this);
    std::shared_ptr<panel::JobExecutor> executor = env_->executor;
    backend::Backend target = env_->backend;
    executor->run_blocking([this, executor, receiver, target = std::move(target),
                            form = std::move(form)]() mutable {
        std::expected<fb::FeedbackResponse, std::string> result;
        // Exceptions become an error value here, so that a result is posted in either case.
        // Without this, sending_ would stay true and the form would remain blocked.
        try {
            result = fb::submit_feedback(target, std::move(form));
        } catch (const std::exception& e) {
            result = std::unexpected(std::string(e.what()));
        } catch (...) {
            result = std::unexpected(std::string("unknown error"));
        }
        executor->post(receiver, [this, result = std::move(result)]() mutable {
            show_result(std::move(result));
        });
    });
    return true;
}

// The error string is not shown; the user gets a general message instead. After a failure the
// fields stay filled and sending_ is false again, so the same form can be sent once more.
void FeedbackHost::show_result(std::expected<fb::FeedbackResponse, std::string> result) {
    sending_ = false;
    if (result) {
        status_ = Status::sent;
        status_text_ = qs(messages::feedback_success());
    } else {
        status_ = Status::failed;
        status_text_ = qs(messages::feedback_error_send());
    }
    refresh();
}

// Serves the dialog's OK action. After a successful submission it just closes; otherwise it sends
// first, and a form that cannot be sent keeps the window open.
bool FeedbackHost::confirm() {
    // A submission it starts goes on after the close; its result lands on the kept form.
    if (status_ != Status::sent && !send()) return false;
    if (close_) close_();
    return true;
}

void FeedbackHost::choose_files() {
    if (sending_ || attachments_.size() >= fb::kMaxAttachments || !env_->chooser) return;
    // The chooser may answer long after this call. The weak pointer covers a host destroyed
    // meanwhile, and the generation covers a form that was reset while the dialog was open.
    QPointer<FeedbackHost> self(this);
    const std::uint64_t generation = intake_generation_;
    env_->chooser->choose_files(window(), [self, generation](Paths paths) {
        if (!self || generation != self->intake_generation_) return;
        self->add_attachments(std::move(paths));
    });
}

// Confirm inside the description writes a line break and reports itself handled, instead of
// leading to confirm(). A selection is replaced by the break.
void FeedbackHost::bind_keys(ui::KeySystem& keys) {
    keys.on_action(description_, ui::ActionId::Confirm, [this] {
        description_->insertPlainText(QStringLiteral("\n"));
        return ui::ActionResult::Handled;
    });
}

// Deletes the tiles and builds them anew from the two lists. Tiles are recognised by their
// feedback_tile property, because the error label and the add-file button are direct children of
// tiles_ too and must survive. Immediate deletion also takes the old tiles out of the layout, so
// the indexes used below start from a clear row.
void FeedbackHost::rebuild_tiles() {
    // Tiles sit ahead of the error text and the add-file button.
    for (QWidget* old : tiles_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (old->property("feedback_tile").toBool()) delete old;
    const theme::Theme& t = theme::current_theme();
    for (std::size_t i = 0; i < attachments_.size(); ++i) {
        auto* tile = new QWidget(tiles_);
        tile->setProperty("feedback_tile", true);
        tile->setObjectName(QStringLiteral("feedback-attach-%1").arg(i));
        tile->setAttribute(Qt::WA_StyledBackground);
        // The selector names this one tile, so the background and the rounding do not spread to
        // the labels and the button inside it.
        tile->setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: 6px; }")
                                .arg(tile->objectName(),
                                     theme::css_color(t.color("secondary.background"))));
        auto* row = new QHBoxLayout(tile);
        row->setContentsMargins(6, 4, 4, 4);
        row->setSpacing(6);
        auto* preview = new QLabel(tile);
        preview->setObjectName(QStringLiteral("feedback-attach-preview"));
        preview->setFixedSize(kThumb, kThumb);
        preview->setAlignment(Qt::AlignCenter);
        const QImage& thumb = attached_[i]->thumbnail;
        if (!thumb.isNull()) {
            preview->setPixmap(QPixmap::fromImage(thumb));
            preview->setProperty("picture", true);
        } else {
            preview->setPixmap(assets::icon_renderer().render(
                "file-outline.svg", t.qcolor("foreground"), QSize(24, 24), devicePixelRatioF()));
            preview->setProperty("picture", false);
        }
        row->addWidget(preview);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto* name = new QLabel(qs(attachments_[i].file_name), tile);
        name->setObjectName(QStringLiteral("feedback-attach-name"));
        name->setTextFormat(Qt::PlainText);
        name->setFont(theme::rem_font(0.8125));
        name->setMaximumWidth(120);
        auto* description = new QLabel(qs(attached_[i]->description), tile);
        description->setObjectName(QStringLiteral("feedback-attach-description"));
        description->setTextFormat(Qt::PlainText);
        description->setFont(theme::rem_font(0.75));
        description->setStyleSheet(
            QStringLiteral("color: %1;").arg(theme::css_color(t.color("muted.foreground"))));
        texts->addWidget(name);
        texts->addWidget(description);
        row->addLayout(texts);
        auto* remove = new QToolButton(tile);
        remove->setObjectName(QStringLiteral("feedback-attach-remove"));
        remove->setAutoRaise(true);
        remove->setIcon(QIcon(assets::icon_renderer().render(
            "close.svg", t.qcolor("foreground"), QSize(12, 12), devicePixelRatioF())));
        // Each button keeps a copy of its path rather than an index, which would point at another
        // file once an earlier one is removed.
        const std::filesystem::path path = attachments_[i].path;
        connect(remove, &QToolButton::clicked, this, [this, path] { remove_attachment(path); });
        row->addWidget(remove, 0, Qt::AlignTop);
        // With the old tiles gone, position i puts the tiles in list order ahead of the label, the
        // button and the stretch.
        tiles_row_->insertWidget(static_cast<int>(i), tile);
    }
}

// Sets the widgets from status_, sending_, the attachment members and the current input. It
// changes none of these members, so repeated calls are harmless.
void FeedbackHost::refresh() {
    const bool sent = status_ == Status::sent;
    success_->setVisible(sent);
    success_->setText(sent ? status_text_ : QString());
    form_->setVisible(!sent);
    failure_->setVisible(status_ == Status::failed);
    failure_->setText(status_ == Status::failed ? status_text_ : QString());
    const std::size_t chars = input_char_count();
    // An empty description shows no hint, so a fresh form does not open with an error; the hint
    // appears from the first character until the minimum is reached.
    hint_->setVisible(chars >= 1 && chars < fb::kMinDescriptionChars);
    attachment_error_label_->setVisible(attachment_error_.has_value());
    attachment_error_label_->setText(attachment_error_.value_or(QString()));

    // At the limit or while sending the button is dimmed and inert.
    const bool can_add = !sending_ && attachments_.size() < fb::kMaxAttachments;
    add_file_->setEnabled(can_add);
    add_file_opacity_->setOpacity(can_add ? 1.0 : 0.45);

    // After success the form, Cancel and Send give way to the message and OK.
    cancel_->setVisible(!sent);
    send_->setVisible(!sent);
    ok_->setVisible(sent);
    send_->setEnabled(can_send());
    send_->setText(sending_ ? QStringLiteral("      ") + qs(messages::feedback_sending())
                            : qs(messages::feedback_send()));
    send_progress_->setVisible(sending_);
}

}  // namespace orvane::app::feedback
