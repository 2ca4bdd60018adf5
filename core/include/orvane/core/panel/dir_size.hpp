#pragma once

// Directory sizes: the measured totals of a panel and its queue of requests.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "orvane/core/panel/entry.hpp"
#include "orvane/vfs/path.hpp"

namespace orvane::vfs {
class TreeScan;
}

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

// The work record of one scan, handed out by take_pending_dir_size. Move-only.
struct DirSizeJob {
    vfs::VPath path = vfs::VPath::root();
    std::string name;
    MountRef mount;
    std::uint64_t generation = 0;
    std::shared_ptr<std::atomic<bool>> cancel;

    DirSizeJob(DirSizeRequest request, std::shared_ptr<std::atomic<bool>> cancel);
    DirSizeJob(DirSizeJob&&) noexcept = default;
    DirSizeJob& operator=(DirSizeJob&&) noexcept = default;
    DirSizeJob(const DirSizeJob&) = delete;
    DirSizeJob& operator=(const DirSizeJob&) = delete;
};

// The text of a scan stopped by its cancel flag.
inline constexpr std::string_view kCancelled = "cancelled";

// The bytes of every file below the directory, in batches of 16,384 entries; links are
// neither followed nor counted. Fails with "scan root `{dir}`: {error}" when the scan
// cannot start, "scan batch under `{dir}`: {error}" when a batch fails, and "cancelled"
// once the flag is seen (before the first batch, before each entry and between batches;
// the flag also stops the walk of the tree).
std::expected<std::uint64_t, std::string> scan_directory_bytes(const vfs::Mount& mount,
                                                               const vfs::VPath& path,
                                                               const std::atomic<bool>& cancel);

// The batch loop of scan_directory_bytes over a scan that has started; shown is the
// display path of the scanned directory, for the batch error.
std::expected<std::uint64_t, std::string> sum_scanned_bytes(vfs::TreeScan& scan,
                                                            std::string_view shown,
                                                            const std::atomic<bool>& cancel);

}  // namespace orvane::core::panel::dir_size
