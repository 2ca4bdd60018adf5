#pragma once

// A fresh temporary folder per test with the local mount over the whole disk, for
// transfer tests that need real files, links and modes.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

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

// Distinct bytes in every MiB, so that a shifted or short copy shows.
inline void write_pattern(const fs::path& p, std::uint64_t size) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 131 % 251);
    for (std::uint64_t done = 0; done < size; done += block.size()) {
        block[0] = static_cast<char>(done >> 20);
        out.write(block.data(), static_cast<std::streamsize>(
                                    std::min<std::uint64_t>(block.size(), size - done)));
    }
}

// A file's whole content.
inline std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace orvane::core::transfer::testing
