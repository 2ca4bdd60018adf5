#pragma once

// A fresh temporary folder per test with the local mount over the whole disk, for
// transfer tests that need real files, links and modes.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "orvane/core/transfer/transfer.hpp"
#include "orvane/vfs/local_fs.hpp"
#include "orvane/vfs/path.hpp"
#include "temp_dir.hpp"

namespace orvane::core::transfer::testing {

namespace fs = std::filesystem;

class LocalTransferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = core::testing::make_temp_dir("orvane-transfer");
        auto mount = vfs::mount_local_file("file-0");
        ASSERT_TRUE(mount);
        mount_ = *mount;
    }
    void TearDown() override {
        std::error_code ec;
        // Read-only folders left by a test must not stop the clean-up.
        for (auto it = fs::recursive_directory_iterator(dir_, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::remove_all(dir_, ec);
    }

    // The host path of rel below the test folder.
    fs::path host(const std::string& rel = "") const { return rel.empty() ? dir_ : dir_ / rel; }
    // The mount path of rel below the test folder.
    vfs::VPath at(const std::string& rel = "") const {
        return vfs::VPath::from_host_path(host(rel)).value();
    }
    void write_file(const std::string& rel, const std::string& content) const {
        fs::create_directories(host(rel).parent_path());
        std::ofstream(host(rel), std::ios::binary) << content;
    }

    fs::path dir_;
    std::shared_ptr<const vfs::Mount> mount_;
};

}  // namespace orvane::core::transfer::testing
