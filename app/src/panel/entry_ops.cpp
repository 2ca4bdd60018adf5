/*
 * Turns a panel side and row into the entries they stand for, then acts on those entries through
 * the clipboard or the desktop services. The state's drag_paths picks the entries, and actions on
 * a single file use only the first one's host path. The desktop services live in a holder object
 * under the root view, made at first need or put there by set_desktop. Work handed to the job
 * executor takes its own shared reference to them, so it does not depend on the holder staying as
 * it was.
 */
#include "orvane/app/panel/entry_ops.hpp"

#include <QClipboard>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>

#include "orvane/app/panel/desktop_bridge.hpp"
#include "orvane/app/panel/job_executor.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/i18n/messages.hpp"

namespace orvane::app::panel::entry_ops {

namespace {

namespace cmd = core::app::cmd;

// Holds the root view's desktop, as a child of the root view so that it goes with it.
class DesktopHolder final : public QObject {
  public:
    DesktopHolder(QObject* parent, std::shared_ptr<platform::DesktopServices> desktop)
        : QObject(parent), desktop(std::move(desktop)) {
        // holder_of finds the holder by this name, so the two strings must stay equal. If they
        // differed, each lookup would miss and add another holder.
        setObjectName(QStringLiteral("entry-ops-desktop"));
    }
    std::shared_ptr<platform::DesktopServices> desktop;
};

// Gives null until shared_desktop or set_desktop has made a holder.
DesktopHolder* holder_of(Orvane& root) {
    return root.findChild<DesktopHolder*>(QStringLiteral("entry-ops-desktop"),
                                          Qt::FindDirectChildrenOnly);
}

// A desktop set beforehand wins, and then the session bus is not touched here. Otherwise the real
// one is built once and kept for later calls.
std::shared_ptr<platform::DesktopServices> shared_desktop(Orvane& root) {
    if (DesktopHolder* holder = holder_of(root)) return holder->desktop;
    auto desktop = desktop_bridge(QDBusConnection::sessionBus(), platform::gio_opener());
    // The root view owns the holder as its QObject parent, so nothing here deletes it.
    new DesktopHolder(&root, desktop);
    return desktop;
}

std::vector<vfs::VPath> affected_paths(Orvane& root, bool side, std::size_t row) {
    const core::app::AppState* state = root.state().state();
    return state ? state->drag_paths(side, row) : std::vector<vfs::VPath>{};
}

// The first affected entry's host path, when it has one.
std::optional<std::filesystem::path> first_host_path(Orvane& root, bool side, std::size_t row) {
    const auto entries = affected_host_entries(root, side, row);
    // Only the front entry counts. An empty host path there means none, even if later entries have
    // one.
    if (entries.empty() || entries.front().host_path.empty()) return std::nullopt;
    return std::filesystem::path(entries.front().host_path);
}

void put_text(const std::string& text) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

// Puts a newline between lines and none after the last: "a" and "b" give "a\nb".
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

}  // namespace

void activate_side(Orvane& root, bool side) {
    if (root.state().active_side() != side) root.dispatch(cmd::ActivatePanel{side});
}

std::vector<core::app::DragHostEntry> affected_host_entries(Orvane& root, bool side,
                                                            std::size_t row) {
    const core::app::AppState* state = root.state().state();
    if (!state) return {};
    const auto paths = state->drag_paths(side, row);
    return state->drag_host_entries(side, paths);
}

void copy_names(Orvane& root, bool side, std::size_t row) {
    std::vector<std::string> names;
    // A path without a file name is skipped. If no name is left, the clipboard keeps what it had.
    for (const auto& path : affected_paths(root, side, row))
        if (const auto name = path.file_name()) names.emplace_back(*name);
    if (!names.empty()) put_text(joined(names));
}

void copy_path_to_clipboard(Orvane& root, bool side, std::size_t row) {
    std::vector<std::string> paths;
    for (const auto& entry : affected_host_entries(root, side, row))
        paths.push_back(entry.host_path);
    // Host paths come first. With none, the row's own display path is copied instead, for that one
    // row only.
    if (!paths.empty()) return put_text(joined(paths));
    const core::app::AppState* state = root.state().state();
    if (!state) return;
    if (const auto info = state->entry_info(side, row)) put_text(info->host.display_path);
}

void copy_files_to_clipboard(Orvane& root, bool side, std::size_t row) {
    activate_side(root, side);
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : affected_host_entries(root, side, row))
        paths.emplace_back(entry.host_path);
    if (paths.empty()) return;
    const platform::FilesClipboard payload = platform::files_clipboard_payload(paths);
    // Leaving before the clipboard is touched keeps its old content when there is no URI to offer.
    if (payload.uri_list.empty()) return;
    // The clipboard takes ownership of the data in setMimeData, so it is neither deleted nor kept
    // here. It offers the same files in three forms, and the pasting program picks the one it
    // knows.
    auto* data = new QMimeData;
    data->setData(QStringLiteral("text/uri-list"), QByteArray::fromStdString(payload.uri_list));
    data->setData(QStringLiteral("x-special/gnome-copied-files"),
                  QByteArray::fromStdString(payload.gnome_copied_files));
    data->setText(QString::fromStdString(payload.plain_text));
    QGuiApplication::clipboard()->setMimeData(data);
}

