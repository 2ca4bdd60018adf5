#pragma once

// A fresh temporary folder per test and the local mount over it. GLib reads
// XDG_DATA_HOME once per process, so the home Trash is pointed into a scratch folder on
// the same file system before any test runs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "orvane/vfs/local_fs.hpp"

namespace orvane::vfs::testing {

namespace fs = std::filesystem;

inline fs::path make_temp_dir(const char* stem) {
    std::string templ = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).native();
    if (!mkdtemp(templ.data())) std::abort();
    return templ;
}

// Removed again when the test process ends.
struct ScratchDir {
    fs::path path;
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

inline const fs::path& trash_scratch() {
    static const ScratchDir dir = [] {
        const fs::path d = make_temp_dir("orvane-vfs-trash");
        fs::create_directories(d / "data");
        setenv("XDG_DATA_HOME", (d / "data").c_str(), 1);
        return ScratchDir{d};
    }();
    return dir.path;
}
inline const bool kTrashScratchReady = !trash_scratch().empty();

class LocalFsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = make_temp_dir("orvane-vfs");
        mount_ = *mount_local_file("file-0");
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }

    // The mount path of a name inside the test folder ("" for the folder itself).
    VPath at(const std::string& rel = "") const {
        return *VPath::from_host_path(rel.empty() ? dir_ : dir_ / rel);
    }
    fs::path host(const std::string& rel) const { return dir_ / rel; }
    void write_file(const std::string& rel, const std::string& content) const {
        fs::create_directories(host(rel).parent_path());
        std::ofstream(host(rel), std::ios::binary) << content;
    }
    std::string read_file(const std::string& rel) const {
        std::ifstream in(host(rel), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The folder's path as the root descriptor reads it.
    std::string descriptor_path(const std::string& rel) const {
        return host(rel).native().substr(1);
    }

    fs::path dir_;
    std::shared_ptr<Mount> mount_;
};

inline std::string describe(const FsExpected<void>& r) {
    return r ? "ok" : r.error().debug_string();
}

}  // namespace orvane::vfs::testing
