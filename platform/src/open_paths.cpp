#include "orvane/platform/open_paths.hpp"

#include <string_view>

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
    // Written here rather than asked of GIO: the window asks for URIs (reveal, properties,
    // the clipboard) and must not open a module from disk for it. The bytes kept as they
    // are match GIO's conversion (the tests compare the two for every byte).
    if (!path.is_absolute()) return std::nullopt;
    const auto kept = [](unsigned char c) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            return true;
        return std::string_view("!$&'()*+,-./:=@_~").find(static_cast<char>(c)) !=
               std::string_view::npos;
    };
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char* p = path.c_str(); *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (kept(c)) {
            uri.push_back(static_cast<char>(c));
        } else {
            uri.push_back('%');
            uri.push_back(kHex[c >> 4]);
            uri.push_back(kHex[c & 15]);
        }
    }
    return uri;
}

}  // namespace orvane::platform
