#include "orvane/platform/run_time_module.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace orvane::platform {

namespace {

// Where an installed program keeps the file, then the build tree's copy.
std::vector<std::string> candidate_paths(const char* file_name, const char* build_path) {
    std::vector<std::string> paths;
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec)
        paths.push_back((self.parent_path().parent_path() / "lib" / "orvane" / file_name).string());
    paths.emplace_back(build_path);
    return paths;
}

}  // namespace

void* open_run_time_module(const char* file_name, const char* build_path, std::string& failure) {
    failure = std::string("no ") + file_name;
    for (const std::string& path : candidate_paths(file_name, build_path)) {
        if (access(path.c_str(), R_OK) != 0) continue;
        if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE))
            return module;
        failure = dlerror();
    }
    return nullptr;
}

std::string find_run_time_program(const char* file_name, const char* build_path,
                                  std::string& failure) {
    for (const std::string& path : candidate_paths(file_name, build_path)) {
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    failure = std::string("no ") + file_name;
    return {};
}

void* run_time_module_symbol(void* handle, const char* symbol) {
    return dlsym(handle, symbol);
}

}  // namespace orvane::platform
