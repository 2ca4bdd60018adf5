#include "orvane/core/settings/layout_store.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>

#include "orvane/core/settings/app_data.hpp"
#include "orvane/core/settings/atomic_file.hpp"
#include "orvane/core/settings/pretty_json.hpp"
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::core {

namespace json = vfs::json;

namespace {

// Read as doubles: a value past the float range takes its default on its own, like any
// other value out of range, instead of failing the whole document.
struct LayoutFile {
    std::optional<std::array<double, 2>> size;
    std::optional<double> panel_splitter;
    std::optional<double> terminal_height;
};

bool json_read(json::Reader& r, LayoutFile& out) {
    static const auto table = json::Record<LayoutFile>("LayoutFile")
                                  .optional("size", &LayoutFile::size)
                                  .optional("panel_splitter", &LayoutFile::panel_splitter)
                                  .optional("terminal_height", &LayoutFile::terminal_height)
                                  .min_elements(0);
    return table.read(r, out);
}

// The nearest float; none for a value that is not finite as a float.
std::optional<float> as_float(const std::optional<double>& v) {
    if (!v || !std::isfinite(*v) || std::fabs(*v) >= 0x1.ffffffp127) return std::nullopt;
    return static_cast<float>(*v);
}

}  // namespace

std::expected<Layout, json::JsonError> parse_layout(std::string_view text) {
    if (!vfs_types::is_valid_utf8(text)) return std::unexpected(json::JsonError{"invalid UTF-8"});
    auto file = json::read_document<LayoutFile>(text);
    if (!file) return std::unexpected(file.error());

    Layout layout;
    if (file->size) {
        const auto width = as_float((*file->size)[0]), height = as_float((*file->size)[1]);
        if (width && height && *width >= 400 && *height >= 300) layout.size = {*width, *height};
    }
    if (const auto splitter = as_float(file->panel_splitter))
        layout.panel_splitter = std::clamp(*splitter, 0.2f, 0.8f);
    if (const auto height = as_float(file->terminal_height); height && *height > 0)
        layout.terminal_height = *height;
    return layout;
}

Layout load_layout(const std::optional<std::filesystem::path>& override_path) {
    auto text = read_store_text(layout_path(override_path));
    if (!text) return {};
    return parse_layout(*text).value_or(Layout{});
}

std::ostream& operator<<(std::ostream& os, const Layout& layout) {
    return os << layout.size.width << "x" << layout.size.height << " splitter "
              << layout.panel_splitter << " terminal " << layout.terminal_height;
}

std::string layout_text(const Layout& layout) {
    PrettyJsonWriter w;
    w.begin_object();
    w.key("size");
    // A null element would fail the whole file; a null size takes its default alone, as
    // the reader treats any size it cannot use.
    if (std::isfinite(layout.size.width) && std::isfinite(layout.size.height)) {
        w.begin_array();
        w.float32_value(layout.size.width);
        w.float32_value(layout.size.height);
        w.end_array();
    } else {
        w.null_value();
    }
    w.key("panel_splitter");
    w.float32_value(layout.panel_splitter);
    w.key("terminal_height");
    w.float32_value(layout.terminal_height);
    w.end_object();
    return w.take();
}

std::expected<void, vfs_types::IoError> save_layout(
    const Layout& layout, const std::optional<std::filesystem::path>& override_path) {
    return write_store_file(layout_path(override_path), layout_text(layout));
}

}  // namespace orvane::core
