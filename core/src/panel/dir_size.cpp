#include "orvane/core/panel/dir_size.hpp"

namespace orvane::core::panel::dir_size {

std::string DirSizes::key(std::string_view mount_id, std::string_view path) {
    std::string k;
    k.reserve(mount_id.size() + 1 + path.size());
    k.append(mount_id);
    k.push_back('\0');  // ids hold no NUL, so the pair reads back unambiguously
    k.append(path);
    return k;
}

std::optional<std::uint64_t> DirSizes::get(std::string_view mount_id, std::string_view path) const {
    const auto it = totals_.find(key(mount_id, path));
    if (it == totals_.end()) return std::nullopt;
    return it->second;
}

void DirSizes::set(std::string_view mount_id, std::string_view path, std::uint64_t total) {
    totals_[key(mount_id, path)] = total;
}

}  // namespace orvane::core::panel::dir_size
