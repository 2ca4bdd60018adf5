/*
 * Turns the GIO module's C entries into C++ calls for listing and launching applications, and
 * builds the clipboard texts for copied files without that module. When the module is missing, the
 * list is empty and a launch does nothing.
 */
#include "orvane/platform/desktop_services.hpp"

#include "gio_entries.hpp"
#include "orvane/platform/open_paths.hpp"

namespace orvane::platform {

std::vector<OpenWithApp> gio_open_with_applications(const std::filesystem::path& file) {
    const gio::Entries* gio = gio::entries();
    if (!gio) return {};
    std::vector<OpenWithApp> apps;
    // A lambda without captures converts to the plain function pointer the entry takes, so the
    // vector travels through context.
    gio->applications_for_file(
        file.c_str(), kOpenWithLimit,
        [](void* context, const char* name, const char* path, const char* icon_name) {
            static_cast<std::vector<OpenWithApp>*>(context)->push_back({name, path, icon_name});
        },
        &apps);
    return apps;
}

void gio_open_with_app(const std::filesystem::path& file, const std::filesystem::path& app) {
    if (const gio::Entries* gio = gio::entries())
        gio->launch_app_with_file(file.c_str(), app.c_str());
}

FilesClipboard files_clipboard_payload(const std::vector<std::filesystem::path>& paths) {
    FilesClipboard payload;
    payload.gnome_copied_files = "copy";
    bool first = true;
    for (const auto& path : paths) {
        const std::optional<std::string> uri = file_uri_for_path(path);
        if (!uri) continue;
        payload.uri_list += *uri + "\r\n";
        payload.gnome_copied_files += "\n" + *uri;
        if (!first) payload.plain_text += "\n";
        payload.plain_text += path.string();
        first = false;
    }
    return payload;
}

}  // namespace orvane::platform
