// ICU is a module opened by the first text that is not ASCII: a fresh process that opens a
// panel on a folder of ASCII names, sorts it and stats its first rows never maps it.

#include <gtest/gtest.h>
#include <link.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "orvane/core/panel/panel_state.hpp"
#include "orvane/vfs/local_fs.hpp"
#include "temp_dir.hpp"

namespace orvane::core::panel {
namespace {

namespace fs = std::filesystem;

bool icu_mapped() {
    return dl_iterate_phdr(
               [](dl_phdr_info* info, std::size_t, void*) {
                   return std::strstr(info->dlpi_name, "libicuuc") != nullptr ? 1 : 0;
               },
               nullptr) != 0;
}

std::size_t open_rows(const fs::path& dir) {
    const auto mount = *vfs::mount_local_file("file-0");
    return PanelState::open(mount, *vfs::VPath::from_host_path(dir.native()), {}, 0).entries.size();
}

TEST(PanelOpenAsciiDeathTest, AFolderOfAsciiNamesOpensWithoutIcuAndOneOtherNameMapsIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path ascii = core::testing::make_temp_dir("orvane-ascii-open");
    for (const char* name : {"README", "b Notes.TXT", "a-1.tar.gz", ".hidden", "Zeta"})
        std::ofstream(ascii / name) << name;
    fs::create_directory(ascii / "Folder");
    const fs::path other = core::testing::make_temp_dir("orvane-ascii-open");
    std::ofstream(other / "\xc3\x84pfel.txt") << "x";
    // The child is a fresh process: the parent may have mapped ICU already.
    EXPECT_EXIT(
        {
            bool ok = !icu_mapped();
            ok &= open_rows(ascii) >= 5;
            ok &= !icu_mapped();
            ok &= open_rows(other) >= 1;
            ok &= icu_mapped();
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    std::error_code ec;
    fs::remove_all(ascii, ec);
    fs::remove_all(other, ec);
}

}  // namespace
}  // namespace orvane::core::panel
