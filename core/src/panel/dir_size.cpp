#include "orvane/core/panel/dir_size.hpp"

#include "orvane/vfs/mount.hpp"
#include "orvane/vfs/scan.hpp"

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

namespace orvane::core::panel::dir_size {

DirSizeJob::DirSizeJob(DirSizeRequest request, std::shared_ptr<std::atomic<bool>> cancel)
    : path(std::move(request.path)),
      name(std::move(request.name)),
      mount(std::move(request.mount)),
      generation(request.generation),
      cancel(std::move(cancel)) {}

std::expected<std::uint64_t, std::string> scan_directory_bytes(const vfs::Mount& mount,
                                                               const vfs::VPath& path,
                                                               const std::atomic<bool>& cancel) {
    const std::string shown = mount.display_path(path);
    const vfs::VPath sources[] = {path};
    // The flag also stops the walk itself, which may read the whole tree before the first
    // batch: a cancelled scan of a large or remote tree ends at once.
    auto scan = mount.scan_sources(sources, false, &cancel);
    if (!scan) return std::unexpected("scan root `" + shown + "`: " + scan.error().to_string());
    return sum_scanned_bytes(**scan, shown, cancel);
}

std::expected<std::uint64_t, std::string> sum_scanned_bytes(vfs::TreeScan& scan,
                                                            std::string_view shown,
                                                            const std::atomic<bool>& cancel) {
    constexpr std::size_t kBatch = 16384;
    std::uint64_t total = 0;
    for (;;) {
        if (cancel.load(std::memory_order_acquire)) return std::unexpected(std::string(kCancelled));
        auto batch = scan.next_batch(kBatch);
        if (!batch) {
            return std::unexpected("scan batch under `" + std::string(shown) +
                                   "`: " + batch.error().to_string());
        }
        if (batch->empty()) return total;
        for (const vfs::ScannedEntry& e : *batch) {
            if (cancel.load(std::memory_order_acquire))
                return std::unexpected(std::string(kCancelled));
            // Links are listed, never measured: a link to a large file adds nothing.
            if (!e.stat.is_dir && !e.stat.is_symlink && e.stat.size) total += *e.stat.size;
        }
    }
}

}  // namespace orvane::core::panel::dir_size
