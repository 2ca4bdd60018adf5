#include "orvane/platform/open_paths.hpp"

#include <gio/gio.h>

namespace orvane::platform {

namespace {

// The launch's outcome; a failure is dropped.
void launch_finished(GObject*, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri_finish(result, &error) && error) g_error_free(error);
}

void launch_uri(const std::string& uri) {
    g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, launch_finished,
                                            nullptr);
}

class GioOpener final : public Opener {
  public:
    void open_paths(const std::filesystem::path& path) override {
        if (const std::optional<std::string> uri = file_uri_for_path(path)) launch_uri(*uri);
    }
    void open_with_default_app(const std::string& uri) override {
        if (!uri.empty()) launch_uri(uri);
    }
};

}  // namespace

std::shared_ptr<Opener> gio_opener() {
    return std::make_shared<GioOpener>();
}

std::optional<std::string> file_uri_for_path(const std::filesystem::path& path) {
    if (!path.is_absolute()) return std::nullopt;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return std::nullopt;
    std::string text(uri);
    g_free(uri);
    return text;
}

}  // namespace orvane::platform
