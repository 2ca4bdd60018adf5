// The applications GIO offers for a file and the launch of one of them, over .desktop files
// and a mimeapps.list in a private data folder. GLib reads the folders once per process,
// and ctest runs each test in a process of its own, so each test points them first.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "orvane/platform/desktop_services.hpp"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

// Gives each test a temporary root with an applications folder, an empty configuration folder and
// one text file to open. SetUp sets the environment before the test body makes its first GIO call;
// the .desktop files and mimeapps.list are then written by the test itself.
class OpenWith : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "orvane-open-with-XXXXXX").native();
        // mkdtemp replaces the X characters in place, so templ holds the real folder name
        // afterwards.
        ASSERT_TRUE(mkdtemp(templ.data()));
        root_ = templ;
        apps_ = root_ / "data" / "applications";
        fs::create_directories(apps_);
        fs::create_directories(root_ / "config");
        setenv("XDG_DATA_DIRS", (root_ / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        // With no desktop named, GIO does not look for desktop-specific mimeapps lists, which
        // could change the order.
        unsetenv("XDG_CURRENT_DESKTOP");
        file_ = root_ / "notes.txt";
        std::ofstream(file_) << "plain words\n";
    }
    void TearDown() override { fs::remove_all(root_); }

    // Writes an application that handles text/plain. The exec text goes in unescaped, so the
    // caller must supply valid Exec quoting.
    void desktop_file(const std::string& id, const std::string& name, const std::string& exec) {
        std::ofstream(apps_ / (id + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << exec
            << "\nMimeType=text/plain;\n";
    }

    fs::path root_, apps_, file_;
};

// Fourteen applications are registered, so a cap of twelve must drop two. The default, App 7,
// comes first, followed by the added associations in their listed order: App 3, then App 0.
TEST_F(OpenWith, TheDesktopsOrderAndTheCapOfTwelve) {
    for (int i = 0; i < 14; ++i) desktop_file("app" + std::to_string(i), "App " + std::to_string(i), "true %f");
    std::string added;
    // The list starts 7, 3, 0 so that sorting by name or number would not give the expected
    // result.
    for (int i : {7, 3, 0, 1, 2, 4, 5, 6, 8, 9, 10, 11, 12, 13})
        added += "app" + std::to_string(i) + ".desktop;";
    std::ofstream(apps_ / "mimeapps.list")
        << "[Default Applications]\ntext/plain=app7.desktop\n"
        << "[Added Associations]\ntext/plain=" << added << "\n";
    const auto apps = gio_open_with_applications(file_);
    // A shorter list must stop the test here, before its elements are indexed.
    ASSERT_EQ(apps.size(), kOpenWithLimit);
    EXPECT_EQ(apps[0].name, "App 7");
    EXPECT_EQ(apps[0].path, (apps_ / "app7.desktop").string());
    EXPECT_EQ(apps[1].name, "App 3");
    EXPECT_EQ(apps[2].name, "App 0");
}

// Covers a missing Name key and an empty one, which both show the file's stem, and names with
// bytes that are not UTF-8, which show U+FFFD in their place.
TEST_F(OpenWith, NamesFallBackToTheFileStemAndShowLossily) {
    struct Case {
        const char* id;
        std::string name_line;  // empty: no Name key
        const char* shown;
    };
    // In "escaped", \s is the desktop entry escape for a space, so the name must read "Tab bar"
    // and then the replacement character.
    const Case cases[] = {
        {"plain", "Name=Plain Editor", "Plain Editor"},
        {"nameless", "", "nameless"},
        {"latin1", std::string("Name=Caf") + char(0xE9) + " Viewer", "Caf\uFFFD Viewer"},
        {"escaped", std::string("Name=Tab\\sbar ") + char(0xFF), "Tab bar \uFFFD"},
        {"empty", "Name=", "empty"},
    };
    std::string added;
    for (const Case& c : cases) {
        std::ofstream(apps_ / (std::string(c.id) + ".desktop"))
            << "[Desktop Entry]\nType=Application\n"
            << (c.name_line.empty() ? "" : c.name_line + "\n")
            << "Exec=true %f\nMimeType=text/plain;\n";
        // The associations are listed in the order of the table, which lets result i be compared
        // with case i below.
        added += std::string(c.id) + ".desktop;";
    }
    std::ofstream(apps_ / "mimeapps.list") << "[Added Associations]\ntext/plain=" << added << "\n";
    const auto apps = gio_open_with_applications(file_);
    ASSERT_EQ(apps.size(), std::size(cases));
    for (std::size_t i = 0; i < apps.size(); ++i) {
        EXPECT_EQ(apps[i].name, cases[i].shown) << cases[i].id;
        EXPECT_EQ(apps[i].path, (apps_ / (std::string(cases[i].id) + ".desktop")).string());
    }
}

TEST_F(OpenWith, LaunchingRunsTheApplicationWithThePath) {
    const fs::path marker = root_ / "marker";
    // The second sh becomes $0 of the script, so the path put in for %f arrives as $1 and is
    // written to the marker file.
    desktop_file("writer", "Writer", "sh -c 'printf %s \"$1\" > " + marker.string() + "' sh %f");
    gio_open_with_app(file_, apps_ / "writer.desktop");
    // The application runs as a process of its own, so the marker is polled for up to 200 × 25 ms,
    // or 5 seconds.
    for (int i = 0; i < 200 && !fs::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::ifstream in(marker);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, file_.string());
    // A missing .desktop file launches nothing and does not fail.
    gio_open_with_app(file_, apps_ / "missing.desktop");
}

}  // namespace
}  // namespace orvane::platform
