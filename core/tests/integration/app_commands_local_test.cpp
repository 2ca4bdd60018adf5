// Commands over the local disk on a private home directory: a copy driven by commands only
// from start-up to the reloaded destination, and the display settings that commands store.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "settings_test_env.hpp"
#include "orvane/core/app/app_state.hpp"
#include "orvane/core/settings/settings.hpp"
#include "orvane/core/settings/settings_file.hpp"

namespace orvane::core::app {
namespace {

namespace fs = std::filesystem;

class AppCommandsLocal : public orvane::core::testing::ProfileTest {
  protected:
    // Tests write their files and settings before they call this, because the panels list their
    // folders and the settings are read while the state is built.
    std::unique_ptr<AppState> start() {
        auto registry = vfs::MountRegistry::make();
        EXPECT_TRUE(registry);
        return AppState::with_registries(std::move(*registry), {}, {});
    }
    static std::vector<std::string> names(const panel::PanelState& p) {
        std::vector<std::string> out;
        for (const panel::EntryLite& e : p.entries)
            out.push_back(e.name);
        return out;
    }
    // Gives the index that SelectEntry takes. It holds only for the listing the panel shows now,
    // so it is looked up after the navigation. On a miss the expectation fails but the test goes
    // on, with the number of entries as the row.
    static std::uint64_t row_of(const panel::PanelState& p, std::string_view name) {
        const auto it = std::find_if(p.entries.begin(), p.entries.end(),
                                     [&](const panel::EntryLite& e) { return e.name == name; });
        EXPECT_NE(it, p.entries.end()) << name;
        return static_cast<std::uint64_t>(it - p.entries.begin());
    }
    // Polls until no task is left; the bound only guards against a hang.
    static bool tasks_end(AppState& s) {
        // A steady clock keeps the bound right when the wall clock is changed. With no task the
        // loop is skipped and the result is true; after two minutes with a task left it is false,
        // and the caller's assertion reports it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!s.tasks.tasks().empty() && std::chrono::steady_clock::now() < deadline) {
            s.poll_transfer();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return s.tasks.tasks().empty();
    }
};

TEST_F(AppCommandsLocal, ACopyByCommandsReachesTheOtherPanel) {
    write(home_ / "src/one.txt", "1");
    write(home_ / "src/two.txt", "22");
    write(home_ / "src/three.txt", "333");
    fs::create_directories(home_ / "dst");
    std::unique_ptr<AppState> s = start();
    ASSERT_EQ(s->left.path.str(), home_.string());

    // The flag picks the panel: false is the left one, the source here, and true the right one,
    // the destination.
    s->apply(cmd::NavigateTo{(home_ / "src").string(), false});
    s->apply(cmd::NavigateTo{(home_ / "dst").string(), true});
    s->apply(cmd::SelectEntry{row_of(s->left, "one.txt"), 1, false});
    // The second selection must leave the first in place, as both files are expected in the
    // destination.
    s->apply(cmd::SelectEntry{row_of(s->left, "two.txt"), 1, false});
    s->apply(cmd::BeginCopy{});
    // The copy does not run yet: BeginCopy leaves a modal task that waits for ProceedTransfer.
    ASSERT_TRUE(s->tasks.modal_id());
    s->apply(cmd::ProceedTransfer{});
    ASSERT_TRUE(tasks_end(*s));
    // No command navigates or refreshes the right panel after the copy, so the new names show that
    // the end of the task reloaded it.
    const std::vector<std::string> listed = names(s->right);
    EXPECT_NE(std::find(listed.begin(), listed.end(), "one.txt"), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), "two.txt"), listed.end());
    // The file that was not selected shows that the copy took the selection and not the whole
    // folder.
    EXPECT_EQ(std::find(listed.begin(), listed.end(), "three.txt"), listed.end());
    EXPECT_EQ(read(home_ / "dst/two.txt"), "22");
    // Both folders visited by command must be in the stored history, whichever panel went there.
    const std::string history = read(profile() / "history.json");
    EXPECT_NE(history.find((home_ / "dst").string()), std::string::npos) << history;
    EXPECT_NE(history.find((home_ / "src").string()), std::string::npos) << history;
}

