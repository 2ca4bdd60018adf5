// The plug-in locations section: the user's plug-in folder (read-only), one row per extra
// location with browse and delete, and "Add". A row commits when it loses the focus; a
// delete or a browse result commits too. The list is kept as typed; the root view stores
// its normalised form and scans the plug-ins again.

#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <system_error>

#include "orvane/app/icon_renderer.hpp"
#include "orvane/app/kit/controls.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/core/settings/plugin_paths.hpp"
#include "orvane/core/text.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/vfs_types/utf8.hpp"
#include "settings_parts.hpp"

namespace orvane::app::settings {

namespace messages = i18n::messages;
namespace fs = std::filesystem;

namespace {

// Bytes that are not valid UTF-8 are replaced, so for such a path the text does not lead back to
// the same path.
QString path_text(const fs::path& path) {
    return qs(vfs_types::utf8_lossy(path.native()));
}

// An empty id leaves the object name unset; the row buttons use that, as number_source_rows()
// names them. The parent must not be null, because its pixel ratio is read for the icon.
QToolButton* icon_button(const QString& id, const char* icon, QWidget* parent) {
    auto* button = new QToolButton(parent);
    if (!id.isEmpty()) button->setObjectName(id);
    button->setAutoRaise(true);
    button->setIcon(QIcon(assets::icon_renderer().render(
        icon, theme::current_theme().qcolor("foreground"), QSize(14, 14), parent->devicePixelRatioF())));
    // A click takes the focus, so the row being edited commits first.
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

// Directories are chosen as well as files: the dialog's own accept refuses them in the
// file mode, so the choice of a folder is taken here.
class SourceDialog final : public QFileDialog {
  public:
    using QFileDialog::QFileDialog;

    void accept() override {
        const QStringList chosen = selectedFiles();
        if (chosen.size() == 1 && QFileInfo(chosen.front()).isDir()) {
            // Calling QDialog::accept() directly passes over the file dialog's own check and
            // closes with the folder selected. Anything else goes through that check below.
            QDialog::accept();
            return;
        }
        QFileDialog::accept();
    }
};

// Works asynchronously: the call returns while the dialog is still open, and the result arrives
// later through done, with nullopt when the user cancels.
class DialogSourceChooser final : public SourceChooser {
  public:
    void choose_plugin_source(QWidget* parent, std::optional<fs::path> start,
                              std::function<void(std::optional<fs::path>)> done) override {
        auto* dialog = new SourceDialog(parent, QStringLiteral("Choose plugin source"));
        dialog->setObjectName(QStringLiteral("plugin-source-chooser"));
        // The accept() override relies on Qt's own dialog. In a native one, the platform would
        // decide whether a folder can be chosen in file mode.
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setFileMode(QFileDialog::ExistingFile);
        // Nobody keeps the dialog's pointer, so it frees itself after closing. Qt defers that
        // deletion to the event loop, which lets the finished handler still read the selection.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        if (start) dialog->setDirectory(path_text(*start));
        // The finished signal comes for accepting and for cancelling alike, so the caller gets an
        // answer in both cases.
        QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done](int result) {
            const QStringList chosen = dialog->selectedFiles();
            if (result != QDialog::Accepted || chosen.isEmpty()) {
                done(std::nullopt);
                return;
            }
            done(fs::path(chosen.front().toStdString()));
        });
        dialog->open();
    }
};

}  // namespace

// Finds the folder in which the browse dialog starts. "/p/a.wasm" gives "/p" even if no such file
// exists, since the extension is tested first; another existing file gives its folder too. Any
// other location is returned as it is, and blank text gives nullopt, which leaves the start folder
// to the dialog.
std::optional<fs::path> plugin_source_start(std::string_view text) {
    const std::string_view trimmed = core::text::trim_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    fs::path location = core::expand_plugin_path(trimmed);
    // With an error code the file test does not throw; a missing or unreadable location just
    // counts as not being a regular file.
    std::error_code error;
    if (location.extension() == ".wasm" || fs::is_regular_file(location, error))
        return location.parent_path();
    return location;
}

std::shared_ptr<SourceChooser> dialog_source_chooser() {
    return std::make_shared<DialogSourceChooser>();
}

