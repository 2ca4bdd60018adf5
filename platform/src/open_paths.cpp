#include "orvane/platform/open_paths.hpp"

#include <cstdlib>

#include "gio_entries.hpp"

namespace orvane::platform {

namespace {

void launch_uri(const std::string& uri) {
    if (const gio::Entries* gio = gio::entries()) gio->launch_default_for_uri(uri.c_str());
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
    const gio::Entries* gio = gio::entries();
    if (!gio) return std::nullopt;
    char* uri = gio->filename_to_uri(path.c_str());
    if (!uri) return std::nullopt;
    std::string text(uri);
    std::free(uri);
    return text;
}

}  // namespace orvane::platform
