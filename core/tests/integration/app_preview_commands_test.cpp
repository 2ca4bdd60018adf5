// The preview commands over a mount without host paths: choosing a previewer that needs a
// host file starts the export, choosing one that does not stops it, and the cancel command
// raises the flag of a running export. Exports go to a fresh runtime directory.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "app_test_support.hpp"
#include "orvane/core/preview/materialize.hpp"
#include "orvane/core/preview/preview_tabs.hpp"
#include "temp_dir.hpp"

namespace orvane::core::app {
namespace {

namespace fs = std::filesystem;
using testing::panel_at;

PreviewerSpec host_file_spec() {
    PreviewerSpec s;
    s.id = "host";
    s.name_key = "host";
    s.needs_host_file = true;
    return s;
}

class AppPreviewCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        runtime_ = core::testing::make_temp_dir("orvane-app-preview");
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        s = testing::bare_state();
        fs_.add_file("/d/a.txt", std::string(1 << 20, 'a'));
        const auto mount = fs_.mount("mem-1", "mem://test");
        s->left = panel_at(mount, "/d");
        s->right = panel_at(mount, "/d");
        s->set_previewer_catalog(
            {ui_model::preview::text_previewer_spec(1 << 21), host_file_spec()});
    }
    void TearDown() override {
        s.reset();
        // An export the dropped sessions let go ends before its folder goes.
        preview::materialize::join_let_go_exports();
        ::unsetenv("XDG_RUNTIME_DIR");
        std::error_code ec;
        fs::remove_all(runtime_, ec);
    }
    preview::session::PreviewSession* right_session() {
        auto* tab = s->right.tabs[s->right.active_tab].preview();
        return tab ? panel::preview_session(*tab) : nullptr;
    }

    testing::NoProfile env_;
    fs::path runtime_;
    vfs::testing::MemoryFs fs_;
    std::unique_ptr<AppState> s;
};

TEST_F(AppPreviewCommands, APreviewerThatNeedsAHostFileStartsAndStopsTheExport) {
    for (std::size_t i = 0; i < s->left.entries.size(); ++i)
        if (s->left.entries[i].name == "a.txt") s->left.cursor = i;
    s->apply(cmd::PreviewInOtherPanel{});
    preview::session::PreviewSession* session = right_session();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->previewer_id, "text");
    EXPECT_FALSE(session->export_job);

    s->apply(cmd::SetPreviewer{"host", true});
    EXPECT_EQ(session->previewer_id, "host");
    EXPECT_TRUE(session->export_job || session->host_file) << "the export was started";

    s->apply(cmd::SetPreviewer{"text", true});
    EXPECT_EQ(session->previewer_id, "text");
    EXPECT_FALSE(session->export_job) << "no longer needed";

    s->apply(cmd::SetPreviewer{"host", true});
    if (session->export_job) {
        const auto flag = session->export_job->cancel;
        s->apply(cmd::CancelPreviewExport{});
        // The export either ended before the command's poll or now carries the flag.
        EXPECT_TRUE(!session->export_job || flag->load());
    }
}

}  // namespace
}  // namespace orvane::core::app
