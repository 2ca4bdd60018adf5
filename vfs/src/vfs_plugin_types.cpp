/*
 * Decides whether a file name ends in an extension that a protocol declares, folding ASCII case on
 * both sides so that the locale plays no part.
 */
#include "orvane/vfs/vfs_plugin_types.hpp"

#include "orvane/vfs/text.hpp"

namespace orvane::vfs {

namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

bool ProtocolDecl::matches_file_name(std::string_view file_name) const {
    if (file_extensions.empty()) return false;
    const std::string name = ascii_lower(file_name);
    for (const auto& raw : file_extensions) {
        std::string_view ext = trim_white_space(raw);
        while (!ext.empty() && ext.front() == '.')
            ext.remove_prefix(1);
        // An entry of dots alone would become the suffix "." and match names that end in a dot.
        if (ext.empty()) continue;
        // The entry " .Zip" becomes ".zip", which matches "A.ZIP" but not "azip".
        const std::string suffix = "." + ascii_lower(ext);
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return true;
    }
    return false;
}

}  // namespace orvane::vfs
