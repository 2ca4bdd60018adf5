// The preview session over a mount without host paths, with previewers that read through
// the descriptor (nothing is exported here).

#include <gtest/gtest.h>

#include "orvane/core/preview/session.hpp"
#include "orvane/i18n/messages.hpp"
#include "preview_test_support.hpp"

namespace orvane::core::preview::session {
namespace {

using namespace preview::testing;
using ui_model::preview::builtin_previewer_specs;

// Far above the size of the files used here, so size never decides which previewer is chosen.
constexpr std::uint64_t kTextMax = 1'000'000;

// Each test gets its own file system, mount and panels. The gate inside PluginFs stays open, so
// reads are never held up.
class PreviewSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        p.fs.add_file("/d/a.txt", "alpha");
        p.fs.add_file("/d/b.txt", "bravo!");
        p.fs.add_file("/d/data.bin", "\x01\x02");
        p.fs.add_dir("/d/sub");
        mount = p.mount();
    }
    // A new session on each call, bound to nothing and with its generation at 0.
    PreviewSession session() {
        return PreviewSession(builtin_previewer_specs(kTextMax), PanelId::Left);
    }

    PluginFs p;
    panel::MountRef mount;
};

// A binding is tied to the entry under the cursor, not to the row object or the listing. The
// generation goes 1 for a.txt, 2 for b.txt and 3 for a.txt again; the calls that return false
// leave it alone.
TEST_F(PreviewSessionTest, RebindsOnlyWhenTheSourceKeyChanges) {
    panel::PanelState panel = panel_at(mount, "/d", "a.txt");
    PreviewSession s = session();
    EXPECT_TRUE(s.bind_source(panel)) << "first binding";
    EXPECT_TRUE(s.is_bound_to(panel));
    EXPECT_FALSE(s.bind_source(panel)) << "same entry";
    // The reload replaces the rows, so the cursor is put back by name before asking again.
    panel.reload_listing_now();
    put_cursor(panel, "a.txt");
    EXPECT_FALSE(s.bind_source(panel)) << "same entry after a reload";
    put_cursor(panel, "b.txt");
    // Moving the cursor is enough to make this false; the session itself changes only with the
    // next bind_source.
    EXPECT_FALSE(s.is_bound_to(panel));
    EXPECT_TRUE(s.bind_source(panel)) << "another entry";
    put_cursor(panel, "a.txt");
    EXPECT_TRUE(s.bind_source(panel)) << "back again";
    EXPECT_EQ(s.generation, 3u);
}

// Binding picks the previewer, opens the descriptor and takes the size in one call. As the text
// previewer can read through the descriptor, neither an export job nor a host file may appear,
// though the mount has no host path.
TEST_F(PreviewSessionTest, MountFileBindsThroughItsDescriptor) {
    panel::PanelState panel = panel_at(mount, "/d", "b.txt");
    PreviewSession s = session();
    ASSERT_TRUE(s.bind_source(panel));
    EXPECT_EQ(s.content().to_string(), "Ready(b.txt, descriptor 1, text)");
    EXPECT_EQ(s.generation, 1u);
    ASSERT_NE(s.descriptor, nullptr);
    ASSERT_TRUE(s.mount_source);
    EXPECT_EQ(s.mount_source->path, "/d/b.txt");
    EXPECT_EQ(s.size, 6u);
    EXPECT_EQ(s.status_file_size(), 6u);
    EXPECT_FALSE(s.export_job) << "the text previewer needs no host file";
    EXPECT_FALSE(s.host_file);
}

// An entry without a preview still counts as a new binding, so bind_source returns true. The
// content is Empty and the generation stays 0, because no document was opened.
TEST_F(PreviewSessionTest, NothingToShowGivesEmpty) {
    struct Case {
        const char* row;  // "" leaves the cursor beyond the rows
        const char* dir;
    };
    const Case cases[] = {{"..", "/d"}, {"sub", "/d"}, {"", "/d/sub"}};
    for (const Case& c : cases) {
        panel::PanelState panel = panel_at(mount, c.dir);
        if (*c.row) {
            ASSERT_TRUE(put_cursor(panel, c.row)) << c.row;
        } else {
            // One past the last row, where the cursor names no entry.
            panel.cursor = panel.entries.size();
        }
        PreviewSession s = session();
        EXPECT_TRUE(s.bind_source(panel)) << c.row;
        EXPECT_EQ(s.content().to_string(), "Empty") << "row '" << c.row << "' in " << c.dir;
        EXPECT_EQ(s.status_file_size(), std::nullopt) << c.row;
        EXPECT_EQ(s.generation, 0u) << c.row;
    }
}