// Builds the fixed parts of the section once. The box for the rows starts empty and is filled from
// the path list by rebuild_inputs(), and the texts are set by the refresher added at the end.
void SettingsHost::build_sources() {
    auto* section = new kit::Collapsible(QStringLiteral("plugin-sources"));
    sources_ = section;
    section->on_header_pressed = [this] { toggle_section("plugin-sources"); };
    auto* header = new QHBoxLayout(section->header());
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(8);
    QLabel* title = small_label(section->header(), 0.875);
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    header->addWidget(title, 1);
    auto* chevron = new QLabel(section->header());
    header->addWidget(chevron);

    auto* body = new QVBoxLayout(section->body());
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(6);
    auto* user_dir = new kit::LineInput(section->body());
    user_dir->setObjectName(QStringLiteral("plugin-user-dir"));
    user_dir->setEnabled(false);
    // The field stays blank when no user folder can be determined.
    if (auto dir = core::user_plugins_dir()) user_dir->setText(path_text(*dir));
    user_dir_input_ = user_dir;
    body->addWidget(user_dir);
    source_rows_box_ = new QWidget(section->body());
    auto* rows = new QVBoxLayout(source_rows_box_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    body->addWidget(source_rows_box_);
    auto* add = new QPushButton(section->body());
    add->setObjectName(QStringLiteral("plugin-source-add"));
    connect(add, &QPushButton::clicked, this, [this] { add_source(); });
    body->addWidget(add, 0, Qt::AlignLeft);

    // The arrow is chosen here from the section's state, so after a toggle it changes only once
    // this runs following refresh_sources(). The rows are read from the member at each run because
    // they come and go.
    text_refreshers_.push_back([this, title, chevron, add, section] {
        title->setText(qs(messages::settings_plugins_sources_group()));
        chevron->setPixmap(assets::icon_renderer().render(
            section->is_open() ? "down.svg" : "forward.svg",
            theme::current_theme().qcolor("muted.foreground"), QSize(14, 14), devicePixelRatioF()));
        add->setText(qs(messages::settings_plugins_sources_add()));
        for (const auto& row : source_rows_) {
            row->browse->setToolTip(qs(messages::settings_plugins_sources_browse()));
            row->remove->setToolTip(qs(messages::settings_plugins_sources_delete()));
        }
    });
}

void SettingsHost::refresh_sources() {
    // The cast holds because build_sources() stores a Collapsible here, so it must have run
    // before. The set of expanded sections decides the state, not the widget.
    static_cast<kit::Collapsible*>(sources_)->set_open(expanded_sections_.contains("plugin-sources"));
}

// Replaces all rows with new ones made from the path list. Text that was typed but not yet
// committed is lost.
void SettingsHost::rebuild_inputs() {
    for (const auto& row : source_rows_) {
        // Cleared before the row goes: losing the focus during removal would otherwise call
        // commit_inputs(), which rewrites the path list from rows that are being taken down.
        row->input->on_blurred = nullptr;
        kit::discard(row->row);
    }
    source_rows_.clear();
    for (const std::string& path : plugin_paths_)
        append_source_row(path);
}

// Adds only the widgets. The caller keeps the matching entry in the path list, because deleting
// and browsing use one index for both lists.
void SettingsHost::append_source_row(const std::string& text) {
    auto row = std::make_unique<SourceRow>();
    row->row = new QWidget(source_rows_box_);
    auto* line = new QHBoxLayout(row->row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    row->input = new kit::LineInput(row->row);
    row->input->setText(qs(vfs_types::utf8_lossy(text)));
    // Leaving one row commits the text of all rows, not just its own.
    row->input->on_blurred = [this] { commit_inputs(); };
    line->addWidget(row->input, 1);
    row->actions = new QWidget(row->row);
    auto* buttons = new QHBoxLayout(row->actions);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(2);
    row->browse = icon_button({}, "folder-outline.svg", row->actions);
    row->remove = icon_button({}, "close.svg", row->actions);
    buttons->addWidget(row->browse);
    buttons->addWidget(row->remove);
    line->addWidget(row->actions);
    // The row's index is looked up at the click: rows move up after a delete.
    QPointer<QWidget> input = row->input;
    connect(row->browse, &QToolButton::clicked, this, [this, input] {
        for (std::size_t j = 0; j < source_rows_.size(); ++j)
            if (source_rows_[j]->input == input) return browse(j);
    });
    connect(row->remove, &QToolButton::clicked, this, [this, input] {
        for (std::size_t j = 0; j < source_rows_.size(); ++j)
            if (source_rows_[j]->input == input) return delete_source(j);
    });
    source_rows_box_->layout()->addWidget(row->row);
    // The row is moved away here, so everything that reads it through the local pointer has to
    // come first. The numbering must follow, as it covers only rows already in the list.
    source_rows_.push_back(std::move(row));
    number_source_rows();
}

// The names follow the position and not the row: after the first of three rows is deleted, the
// former "plugin-source-1" is "plugin-source-0".
void SettingsHost::number_source_rows() {
    for (std::size_t i = 0; i < source_rows_.size(); ++i) {
        const SourceRow& row = *source_rows_[i];
        row.row->setObjectName(QStringLiteral("plugin-source-%1").arg(i));
        row.input->setObjectName(QStringLiteral("plugin-source-input-%1").arg(i));
        row.actions->setObjectName(QStringLiteral("plugin-source-actions-%1").arg(i));
        row.browse->setObjectName(QStringLiteral("plugin-source-browse-%1").arg(i));
        row.remove->setObjectName(QStringLiteral("plugin-source-delete-%1").arg(i));
    }
}

// Rebuilds the whole path list from the inputs in row order, which also brings entry and row back
// to the same index. Empty rows keep an empty entry.
void SettingsHost::commit_inputs() {
    plugin_paths_.clear();
    for (const auto& row : source_rows_)
        plugin_paths_.push_back(row->input->text().toStdString());
    refresh_plugin_sources();
}

void SettingsHost::add_source() {
    // Saved with the row's first commit; an empty entry would be dropped anyway.
    plugin_paths_.emplace_back();
    append_source_row({});
    refresh();
}

void SettingsHost::delete_source(std::size_t row) {
    // The other rows keep their inputs (and what is typed in them); the later ones move up.
    if (row < plugin_paths_.size()) {
        plugin_paths_.erase(plugin_paths_.begin() + std::ptrdiff_t(row));
        // As in rebuild_inputs(), the callback goes first, so that removing a focused input does
        // not start a commit halfway through the deletion.
        source_rows_[row]->input->on_blurred = nullptr;
        kit::discard(source_rows_[row]->row);
        source_rows_.erase(source_rows_.begin() + std::ptrdiff_t(row));
        number_source_rows();
    }
    refresh_plugin_sources();
}

void SettingsHost::browse(std::size_t row) {
    if (row >= source_rows_.size()) return;
    kit::LineInput* input = source_rows_[row]->input;
    // The start folder comes from the text now in the input, whether or not it has been committed.
    const std::optional<fs::path> start = plugin_source_start(input->text().toStdString());
    // The dialog stays open after this function returns, and the host or the row may be gone by
    // the time it closes. Both pointers turn null in that case, where plain ones would dangle.
    QPointer<SettingsHost> self(this);
    QPointer<QWidget> held(input);
    chooser_->choose_plugin_source(this, start, [self, held](std::optional<fs::path> chosen) {
        // A cancelled dialog ends here, with the list unchanged and nothing sent to the root view.
        if (!self || !chosen) return;
        self->set_source_from_picker(held, *chosen);
    });
}

void SettingsHost::set_source_from_picker(const QPointer<QWidget>& input, const fs::path& path) {
    // The result belongs to the row that still holds the input the browse began from; when
    // that row was deleted meanwhile, no other row takes it.
    for (std::size_t i = 0; input && i < source_rows_.size(); ++i) {
        if (source_rows_[i]->input != input) continue;
        const QString text = path_text(path);
        // Entry and input receive the same text, so a later commit_inputs() reads back exactly
        // what is stored here.
        plugin_paths_[i] = text.toStdString();
        source_rows_[i]->input->setText(text);
        break;
    }
    refresh_plugin_sources();
}

// The common last step of a commit, a delete and a browse result: it always hands over the
// complete list, so the callers must have updated it before.
void SettingsHost::refresh_plugin_sources() {
    if (root_) root_->set_plugin_paths(plugin_paths_);
    request_refresh();
}

}  // namespace orvane::app::settings
