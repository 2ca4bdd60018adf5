// The stat pass of a real folder gives each entry the MIME type its name gives for the kind
// of node the stat found: none for folders and links to them, the name's type for files,
// links to files and links that lead nowhere, whatever suffix came before.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "orvane/core/panel/panel_state.hpp"
#include "orvane/vfs/local_fs.hpp"
#include "orvane/vfs/uri.hpp"
#include "panel_test_support.hpp"
#include "temp_dir.hpp"

namespace orvane::core::panel {
namespace {

namespace fs = std::filesystem;

TEST(ListingStatLocal, EachEntryHasTheTypeItsNameGivesForWhatTheStatFound) {
    const fs::path dir = core::testing::make_temp_dir("orvane-stat-types");
    enum Kind { File, Folder, LinkToFile, LinkToFolder, Dangling };
    struct Case {
        const char* name;
        Kind kind;
    };
    const Case cases[] = {
        {"a.txt", File},           {"b.TXT", File},         {"c.tar.gz", File},
        {"noext", File},           {".txt", File},          {".notes.md", File},
        {"x.txt", File},           {"y.Txt", File},         {"folder.txt", Folder},
        {"archive.zip", Folder},   {"pic.png", LinkToFile}, {"to-folder.txt", LinkToFolder},
        {"dangling.md", Dangling}, {"z.txt.bak", File},     {"w.txt", File},
    };
    for (const Case& c : cases) {
        const fs::path p = dir / c.name;
        switch (c.kind) {
            case File:
                std::ofstream(p) << c.name;
                break;
            case Folder:
                fs::create_directory(p);
                break;
            case LinkToFile:
                fs::create_symlink("a.txt", p);
                break;
            case LinkToFolder:
                fs::create_directory_symlink("folder.txt", p);
                break;
            case Dangling:
                fs::create_symlink("nowhere", p);
                break;
        }
    }
    auto mount = *vfs::mount_local_file("file-0");
    PanelState p = PanelState::open(mount, *vfs::VPath::from_host_path(dir.native()), {}, 0);
    ASSERT_TRUE(testing::run_stat_pass(p));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto meta = p.meta_cache.get(p.mount->id(), p.path.str(), c.name);
        ASSERT_TRUE(meta);
        const bool folder = c.kind == Folder || c.kind == LinkToFolder;
        EXPECT_EQ(meta->mime, MimeText::from(vfs::mime_from_name(c.name, folder)));
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace orvane::core::panel
