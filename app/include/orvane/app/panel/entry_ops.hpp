#pragma once

// The root view's operations that hand a panel's entries to the desktop or the clipboard:
// names, paths or the files themselves to the clipboard, the properties window, reveal in
// the file manager, and open-with. They act on the entries a row stands for: the selection
// when it holds the row, else the row's own entry, never the parent row. The operations
// that take one entry use the first, also when several are selected.
//
// UI thread. The application lookup and the launch run on the blocking pool; the list comes
// back on the UI thread while its receiver lives. Failures are dropped without a message.

#include <QObject>
#include <QPointer>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orvane/core/app/queries.hpp"
#include "orvane/platform/desktop_services.hpp"

namespace orvane::app {
class Orvane;
}

namespace orvane::app::panel::entry_ops {

// Makes the side active when it is not.
void activate_side(Orvane& root, bool side);

std::vector<core::app::DragHostEntry> affected_host_entries(Orvane& root, bool side,
                                                            std::size_t row);

// The names, one a line; nothing when there are none.
void copy_names(Orvane& root, bool side, std::size_t row);
// The host paths, one a line; without any, the row's path as the panel shows it.
void copy_path_to_clipboard(Orvane& root, bool side, std::size_t row);
// Makes the side active, then puts the host entries on the clipboard as files.
void copy_files_to_clipboard(Orvane& root, bool side, std::size_t row);

// The file manager's properties window for the first entry; when no file manager answers,
// the side's status line says so.
void finder_get_info(Orvane& root, bool side, std::size_t row);
void reveal_in_finder(Orvane& root, bool side, std::size_t row);
void open_with_app(Orvane& root, bool side, std::size_t row, std::string app_path);

// The applications for the first entry, delivered to `done` on the UI thread while the
// receiver lives; an empty list when that entry has no host path.
void open_with_apps(Orvane& root, bool side, std::size_t row, QPointer<QObject> receiver,
                    std::function<void(std::vector<platform::OpenWithApp>)> done);

// The desktop the operations reach: the one set for the root view, else the real one.
platform::DesktopServices& desktop_of(Orvane& root);
// Sets the root view's desktop (tests put a recording one here).
void set_desktop(Orvane& root, std::shared_ptr<platform::DesktopServices> desktop);

}  // namespace orvane::app::panel::entry_ops
