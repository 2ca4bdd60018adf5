#include "orvane/git_plugin/decor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "git_handles.hpp"
#include "ignore_files.hpp"
#include "orvane/git_plugin/repository.hpp"
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::git_plugin {

namespace {

namespace fs = std::filesystem;
using ui_model::EntryDecoration;
using ui_model::EntryTone;

using StatusListPtr =
    std::unique_ptr<git_status_list, GitFree<git_status_list, git_status_list_free>>;
using ConfigPtr = std::unique_ptr<git_config, GitFree<git_config, git_config_free>>;
using IndexPtr = std::unique_ptr<git_index, GitFree<git_index, git_index_free>>;

struct Flags {
    bool conflict = false;
    bool modified = false;
    bool staged = false;
    bool untracked = false;
    bool ignored = false;
};

constexpr unsigned kStagedBits = GIT_STATUS_INDEX_NEW | GIT_STATUS_INDEX_MODIFIED |
                                 GIT_STATUS_INDEX_DELETED | GIT_STATUS_INDEX_RENAMED |
                                 GIT_STATUS_INDEX_TYPECHANGE;
constexpr unsigned kModifiedBits = GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_DELETED |
                                   GIT_STATUS_WT_TYPECHANGE | GIT_STATUS_WT_RENAMED |
                                   GIT_STATUS_WT_UNREADABLE;

void add_status(Flags& flags, unsigned status) {
    if (status & kStagedBits) flags.staged = true;
    if (status & kModifiedBits) flags.modified = true;
    if (status & GIT_STATUS_WT_NEW) flags.untracked = true;
    if (status & GIT_STATUS_IGNORED) flags.ignored = true;
    if (status & GIT_STATUS_CONFLICTED) flags.conflict = true;
}

std::optional<EntryTone> tone_of(const Flags& flags) {
    if (flags.conflict) return EntryTone::Conflict;
    if (flags.modified) return EntryTone::Modified;
    if (flags.staged) return EntryTone::Staged;
    if (flags.untracked) return EntryTone::Untracked;
    if (flags.ignored) return EntryTone::Ignored;
    return std::nullopt;
}

// The library does not read status.showUntrackedFiles itself.
unsigned untracked_option_bits(git_repository* repo) {
    constexpr unsigned kNormal = GIT_STATUS_OPT_INCLUDE_UNTRACKED;
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repo) < 0) return kNormal;
    ConfigPtr config(raw);
    const char* value = nullptr;
    if (git_config_get_string(&value, config.get(), "status.showUntrackedFiles") < 0)
        return kNormal;
    const std::string_view mode = value;
    if (mode == "no") return 0;
    if (mode == "all") return kNormal | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
    return kNormal;
}

// The listed name a repository path counts for, or empty when it counts for none.
std::string_view key_of(std::string_view path, std::string_view prefix) {
    if (!vfs_types::is_valid_utf8(path)) return {};
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    if (!prefix.empty()) {
        if (path.size() <= prefix.size() || !path.starts_with(prefix) ||
            path[prefix.size()] != '/')
            return {};
        path.remove_prefix(prefix.size() + 1);
    }
    return path.substr(0, path.find('/'));
}

// The library (1.5) sizes its table of index entries by the count in the index's header
// before it reads one entry, so a damaged count asks for gigabytes. A count that the
// file cannot hold (an entry takes at least 62 bytes) is refused here first.
bool index_count_fits(git_repository* repo) {
    const std::string path = std::string(git_repository_path(repo)) + "index";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    struct stat st{};
    std::uint8_t header[12];
    const bool read_all =
        ::fstat(fd, &st) == 0 && ::pread(fd, header, sizeof header, 0) == sizeof header;
    ::close(fd);
    if (!read_all) return false;
    const std::uint64_t count = (std::uint64_t{header[8]} << 24) |
                                (std::uint64_t{header[9]} << 16) |
                                (std::uint64_t{header[10]} << 8) | header[11];
    constexpr std::uint64_t kHeaderAndChecksum = 12 + 20;
    constexpr std::uint64_t kLeastEntry = 62;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    return size >= kHeaderAndChecksum && count <= (size - kHeaderAndChecksum) / kLeastEntry;
}

IndexStamp stamp_of(const std::string& path) {
    IndexStamp stamp;
    stamp.known = true;
    struct stat st {};
    if (::stat(path.c_str(), &st) < 0) return stamp;
    stamp.present = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    stamp.mtime_ns = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    stamp.ctime_ns = std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec;
    return stamp;
}