// Special files are passed over without a failure: the status line counts them first and
// names a few; their whole paths lie behind it.
TEST_F(AppCommandsLocal, ACopyThatPassesSpecialFilesOverSaysSoWithoutAnError) {
    write(home_ / "src/one.txt", "1");
    std::vector<std::string> paths;
    // Seven pipes are more than the status line names: it lists five and counts the other 7 - 5 =
    // 2.
    for (const char* name : {"p1", "p2", "p3", "p4", "p5", "p6", "p7"}) {
        ASSERT_EQ(::mkfifo((home_ / "src" / name).c_str(), 0644), 0);
        paths.push_back((home_ / "src" / name).string());
    }
    fs::create_directories(home_ / "dst");
    std::unique_ptr<AppState> s = start();
    s->apply(cmd::NavigateTo{home_.string(), false});
    s->apply(cmd::NavigateTo{(home_ / "dst").string(), true});
    // The folder itself is selected, from its parent, so its content arrives under dst/src and the
    // pipes are met while the copy walks into it.
    s->apply(cmd::SelectEntry{row_of(s->left, "src"), 1, false});
    s->apply(cmd::BeginCopy{});
    ASSERT_TRUE(s->tasks.modal_id());
    s->apply(cmd::ProceedTransfer{});
    ::testing::internal::CaptureStderr();
    // The result is kept and asserted only after the capture has ended; a failed assertion leaves
    // the test at once and would leave stderr captured.
    const bool ended = tasks_end(*s);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);

    EXPECT_EQ(read(home_ / "dst/src/one.txt"), "1");
    const PanelSnapshot shown = s->snapshot().left;
    EXPECT_EQ(shown.status,
              "7 special files skipped (FIFOs, sockets, devices): p1, p2, p3, p4, p5 and 2 more");
    // One path per line in the order the pipes were made, with no line break after the last.
    std::string list;
    for (const std::string& path : paths)
        list += (list.empty() ? "" : "\n") + path;
    EXPECT_EQ(shown.status_detail, list);

    // The next message has nothing behind it.
    s->left.set_status("other");
    // Setting a status must clear the old detail, or the list of pipes would stand behind an
    // unrelated message.
    EXPECT_EQ(s->snapshot().left.status_detail, std::nullopt);
}

TEST_F(AppCommandsLocal, ColumnTogglesKeepCanonicalOrderAndTheStoredWidths) {
    ColumnWidths widths;
    // The two panels get different widths for different columns, so a mix-up or a loss shows in
    // the comparison at the end.
    widths.left[ui_model::ListColumnId::Size] = 80.0f;
    widths.right[ui_model::ListColumnId::Modified] = 120.0f;
    ui_model::ListColumnLayout layout;
    layout.visible = {ui_model::ListColumnId::Size, ui_model::ListColumnId::Modified};
    ASSERT_TRUE(save_list_columns(layout, widths));
    std::unique_ptr<AppState> s = start();

    s->apply(cmd::ToggleListColumn{ui_model::ListColumnId::Size, false});
    EXPECT_EQ(s->list_columns, std::vector<ui_model::ListColumnId>{ui_model::ListColumnId::Modified});
    EXPECT_EQ(load_list_columns().layout.visible, s->list_columns);
    s->apply(cmd::ToggleListColumn{ui_model::ListColumnId::Size, true});
    // Showing a column that is already visible must not list it twice. Size also returns to its
    // place before Modified instead of being appended after it.
    s->apply(cmd::ToggleListColumn{ui_model::ListColumnId::Size, true});
    const std::vector<ui_model::ListColumnId> canonical = {ui_model::ListColumnId::Size,
                                                           ui_model::ListColumnId::Modified};
    EXPECT_EQ(s->list_columns, canonical);
    EXPECT_EQ(load_list_columns().layout.visible, canonical);
    // Hiding Size and showing it again leaves its stored width of 80 in the left panel untouched.
    EXPECT_EQ(load_list_columns().widths, widths);

    // The raw text is compared, so any rewrite that changes the file would be noticed, not only a
    // changed column list.
    const std::string before = read_settings();
    s->apply(cmd::ToggleListColumn{ui_model::ListColumnId::Name, false});
    EXPECT_EQ(s->list_columns, canonical);
    EXPECT_EQ(read_settings(), before) << "Name is not toggled and nothing is saved";
}

TEST_F(AppCommandsLocal, HiddenFilesAreStoredAndSwitchedBack) {
    write(home_ / ".secret", "s");
    std::unique_ptr<AppState> s = start();
    // Reads the left panel afresh on each call, so it follows the reload that a toggle causes.
    const auto shows_secret = [&] {
        const std::vector<std::string> listed = names(s->left);
        return std::find(listed.begin(), listed.end(), ".secret") != listed.end();
    };
    ASSERT_TRUE(shows_secret());
    s->apply(cmd::ToggleHiddenFiles{});
    EXPECT_FALSE(shows_secret());
    // The panel and the settings file are checked after each toggle: the command must change the
    // listing and store the choice.
    EXPECT_EQ(read_settings_file()->show_hidden_files, false);
    s->apply(cmd::ToggleHiddenFiles{});
    EXPECT_TRUE(shows_secret());
    // Switching back stores an explicit true; the key is not merely dropped in favour of the
    // default.
    EXPECT_EQ(read_settings_file()->show_hidden_files, true);
}

}  // namespace
}  // namespace orvane::core::app
