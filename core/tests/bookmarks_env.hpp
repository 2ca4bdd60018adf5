#pragma once

// A private home for tests of bookmarks.yml and its seeding: the profile test's temporary
// HOME, plus XDG_CONFIG_HOME pointing into it (where the GTK bookmarks and the XDG user
// folders are read from).

#include <stdlib.h>

#include <optional>
#include <string>

#include "orvane/core/bookmarks/bookmarks_yaml.hpp"
#include "settings_test_env.hpp"

namespace orvane::core::testing {

class BookmarksProfileTest : public ProfileTest {
  protected:
    void SetUp() override {
        ProfileTest::SetUp();
        saved_config_.emplace(kConfigVariable);
        config_ = root_ / "config";
        ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    }

    void TearDown() override {
        saved_config_.reset();
        ProfileTest::TearDown();
    }

    std::filesystem::path bookmarks_file() const { return profile() / "bookmarks.yml"; }

    void write_gtk_bookmarks(const std::string& text) const {
        write(config_ / "gtk-3.0" / "bookmarks", text);
    }
    void write_user_dirs(const std::string& text) const { write(config_ / "user-dirs.dirs", text); }

    // The tree that bookmarks.yml holds now.
    std::vector<bookmarks_store::BookmarkNode> stored_tree() const {
        auto parsed = bookmarks_store::parse_bookmarks_yaml(read(bookmarks_file()));
        EXPECT_TRUE(parsed.has_value()) << read(bookmarks_file()) << "\n" << parsed.error();
        return parsed ? parsed->tree : std::vector<bookmarks_store::BookmarkNode>{};
    }

    std::filesystem::path config_;

  private:
    static constexpr const char* kConfigVariable[] = {"XDG_CONFIG_HOME"};
    std::optional<SavedVariables> saved_config_;
};

}  // namespace orvane::core::testing
