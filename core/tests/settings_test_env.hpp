#pragma once

// A private home directory for tests of the stored files: HOME points into a fresh
// temporary folder, and the variables that would move the data directory or the language
// are cleared. Everything, the user database query included, is restored afterwards.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvane/core/settings/app_data.hpp"
#include "temp_dir.hpp"

namespace orvane::core::testing {

// Keeps what the environment variables hold now and puts it back when it goes; with
// `clear`, they are unset meanwhile.
class SavedVariables {
  public:
    explicit SavedVariables(std::span<const char* const> names, bool clear = false)
        : names_(names.begin(), names.end()) {
        for (const std::string& name : names_) {
            const char* value = ::getenv(name.c_str());
            saved_.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
            if (clear) ::unsetenv(name.c_str());
        }
    }
    ~SavedVariables() {
        for (std::size_t i = 0; i < names_.size(); ++i) {
            if (saved_[i])
                ::setenv(names_[i].c_str(), saved_[i]->c_str(), 1);
            else
                ::unsetenv(names_[i].c_str());
        }
    }
    SavedVariables(const SavedVariables&) = delete;
    SavedVariables& operator=(const SavedVariables&) = delete;

  private:
    std::vector<std::string> names_;
    std::vector<std::optional<std::string>> saved_;
};

class ProfileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = make_temp_dir("orvane-settings");
        home_ = root_ / "home";
        std::filesystem::create_directories(home_);
        saved_.emplace(kVariables, true);
        ::setenv("HOME", home_.c_str(), 1);
    }

    void TearDown() override {
        set_user_database_home_query({});
        saved_.reset();
        std::error_code ec;
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(root_, ec);
    }

    // No home directory at all: HOME unset and no user database entry.
    static void no_home() {
        ::unsetenv("HOME");
        set_user_database_home_query([] { return std::optional<std::filesystem::path>(); });
    }

    std::filesystem::path profile() const { return home_ / ".local/share/Orvane/profiles/default"; }
    std::filesystem::path settings_file() const { return profile() / "settings.json"; }

    static void write(const std::filesystem::path& file, const std::string& bytes) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }
    static std::string read(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    void write_settings(const std::string& bytes) const { write(settings_file(), bytes); }
    std::string read_settings() const { return read(settings_file()); }

    std::filesystem::path root_;
    std::filesystem::path home_;

  private:
    static constexpr const char* kVariables[] = {
        "HOME", "XDG_DATA_HOME", "ORVANE_LOCALE", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::optional<SavedVariables> saved_;
};

}  // namespace orvane::core::testing