void finder_get_info(Orvane& root, bool side, std::size_t row) {
    const auto path = first_host_path(root, side, row);
    if (!path) return;
    // Without a file manager no window comes: the panel's status line says why.
    desktop_of(root).show_properties(*path, [root = QPointer<Orvane>(&root), side] {
        // The callback may run after the root view is gone; the QPointer is null then.
        if (!root) return;
        core::app::AppState* state = root->state().state();
        if (!state) return;
        state->set_panel_status(side, i18n::messages::error_no_file_manager_properties());
        root->request_sync();
    });
}

void reveal_in_finder(Orvane& root, bool side, std::size_t row) {
    if (const auto path = first_host_path(root, side, row)) desktop_of(root).reveal(*path);
}

void open_with_app(Orvane& root, bool side, std::size_t row, std::string app_path) {
    const auto path = first_host_path(root, side, row);
    if (!path) return;
    // The job holds copies of the path and of the shared desktop, so both outlive this call and a
    // set_desktop made meanwhile.
    qt_job_executor()->run_blocking([desktop = shared_desktop(root), file = *path,
                                     app = std::move(app_path)] {
        desktop->open_with_app(file, app);
    });
}

void open_with_apps(Orvane& root, bool side, std::size_t row, QPointer<QObject> receiver,
                    std::function<void(std::vector<platform::OpenWithApp>)> done) {
    const auto path = first_host_path(root, side, row);
    // Without a host path the callback runs at once, before this function returns; otherwise it
    // runs later, from the post below.
    if (!path) return done({});
    auto executor = qt_job_executor();
    executor->run_blocking([executor, desktop = shared_desktop(root), file = *path, receiver,
                            done = std::move(done)]() mutable {
        auto apps = desktop->open_with_applications(file);
        // The result goes back through the receiver's post instead of being handed over inside the
        // job. The executor is captured by the job for this step.
        executor->post(receiver, [done = std::move(done), apps = std::move(apps)]() mutable {
            done(std::move(apps));
        });
    });
}

// The holder keeps the object alive after the temporary pointer is gone. The reference must not be
// kept across set_desktop, which may release that object.
platform::DesktopServices& desktop_of(Orvane& root) {
    return *shared_desktop(root);
}

void set_desktop(Orvane& root, std::shared_ptr<platform::DesktopServices> desktop) {
    if (DesktopHolder* holder = holder_of(root))
        holder->desktop = std::move(desktop);
    else
        new DesktopHolder(&root, std::move(desktop));
}

}  // namespace orvane::app::panel::entry_ops
