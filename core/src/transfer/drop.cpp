/*
 * Converts host paths to virtual paths in the order given, all or nothing: the first one refused
 * ends the call with its error.
 */
#include "orvane/core/transfer/drop.hpp"

namespace orvane::core::transfer {

vfs::FsExpected<std::vector<vfs::VPath>> external_paths_to_vpaths(
    std::span<const std::filesystem::path> paths) {
    std::vector<vfs::VPath> out;
    out.reserve(paths.size());
    for (const std::filesystem::path& path : paths) {
        auto converted = vfs::VPath::from_host_path(path);
        if (!converted) return std::unexpected(std::move(converted).error());
        out.push_back(std::move(*converted));
    }
    return out;
}

}  // namespace orvane::core::transfer
