#pragma once

// POSIX helpers shared by the local file system and the mount layer.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/vfs_types/io.hpp"
#include "orvane/vfs_types/types.hpp"

namespace orvane::vfs {
struct EntryStat;
class MimeLookup;
}

namespace orvane::vfs::host {

using vfs_types::IoError;
using vfs_types::IoResult;

// Owns one file descriptor.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    // Gives up ownership without closing.
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }
    // Closes and reports the outcome: a failed close can mean lost data.
    IoResult<void> close();

  private:
    int fd_ = -1;
};

IoResult<UniqueFd> open_path(const std::string& path, int flags, mode_t mode = 0666);

// One statx call: size, mode, ids, mtime and btime (when the file system reports it).
IoResult<struct statx> statx_path(const std::string& path, bool follow_links);
IoResult<struct statx> statx_at(int dirfd, const char* name, bool follow_links);
// The same asking only for the fields of mask (STATX_*); type and mode always come.
IoResult<struct statx> statx_at(int dirfd, const char* name, bool follow_links, unsigned mask);
// A final link followed, in one lstat for anything but a link: a link adds a readlink
// (only when target is given) and a stat of what it points to. st gets the target's record,
// or the link's own when the target cannot be reached (dangling, a loop, no access). Answers
// whether the node is a link; fails only when the node itself cannot be statted.
IoResult<bool> statx_through_link(int dirfd, const char* name, unsigned mask, struct statx& st,
                                  std::string* target);
// The rest of statx_through_link for a link whose own record st already holds.
void follow_statted_link(int dirfd, const char* name, unsigned mask, struct statx& st,
                         std::string* target);
// The mount's lstat record of a node statted without following a final link.
EntryStat entry_lstat_from(const struct statx& st, std::optional<std::string_view> name);
// The STATX_* fields that a DescriptorStat filtered by wanted needs.
unsigned statx_mask_for(vfs_types::StatMask wanted);

vfs_types::Timestamp to_timestamp(const struct statx_timestamp& t);

// The stat record of a statx result; the owner and group names and the MIME type (by
// name) are filled only when wanted asks for them.
vfs_types::DescriptorStat descriptor_stat_from(
    const struct statx& st, std::optional<std::string_view> name, vfs_types::StatMask wanted,
    std::optional<std::string_view> link_target = std::nullopt);
// The record of descriptor_stat_from filtered by wanted, written over out in place so
// that a pass reuses one record, text buffers included; the MIME type comes from mimes.
// link_target, given for a symbolic link, is its text; absent for anything else.
void fill_descriptor_stat(const struct statx& st, std::optional<std::string_view> name,
                          vfs_types::StatMask wanted, vfs_types::DescriptorStat& out,
                          MimeLookup& mimes,
                          std::optional<std::string_view> link_target = std::nullopt);

// mkdir -p: an existing directory is no error.
IoResult<void> create_dir_all(const std::string& path);
// Removes a directory and everything in it; links inside are removed, never followed. A
// link given as path is removed itself.
IoResult<void> remove_dir_all(const std::string& path);

IoResult<void> write_all_fd(int fd, std::span<const std::uint8_t> bytes);

// A reader over an open file, from its current position.
class FileReader final : public vfs_types::Reader {
  public:
    explicit FileReader(UniqueFd fd) : fd_(std::move(fd)) {}
    IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;

  private:
    UniqueFd fd_;
};

// The parent of a host path text: none for "/" and for names without "/".
std::optional<std::string> parent_of(const std::string& path);

// The final component, when it exists and is valid UTF-8.
std::optional<std::string_view> utf8_file_name(std::string_view path);

}  // namespace orvane::vfs::host
