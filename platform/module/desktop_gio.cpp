// GLib and GIO behind the C entries of src/gio_entries.hpp, built as a module of its own that
// the platform code opens on the first call needing them (see src/gio_module.cpp).

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "gio_entries.hpp"

namespace {

// A malloc copy of a GLib string, which is freed.
char* take(gchar* text) {
    if (!text) return nullptr;
    // The second copy lets the receiver release the text with plain free(), without knowing GLib's
    // allocator.
    char* copy = strdup(text);
    g_free(text);
    return copy;
}

// Null gives an empty string, since std::string cannot be built from a null pointer. The -1 makes
// GLib read up to the terminating zero; ill-formed bytes are replaced, not refused.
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
    // A file that cannot be loaded leaves the name empty, which sends display_name on to the
    // file's stem.
    if (g_key_file_load_from_file(keys, file, G_KEY_FILE_NONE, nullptr)) {
        // The raw value is fetched because g_key_file_get_string fails on a value that is not
        // UTF-8, and such a value is to be repaired here.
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

// Falls back step by step and never gives an empty string: GIO's own name, the repaired Name key,
// the file's stem, then "Application". So "/x/foo.desktop" without any usable name is shown as
// "foo".
std::string display_name(GAppInfo* info) {
    if (!G_IS_DESKTOP_APP_INFO(info)) {
        for (const char* name : {g_app_info_get_display_name(info), g_app_info_get_name(info)})
            if (name && *name) return lossy_utf8(name);
        return "Application";
    }
    // GIO answers "Unnamed" for a Name that is missing or not UTF-8, so its names count only
    // while the file has a readable one.
    GDesktopAppInfo* desktop = G_DESKTOP_APP_INFO(info);
    // The loop only tests whether either key has readable text; the value itself is thrown away
    // and the name still comes from GIO.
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
    // Reached when the file cannot be queried or has no type. The guess gets no content bytes, so
    // only the last path component decides, and the file need not exist.
    if (type.empty()) {
        gchar* guessed = g_content_type_guess(file.filename().c_str(), nullptr, 0, nullptr);
        if (guessed) type = guessed;
        g_free(guessed);
    }
    return type;
}

char* filename_to_uri(const char* path) {
    return take(g_filename_to_uri(path, nullptr, nullptr));
}

// Both results become malloc copies, and *host is written on failure as well, so the caller can
// free both in every case. GLib's error serves no purpose beyond being freed.
char* filename_from_uri(const char* uri, char** host) {
    gchar* g_host = nullptr;
    GError* error = nullptr;
    char* path = take(g_filename_from_uri(uri, &g_host, &error));
    if (error != nullptr) g_error_free(error);
    *host = take(g_host);
    return path;
}

char* utf8_make_valid(const char* bytes, std::size_t size) {
    return take(g_utf8_make_valid(bytes, static_cast<gssize>(size)));
}

// The launch's outcome; a failure is dropped.
void launch_finished(GObject*, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    // The finish call collects the result of the async launch; it sets an error only when it
    // returns false, and that error is owned here.
    if (!g_app_info_launch_default_for_uri_finish(result, &error) && error) g_error_free(error);
}

// Returns before the launch is done. GIO delivers launch_finished through the main context of the
// calling thread, so the callback needs that context to be running.
void launch_default_for_uri(const char* uri) {
    g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, launch_finished, nullptr);
}

// The limit counts applications handed to add, not list nodes. With limit 2 and a first node that
// has no .desktop file, the second and third nodes are added and the loop stops.
void applications_for_file(const char* file, std::size_t limit,
                           void (*add)(void*, const char*, const char*, const char*),
                           void* context) {
    const std::string type = content_type_of(file);
    if (type.empty()) return;
    GList* all = g_app_info_get_all_for_type(type.c_str());
    std::size_t added = 0;
    for (GList* node = all; node && added < limit; node = node->next) {
        auto* info = static_cast<GAppInfo*>(node->data);
        const char* path = G_IS_DESKTOP_APP_INFO(info)
                               ? g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info))
                               : nullptr;
        // An application without a .desktop path is left out, because launch_app_with_file can
        // start an application only from such a path.
        if (!path || !*path) continue;
        const char* icon_name = "";
        if (GIcon* icon = g_app_info_get_icon(info); icon && G_IS_THEMED_ICON(icon))
            if (const gchar* const* names = g_themed_icon_get_names(G_THEMED_ICON(icon));
                names && names[0])
                icon_name = names[0];
        // The name is a temporary, and the path and icon name belong to info, which is released
        // after the loop. The callback must therefore copy all three texts before it returns.
        add(context, display_name(info).c_str(), path, icon_name);
        ++added;
    }
    // Frees the list and drops the reference held on each application, including those skipped or
    // beyond the limit.
    g_list_free_full(all, g_object_unref);
}

void launch_app_with_file(const char* file, const char* desktop_file) {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(desktop_file);
    if (!info) return;
    GFile* g_file = g_file_new_for_path(file);
    // A one-node list on the stack is enough, as g_app_info_launch only borrows the list. It must
    // not be passed to g_list_free; the GFile in it is released separately below.
    GList files{g_file, nullptr, nullptr};
    GError* error = nullptr;
    if (!g_app_info_launch(G_APP_INFO(info), &files, nullptr, &error) && error) g_error_free(error);
    g_object_unref(g_file);
    g_object_unref(info);
}

char* trash(const char* path) {
    GFile* file = g_file_new_for_path(path);
    GError* error = nullptr;
    const gboolean ok = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (ok) return nullptr;
    // Null means success to the caller, so a failure needs a text even when GIO gives none. The
    // message is copied before the error that owns it is cleared.
    char* message = strdup(error && error->message ? error->message : "unknown error");
    g_clear_error(&error);
    return message;
}

// The initialisers are positional, so their order must follow the members of Entries. Swapping
// entries with equal signatures would still compile.
constexpr orvane::platform::gio::Entries kEntries{
    filename_to_uri,       filename_from_uri,    utf8_make_valid, launch_default_for_uri,
    applications_for_file, launch_app_with_file, trash,
};

}  // namespace

// C linkage keeps the symbol unmangled, so it can be looked up by the exact text of
// kEntriesSymbol; the two names must change together.
extern "C" __attribute__((visibility("default"))) const orvane::platform::gio::Entries*
orvane_desktop_gio_entries() {
    return &kEntries;
}