// When no spec matches, the session keeps the previewer id it has. Here that is "quicklook", which
// the new catalog lacks, so binding ends in an error instead of an export.
TEST_F(PreviewSessionTest, PreviewerMissingFromTheCatalogIsReported) {
    panel::PanelState panel = panel_at(mount, "/d", "data.bin");
    PreviewSession s = session();
    // A catalog with the text previewer only: quicklook was in the old catalog, so it
    // stays, and a binary file matches nothing.
    std::vector<PreviewerSpec> only_text = {ui_model::preview::text_previewer_spec(kTextMax)};
    s.set_catalog(only_text);
    EXPECT_EQ(s.previewer_id, "quicklook");
    ASSERT_TRUE(s.bind_source(panel));
    EXPECT_EQ(s.content().to_string(),
              "Error(" + i18n::messages::preview_export_failed("previewer unavailable") + ")");
    EXPECT_FALSE(s.export_job) << "no export without a spec";
}

// An id known to the old catalog survives even if the new one lacks it. Otherwise the new catalog
// supplies its first default, else its first spec, and "quicklook" stands in when it is empty.
TEST_F(PreviewSessionTest, SetCatalogKeepsOrResetsThePreviewer) {
    using namespace ui_model::preview;
    auto text = text_previewer_spec(kTextMax);
    auto image = image_previewer_spec();
    auto image_default = image;
    image_default.is_default = true;
    struct Case {
        const char* what;
        std::vector<PreviewerSpec> before;
        std::string_view id;
        std::vector<PreviewerSpec> after;
        std::string_view want;
    };
    const Case cases[] = {
        {"kept: the old catalog had it", {text, image}, "image", {text}, "image"},
        {"first default", {}, "gone", {text, image_default}, "image"},
        {"first spec", {}, "gone", {text, image}, "text"},
        {"empty catalog", {}, "gone", {}, "quicklook"},
    };
    for (const Case& c : cases) {
        PreviewSession s(c.before, PanelId::Right);
        // Set by hand, since "gone" is in no catalog and the constructor would not pick it.
        s.previewer_id = c.id;
        s.set_catalog(c.after);
        EXPECT_EQ(s.previewer_id, c.want) << c.what;
        EXPECT_EQ(s.catalog, c.after) << c.what;
    }
    // The constructor chooses in the same way: no spec here is marked as default, so the first one
    // is taken.
    EXPECT_EQ(PreviewSession({text, image}, PanelId::Left).previewer_id, "text");
    EXPECT_EQ(PreviewSession(builtin_previewer_specs(kTextMax), PanelId::Left).previewer_id,
              "quicklook");
}

TEST_F(PreviewSessionTest, FailedOpenBecomesTheMessage) {
    // Only opening this one file fails; the directory can still be listed and the cursor placed on
    // it.
    p.fs.fail(vfs::testing::MemoryOp::OpenAt, "/d/a.txt", vfs_types::ErrorCode::Access);
    panel::PanelState panel = panel_at(mount, "/d", "a.txt");
    PreviewSession s = session();
    // True although the open fails: the source did change, and the failure shows up as content.
    // The generation stays 0.
    ASSERT_TRUE(s.bind_source(panel));
    EXPECT_EQ(s.content().to_string(),
              "Error(" + i18n::messages::preview_export_failed("permission denied") + ")");
    EXPECT_EQ(s.generation, 0u);
}

TEST_F(PreviewSessionTest, ClearKeepsCatalogPreviewerAndGeneration) {
    panel::PanelState panel = panel_at(mount, "/d", "a.txt");
    PreviewSession s = session();
    ASSERT_TRUE(s.bind_source(panel));
    // Clearing drops what belongs to the file (source, descriptor, size) and keeps what belongs to
    // the session. With the source gone, the same entry counts as new in the last check.
    s.clear();
    EXPECT_EQ(s.content().to_string(), "Empty");
    EXPECT_FALSE(s.source);
    EXPECT_EQ(s.descriptor, nullptr);
    EXPECT_EQ(s.status_file_size(), std::nullopt);
    EXPECT_EQ(s.previewer_id, "text");
    EXPECT_EQ(s.generation, 1u);
    EXPECT_EQ(s.catalog.size(), 4u);
    EXPECT_TRUE(s.bind_source(panel)) << "a cleared session binds again";
}

}  // namespace
}  // namespace orvane::core::preview::session
