#include "orvane/platform/open_paths.hpp"

#include <gio/gio.h>

namespace orvane::platform {

namespace {

class GioOpener final : public Opener {
  public:
    void open_paths(const std::filesystem::path& path) override {
        const std::optional<std::string> uri = file_uri_for_path(path);
        if (!uri) return;
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(uri->c_str(), nullptr, &error) && error)
            g_error_free(error);
    }
    void open_url(const std::string& url) override {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error) && error)
            g_error_free(error);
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
