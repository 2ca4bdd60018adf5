#pragma once

// Directory sizes: the measured totals of a panel and its queue of requests.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "orvane/core/panel/entry.hpp"
#include "orvane/vfs/path.hpp"

namespace orvane::core::panel::dir_size {

// Measured totals in bytes by mount id and in-mount path, so that the same path on
// another mount or inside a container is not taken for a measured one.
class DirSizes {
  public:
    std::optional<std::uint64_t> get(std::string_view mount_id, std::string_view path) const;
    bool contains(std::string_view mount_id, std::string_view path) const {
        return get(mount_id, path).has_value();
    }
    // Replaces an earlier total.
    void set(std::string_view mount_id, std::string_view path, std::uint64_t total);
    std::size_t size() const { return totals_.size(); }
    bool empty() const { return totals_.empty(); }

  private:
    static std::string key(std::string_view mount_id, std::string_view path);
    std::unordered_map<std::string, std::uint64_t> totals_;
};

// One queued request.
struct DirSizeRequest {
    vfs::VPath path = vfs::VPath::root();
    std::string name;
    MountRef mount;
    std::uint64_t generation = 0;
};

}  // namespace orvane::core::panel::dir_size