// A kept object's index as the file now holds it. The library re-reads the file only
// when the checksum at its end differs, which a file damaged in its middle keeps, and it
// keeps its entries when the file is gone: so a file whose stamp changed since this
// object read it is read in full. Ignore rules are read again on the walk: the library's
// stamp of their files misses an edit at the same size within one tick of a coarse clock.
bool bring_up_to_date(RepositoryLease& lease) {
    git_repository* repo = lease.get();
    const std::string path = std::string(git_repository_path(repo)) + "index";
    // Taken before the read: a write meanwhile shows as a change next time.
    const IndexStamp now = stamp_of(path);
    git_index* raw = nullptr;
    if (git_repository_index(&raw, repo) < 0) return false;
    IndexPtr index(raw);
    const bool changed = lease.index_read().known && lease.index_read() != now;
    if (git_index_read(index.get(), changed ? 1 : 0) < 0) return false;
    lease.index_read() = now;
    return git_attr_cache_flush(repo) == 0;
}

const char* delta_path(const git_diff_delta* delta) {
    if (delta->new_file.path) return delta->new_file.path;
    return delta->old_file.path;
}

}  // namespace

std::vector<EntryDecoration> decorations_for_cwd(std::string_view cwd,
                                                 std::span<const std::string_view> names) {
    auto repository = discover_kept_repository(fs::path(cwd));
    if (!repository || !(*repository)->work_dir()) return {};
    std::string root = (*repository)->work_dir()->native();
    while (root.size() > 1 && root.back() == '/') root.pop_back();

    std::error_code ec;
    const fs::path canonical_cwd = fs::canonical(fs::path(cwd), ec);
    if (ec) return {};
    const fs::path canonical_root = fs::canonical(fs::path(root), ec);
    if (ec) return {};
    auto [root_end, cwd_at] = std::mismatch(canonical_root.begin(), canonical_root.end(),
                                            canonical_cwd.begin(), canonical_cwd.end());
    if (root_end != canonical_root.end()) return {};
    std::string prefix;
    for (; cwd_at != canonical_cwd.end(); ++cwd_at) {
        if (cwd_at->empty()) continue;
        if (!prefix.empty()) prefix += '/';
        prefix += cwd_at->native();
    }

    if (names.empty()) return {};
    const std::unordered_set<std::string_view> listed(names.begin(), names.end());

    auto lease = (*repository)->borrow();
    if (!lease) return {};
    git_status_options options;
    if (git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION) != 0) return {};
    options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
    // The prefix is a path, never a pattern: a folder named "[x]" is that folder.
    options.flags = untracked_option_bits(lease->get()) | GIT_STATUS_OPT_INCLUDE_IGNORED |
                    GIT_STATUS_OPT_DISABLE_PATHSPEC_MATCH;
    char* pattern = prefix.data();
    if (!prefix.empty()) options.pathspec = {&pattern, 1};
    if (!index_count_fits(lease->get())) return {};
    if (!bring_up_to_date(*lease)) return {};
    if (!ignore_files_are_safe(lease->get(), root, prefix)) return {};
    git_status_list* raw = nullptr;
    if (git_status_list_new(&raw, lease->get(), &options) < 0) return {};
    StatusListPtr list(raw);

    std::unordered_map<std::string_view, Flags> flags;
    const std::size_t count = git_status_list_entrycount(list.get());
    for (std::size_t i = 0; i < count; ++i) {
        const git_status_entry* entry = git_status_byindex(list.get(), i);
        if (!entry) continue;
        for (const git_diff_delta* delta : {entry->head_to_index, entry->index_to_workdir}) {
            if (!delta) continue;
            const char* path = delta_path(delta);
            if (!path) continue;
            const std::string_view key = key_of(path, prefix);
            if (key.empty()) continue;
            auto found = listed.find(key);
            if (found == listed.end()) continue;
            add_status(flags[*found], entry->status);
        }
    }

    std::vector<EntryDecoration> decorations;
    for (const auto& [name, entry_flags] : flags)
        if (auto tone = tone_of(entry_flags))
            decorations.push_back(EntryDecoration{std::string(name), *tone});
    std::stable_sort(decorations.begin(), decorations.end(),
                     [](const EntryDecoration& a, const EntryDecoration& b) {
                         return a.name < b.name;
                     });
    return decorations;
}

}  // namespace orvane::git_plugin
