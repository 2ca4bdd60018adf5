/*
 * Finds the folders that hold the program's run-time files and opens shared modules or locates
 * helper programs in them. run_time_dirs puts the folder derived from the running executable first
 * and the build tree's second, and both lookups walk that list and take the first usable match. A
 * failure comes back as text in the caller's string, beside a null handle or an empty path.
 */
#include "orvane/platform/run_time_module.hpp"

#include <dlfcn.h>
#include <unistd.h>

extern "C" {
// The build tree's module folder: defined only in the build's programs that are never
// installed (platform/build_tree/); null in the program as installed.
[[gnu::weak]] extern const char orvane_build_tree_run_time_dir[];
}

namespace orvane::platform {

namespace fs = std::filesystem;

const char* run_time_dir_from_binary() {
    return ORVANE_RUN_TIME_DIR_FROM_BIN;
}

const char* data_dir_from_binary() {
    return ORVANE_DATA_DIR_FROM_BIN;
}

std::vector<fs::path> run_time_dirs() {
    std::vector<fs::path> dirs;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && self.is_absolute())
        dirs.push_back((self.parent_path() / run_time_dir_from_binary()).lexically_normal());
    if (orvane_build_tree_run_time_dir != nullptr) {
        fs::path build(orvane_build_tree_run_time_dir);
        // When both sources name the same folder it is listed once, so no file is tried twice.
        if (dirs.empty() || dirs.front() != build) dirs.push_back(std::move(build));
    }
    return dirs;
}

void* open_run_time_module(const char* file_name, std::string& failure) {
    failure = std::string("no ") + file_name;
    for (const fs::path& dir : run_time_dirs()) {
        const std::string path = (dir / file_name).string();
        // A folder without the file leaves failure alone, so a dlopen error from an earlier folder
        // is not replaced by a plain "no ...".
        if (access(path.c_str(), R_OK) != 0) continue;
        // RTLD_NOW makes an unresolved symbol fail here instead of at a later call; RTLD_NODELETE
        // keeps the code mapped even after a dlclose.
        if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE))
            return module;
        failure = dlerror();
    }
    return nullptr;
}

std::string find_run_time_program(const char* file_name, std::string& failure) {
    for (const fs::path& dir : run_time_dirs()) {
        std::string path = (dir / file_name).string();
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    failure = std::string("no ") + file_name;
    return {};
}

void* run_time_module_symbol(void* handle, const char* symbol) {
    return dlsym(handle, symbol);
}

}  // namespace orvane::platform
