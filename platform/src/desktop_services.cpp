#include "orvane/platform/desktop_services.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "orvane/platform/open_paths.hpp"

namespace orvane::platform {

namespace {

std::string lossy_utf8(const char* text) {
    if (!text) return {};
    gchar* valid = g_utf8_make_valid(text, -1);
    std::string out(valid);
    g_free(valid);
    return out;
}

// The Name key exactly as the file has it, made valid UTF-8, with its escapes resolved.
std::string raw_desktop_name(const char* file) {
    GKeyFile* keys = g_key_file_new();
    std::string name;
    if (g_key_file_load_from_file(keys, file, G_KEY_FILE_NONE, nullptr)) {
        if (gchar* raw = g_key_file_get_value(keys, G_KEY_FILE_DESKTOP_GROUP,
                                              G_KEY_FILE_DESKTOP_KEY_NAME, nullptr)) {
            // A valid copy goes through a scratch file, whose reader resolves "\s" and kin.
            const std::string valid = lossy_utf8(raw);
            g_free(raw);
            GKeyFile* scratch = g_key_file_new();
            g_key_file_set_value(scratch, "n", "n", valid.c_str());
            if (gchar* text = g_key_file_get_string(scratch, "n", "n", nullptr)) {
                name = text;
                g_free(text);
            }
            g_key_file_free(scratch);
        }
    }
    g_key_file_free(keys);
    return name;
}

std::string display_name(GAppInfo* info) {
    if (!G_IS_DESKTOP_APP_INFO(info)) {
        for (const char* name : {g_app_info_get_display_name(info), g_app_info_get_name(info)})
            if (name && *name) return lossy_utf8(name);
        return "Application";
    }
    // GIO answers "Unnamed" for a Name that is missing or not UTF-8, so its names count only
    // while the file has a readable one.
    GDesktopAppInfo* desktop = G_DESKTOP_APP_INFO(info);
    for (const char* key : {"X-GNOME-FullName", G_KEY_FILE_DESKTOP_KEY_NAME}) {
        gchar* text = g_desktop_app_info_get_locale_string(desktop, key);
        const bool readable = text && *text;
        g_free(text);
        if (readable) {
            const char* name = g_app_info_get_display_name(info);
            if (name && *name) return lossy_utf8(name);
        }
    }
    const char* file = g_desktop_app_info_get_filename(desktop);
    if (!file) return "Application";
    if (std::string name = raw_desktop_name(file); !name.empty()) return name;
    if (const std::string stem = std::filesystem::path(file).stem().string(); !stem.empty())
        return lossy_utf8(stem.c_str());
    return "Application";
}

// The content type GIO reads from the file, else the one its name suggests.
std::string content_type_of(const std::filesystem::path& file) {
    GFile* g_file = g_file_new_for_path(file.c_str());
    GFileInfo* info = g_file_query_info(g_file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                        G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
    std::string type;
    if (info) {
        if (const char* t = g_file_info_get_content_type(info)) type = t;
        g_object_unref(info);
    }
    g_object_unref(g_file);
    if (type.empty()) {
        gchar* guessed = g_content_type_guess(file.filename().c_str(), nullptr, 0, nullptr);
        if (guessed) type = guessed;
        g_free(guessed);
    }
    return type;
}

}  // namespace

std::vector<OpenWithApp> gio_open_with_applications(const std::filesystem::path& file) {
    const std::string type = content_type_of(file);
    if (type.empty()) return {};
    std::vector<OpenWithApp> apps;
    GList* all = g_app_info_get_all_for_type(type.c_str());
    for (GList* node = all; node && apps.size() < kOpenWithLimit; node = node->next) {
        auto* info = static_cast<GAppInfo*>(node->data);
        OpenWithApp app;
        app.name = display_name(info);
        if (G_IS_DESKTOP_APP_INFO(info))
            if (const char* path = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info)))
                app.path = path;
        if (GIcon* icon = g_app_info_get_icon(info); icon && G_IS_THEMED_ICON(icon))
            if (const gchar* const* names = g_themed_icon_get_names(G_THEMED_ICON(icon));
                names && names[0])
                app.icon_name = names[0];
        if (!app.path.empty()) apps.push_back(std::move(app));
    }
    g_list_free_full(all, g_object_unref);
    return apps;
}

void gio_open_with_app(const std::filesystem::path& file, const std::filesystem::path& app) {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(app.c_str());
    if (!info) return;
    GFile* g_file = g_file_new_for_path(file.c_str());
    GList files{g_file, nullptr, nullptr};
    GError* error = nullptr;
    if (!g_app_info_launch(G_APP_INFO(info), &files, nullptr, &error) && error)
        g_error_free(error);
    g_object_unref(g_file);
    g_object_unref(info);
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
