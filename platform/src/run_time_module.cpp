#include "orvane/platform/run_time_module.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace orvane::platform {

void* open_run_time_module(const char* file_name, const char* build_path, std::string& failure) {
    std::vector<std::string> paths;
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec)
        paths.push_back((self.parent_path().parent_path() / "lib" / "orvane" / file_name).string());
    paths.emplace_back(build_path);
    failure = std::string("no ") + file_name;
    for (const std::string& path : paths) {
        if (access(path.c_str(), R_OK) != 0) continue;
        if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE))
            return module;
        failure = dlerror();
    }
    return nullptr;
}

void* run_time_module_symbol(void* handle, const char* symbol) {
    return dlsym(handle, symbol);
}

}  // namespace orvane::platform
