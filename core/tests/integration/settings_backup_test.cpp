// Backups of settings.json that could not be used, and the temporary files that saves
// cut short leave behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "orvane/core/settings/atomic_file.hpp"
#include "orvane/core/settings/settings.hpp"
#include "orvane/core/settings/settings_file.hpp"
#include "settings_test_env.hpp"

namespace orvane::core::testing {
namespace {

namespace fs = std::filesystem;

class SettingsBackup : public ProfileTest {};

TEST_F(SettingsBackup, EachDamageKeepsItsOwnBackup) {
    // Text that is no JSON, valid JSON with version 3, and JSON that was cut off: all three count
    // as unusable.
    const std::string damages[] = {"first damage", R"({"version": 3})", "[1,"};
    const std::string names[] = {".bak", ".bak.1", ".bak.2"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(damages[i]);
        // Replaces the good file that the save of the round before has left, so each round starts
        // from damage.
        write_settings(damages[i]);
        ::testing::internal::CaptureStderr();
        // The save finds the damage, copies it to the first free name and then writes a usable
        // file, which load_show_fps reads at the end of the round.
        ASSERT_TRUE(save_show_fps(true));
        const std::string backup = settings_file().string() + names[i];
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "settings: " + settings_file().string() +
                      " could not be used; its content was copied to " + backup + "\n");
        // Looks at the earlier backups again: the third round checks .bak, .bak.1 and .bak.2.
        for (int j = 0; j <= i; ++j)
            EXPECT_EQ(read(settings_file().string() + names[j]), damages[j]) << names[j];
        EXPECT_TRUE(load_show_fps());
    }
}

TEST_F(SettingsBackup, AnythingHoldingABackupNameIsLeftAlone) {
    // A link, even one that leads nowhere, takes its name like a file does.
    write(root_ / "elsewhere", "kept");
    fs::create_directories(profile());
    fs::create_symlink(root_ / "elsewhere", settings_file().string() + ".bak");
    // A check that follows links would take this name for free, and writing through it would
    // create the file nowhere.
    fs::create_symlink(root_ / "nowhere", settings_file().string() + ".bak.1");
    write_settings("damaged");
    ASSERT_TRUE(save_show_fps(true));
    EXPECT_EQ(read(root_ / "elsewhere"), "kept");
    EXPECT_FALSE(fs::exists(root_ / "nowhere"));
    EXPECT_EQ(read(settings_file().string() + ".bak.2"), "damaged");
}

// A pid that was running a moment ago and is not any more.
pid_t dead_pid() {
    const pid_t child = ::fork();
    // _exit skips the exit handlers and the flushing of output buffers that the child shares as
    // copies with the test program. The wait that follows matters too, as an unreaped child still
    // holds its pid.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

void age(const fs::path& file, int seconds) {
    // Sets access and modification time alike. Call it after the file is written, since writing
    // renews the modification time.
    const timespec times[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

TEST_F(SettingsBackup, SavesRemoveOnlyStaleTemporariesOfTheirTarget) {
    const fs::path dir = root_ / "store";
    const std::string dead = std::to_string(dead_pid());
    const std::string live = std::to_string(::getpid());
    // A temporary goes only if its name has the full form for this target, with a number after the
    // pid, its process has ended and it is old enough. Each entry that stays breaks one of these
    // conditions.
    const struct {
        std::string name;
        int age_seconds;
        bool stays;
    } cases[] = {
        {".layout.json.tmp-" + dead + "-0", 120, false},
        {".layout.json.tmp-" + dead + "-17", 3600, false},
        {".layout.json.tmp-" + dead + "-1", 10, true},    // younger than a minute
        {".layout.json.tmp-" + live + "-0", 3600, true},  // its process still runs
        {".keymap.json.tmp-" + dead + "-0", 3600, true},  // another target's
        {".layout.json.tmp-x" + dead + "-0", 3600, true},
        {".layout.json.tmp-" + dead + "-", 3600, true},
        {".layout.json.tmp-" + dead, 3600, true},
        {"layout.json.tmp-" + dead + "-0", 3600, true},
    };
    for (const auto& c : cases) {
        write(dir / c.name, "partial");
        age(dir / c.name, c.age_seconds);
    }
    // The cleaning is part of the save itself; there is no separate call for it.
    ASSERT_TRUE(write_file_atomically(dir / "layout.json", "{}"));
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(dir / c.name), c.stays) << c.name;
    EXPECT_EQ(read(dir / "layout.json"), "{}");
}

TEST_F(SettingsBackup, ASettingsSaveClearsWhatAKilledSaveLeft) {
    // Has the form of name that a save of settings.json cleans up, with an ended process and an
    // age of ten minutes.
    const fs::path left = profile() / (".settings.json.tmp-" + std::to_string(dead_pid()) + "-3");
    write(left, "{\"vers");
    age(left, 600);
    ASSERT_TRUE(save_show_fps(true));
    EXPECT_FALSE(fs::exists(left));
}

}  // namespace
}  // namespace orvane::core::testing
