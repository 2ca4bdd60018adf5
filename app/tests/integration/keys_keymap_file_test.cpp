// The key bindings and hints against a real keymap.json in a private data directory.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "orvane/app/keymap/hint.hpp"
#include "orvane/app/keys/default_bindings.hpp"
#include "orvane/app/keys/install.hpp"
#include "orvane/core/settings/app_data.hpp"
#include "orvane/core/settings/keymap_store.hpp"
#include "orvane/app/kit/key_cap.hpp"

namespace {

using namespace orvane;
using ui::ActionId;

// Gives each test a data directory of its own by pointing XDG_DATA_HOME at a new temporary folder,
// so a test starts without a key map file and can save, rewrite or delete one freely. TearDown
// puts the variable back before it removes the folder.
class KeysKeymapFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so it needs a writable string, and root_ can be
        // copied only after the call.
        std::string pattern = std::filesystem::temp_directory_path() / "orvane-keys-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // Stays empty when the variable was not set, which lets TearDown unset it again instead of
        // leaving it as an empty string.
        if (const char* value = ::getenv("XDG_DATA_HOME")) saved_ = value;
        ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
        // Resolved only after the variable is changed, so that the path lies in the private
        // directory.
        path_ = *core::keymap_path();
    }
    void TearDown() override {
        if (saved_)
            ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        // The overload with an error code reports a failed removal there instead of throwing out
        // of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    static void save(core::KeymapFile file) { ASSERT_TRUE(core::save_keymap(file)); }
    // Goes around save_keymap so that a test can store spellings or broken text as a hand edit
    // would. The temporary stream closes at the end of the statement, so the bytes are written
    // before the next read.
    void write_in_place(const std::string& bytes) const {
        std::filesystem::create_directories(path_.parent_path());
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
    }

    std::filesystem::path root_;
    std::filesystem::path path_;
    std::optional<std::string> saved_;
};

TEST_F(KeysKeymapFile, EffectiveKeystrokeFollowsTheFileAsLastSaved) {
    using app::keys::effective_keystroke;
    // No file exists yet, so these answers come from the defaults. ActionF5 is found under
    // FileList but not under Orvane: the context asked for matters.
    EXPECT_EQ(effective_keystroke("FileList", "orvane::ActionF5"), "f5");
    EXPECT_EQ(effective_keystroke("Orvane", "orvane::OpenFeedback"), std::nullopt);
    EXPECT_EQ(effective_keystroke("Orvane", "orvane::ActionF5"), std::nullopt);

    // An entry without an action takes the key away, and the default f5 no longer counts.
    save({1, {{"FileList", {{"f5", std::nullopt}}}}});
    EXPECT_EQ(effective_keystroke("FileList", "orvane::ActionF5"), std::nullopt);

    // ActionF6 now has two keys, f5 from the file and its default f6, and f6 is the one reported.
    save({1, {{"FileList", {{"f5", "orvane::ActionF6"}}}}});
    EXPECT_EQ(effective_keystroke("FileList", "orvane::ActionF5"), std::nullopt);
    EXPECT_EQ(effective_keystroke("FileList", "orvane::ActionF6"), "f6");

    // Rewritten in place by hand, chord spelt in another order.
    save({1, {{"FileList", {{"f9", "orvane::SelectAll"}}}}});
    // The null removes the default cmd-a, so only the new chord is left. It comes back as
    // cmd-shift-x, with the modifiers in the fixed order and not as typed.
    write_in_place(
        R"({"version": 1, "keymap": [{"context": "FileList", "bindings": {"cmd-a": null, "shift-cmd-x": "orvane::SelectAll"}}]})");
    EXPECT_EQ(effective_keystroke("FileList", "orvane::SelectAll"), "cmd-shift-x");

    // Nothing of the earlier contents may linger once the file is gone.
    std::filesystem::remove(path_);
    EXPECT_EQ(effective_keystroke("FileList", "orvane::SelectAll"), "cmd-a");

    // Text that cannot be parsed counts as no key map, so the defaults answer.
    write_in_place("not json");
    EXPECT_EQ(effective_keystroke("FileList", "orvane::ActionF6"), "f6");
}

TEST_F(KeysKeymapFile, InstallReadsTheStoredKeymap) {
    ui::KeyBindingTable table;
    app::keymap::InstalledPairs installed;
    table.bind_keys(app::keys::default_ui_key_bindings());
    save({1, {{"FileList", {{"f5", std::nullopt}}}}});
    app::keys::install_key_bindings(table, installed);
    // A masked key is found as NoAction, which differs from finding no binding.
    EXPECT_EQ(table.lookup("FileList", *ui::Keystroke::parse("f5")), ActionId::NoAction);
    std::filesystem::remove(path_);
    // The second install has to undo the mask the first one added; the same installed object is
    // passed to both calls for that.
    app::keys::install_key_bindings(table, installed);
    EXPECT_EQ(table.lookup("FileList", *ui::Keystroke::parse("f5")), ActionId::ActionF5);
}

TEST_F(KeysKeymapFile, KeyHints) {
    ASSERT_NE(qApp, nullptr);  // made by the test environment of the widget tests
    ui::KeyBindingTable table;
    app::keymap::InstalledPairs installed;
    table.bind_keys(app::keys::default_ui_key_bindings());
    app::keys::install_key_bindings(table, installed);

    // The hint is given its action and context once; each refresh then looks up the key anew, and
    // passing false drops the cap.
    app::keymap::KbdHint proceed(ActionId::TransferProceed, "TransferStart");
    proceed.refresh(table, true);
    ASSERT_NE(proceed.cap(), nullptr);
    EXPECT_EQ(proceed.cap()->text().toStdString(), "Enter");
    proceed.refresh(table, false);
    EXPECT_EQ(proceed.cap(), nullptr);

    // Unbound by the user: the hint asks the registered bindings, where it is masked.
    save({1, {{"TransferStart", {{"enter", std::nullopt}}}}});
    app::keys::install_key_bindings(table, installed);
    proceed.refresh(table, true);
    EXPECT_EQ(proceed.cap(), nullptr);

    // A keystroke the key map names but that does not parse falls back the same way.
    save({1, {{"Orvane", {{"cmd-nonsense", "orvane::Confirm"}, {"enter", std::nullopt}}}}});
    // The file's text is returned unparsed here, while kbd_for_action needs a real keystroke and
    // turns to the table. That still holds enter until the next install brings in the mask.
    EXPECT_EQ(app::keys::effective_keystroke("Orvane", "orvane::Confirm"), "cmd-nonsense");
    EXPECT_EQ(app::keymap::kbd_for_action(table, "Orvane", ActionId::Confirm),
              ui::Keystroke::parse("enter"));  // not yet re-installed
    app::keys::install_key_bindings(table, installed);
    EXPECT_EQ(app::keymap::kbd_for_action(table, "Orvane", ActionId::Confirm), std::nullopt);

    // Cancel is not touched by the saved file, so its default key still shows.
    app::keymap::KbdHint cancel(ActionId::Cancel, "Orvane");
    cancel.refresh(table, true);
    ASSERT_NE(cancel.cap(), nullptr);
    EXPECT_EQ(cancel.cap()->text().toStdString(), "Esc");
}

}  // namespace
