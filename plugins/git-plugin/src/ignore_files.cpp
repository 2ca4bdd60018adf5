#include "ignore_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "git_handles.hpp"

namespace orvane::git_plugin {

namespace {

using ConfigPtr = std::unique_ptr<git_config, GitFree<git_config, git_config_free>>;
using IndexPtr = std::unique_ptr<git_index, GitFree<git_index, git_index_free>>;

// A missing file is safe, and so is one that is not a file or cannot be read: the library
// reports those itself.
bool file_is_safe(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return true;
    struct stat st {};
    bool safe = true;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::array<char, 8192> buffer;
        ssize_t n = 0;
        while (safe && (n = ::read(fd, buffer.data(), buffer.size())) > 0)
            safe = std::string_view(buffer.data(), static_cast<std::size_t>(n))
                       .find_first_of("\f\v") == std::string_view::npos;
    }
    ::close(fd);
    return safe;
}

// The user's excludes file: core.excludesFile, else git/ignore in the XDG folders.
bool excludes_file_is_safe(git_repository* repo) {
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repo) == 0) {
        ConfigPtr config(raw);
        git_buf path = GIT_BUF_INIT;
        if (git_config_get_path(&path, config.get(), "core.excludesFile") == 0) {
            const bool safe = file_is_safe(std::string(path.ptr, path.size));
            git_buf_dispose(&path);
            return safe;
        }
    }
    git_buf dirs = GIT_BUF_INIT;
    if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, GIT_CONFIG_LEVEL_XDG, &dirs) < 0) return true;
    const std::string list(dirs.ptr ? dirs.ptr : "", dirs.size);
    git_buf_dispose(&dirs);
    std::size_t from = 0;
    while (from <= list.size()) {
        std::size_t to = list.find(':', from);
        if (to == std::string::npos) to = list.size();
        if (to > from && !file_is_safe(list.substr(from, to - from) + "/ignore")) return false;
        from = to + 1;
    }
    return true;
}

bool has_git_entry(const std::string& dir) {
    struct stat st {};
    return ::lstat((dir + "/.git").c_str(), &st) == 0;
}

// Folders are entered when the walk would: not ignored, or ignored and holding a
// tracked file (the walk enters those for the tracked files).
bool walk_enters(git_repository* repo, git_index* index, const std::string& relative) {
    int ignored = 0;
    const std::string as_dir = relative + "/";
    if (git_ignore_path_is_ignored(&ignored, repo, as_dir.c_str()) < 0 || !ignored) return true;
    std::size_t at = 0;
    return index && git_index_find_prefix(&at, index, as_dir.c_str()) == 0;
}

}  // namespace

bool ignore_files_are_safe(git_repository* repo, const std::string& root,
                           const std::string& prefix) {
    if (!file_is_safe(std::string(git_repository_commondir(repo)) + "info/exclude")) return false;
    if (!excludes_file_is_safe(repo)) return false;
    // The folders from the root down to prefix, each with its own .gitignore.
    std::string relative;
    if (!file_is_safe(root + "/.gitignore")) return false;
    for (std::size_t from = 0; from < prefix.size();) {
        std::size_t to = prefix.find('/', from);
        if (to == std::string::npos) to = prefix.size();
        relative = prefix.substr(0, to);
        if (!file_is_safe(root + "/" + relative + "/.gitignore")) return false;
        from = to + 1;
    }

    git_index* index_raw = nullptr;
    IndexPtr index(git_repository_index(&index_raw, repo) == 0 ? index_raw : nullptr);
    // Below prefix: every folder the walk may enter; their .gitignore files are checked
    // as they are met, before the library is asked whether a folder below is ignored.
    std::vector<std::string> pending{prefix};
    while (!pending.empty()) {
        const std::string rel = std::move(pending.back());
        pending.pop_back();
        const std::string dir_path = rel.empty() ? root : root + "/" + rel;
        DIR* dir = ::opendir(dir_path.c_str());
        if (!dir) continue;
        std::vector<std::string> children;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == ".." || name == ".git") continue;
            bool is_dir = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st {};
                is_dir = ::fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISDIR(st.st_mode);
            }
            if (is_dir) children.emplace_back(name);
        }
        ::closedir(dir);
        if (rel != prefix && !file_is_safe(dir_path + "/.gitignore")) return false;
        for (const std::string& name : children) {
            const std::string child = rel.empty() ? name : rel + "/" + name;
            if (has_git_entry(root + "/" + child)) continue;
            if (walk_enters(repo, index.get(), child)) pending.push_back(child);
        }
    }
    return true;
}

}  // namespace orvane::git_plugin
