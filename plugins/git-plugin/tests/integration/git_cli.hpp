#pragma once

// Fixture repositories made with the git program, under the scratch folder of
// git_fixture.hpp (its HOME, no system configuration, a fixed author).

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace orvane::git_plugin::testing {

// Runs git in dir with args (no shell); aborts the test process when git fails.
void git(const std::filesystem::path& dir, std::initializer_list<std::string_view> args);
// Its exit status instead of aborting.
int git_status_of(const std::filesystem::path& dir, std::initializer_list<std::string_view> args);

// Writes text to dir/relative, making the folders on the way.
void write_file(const std::filesystem::path& dir, const std::string& relative,
                std::string_view text);

// A new work tree with one commit of the given files on branch "main".
std::filesystem::path init_repo(const char* stem,
                                std::initializer_list<std::pair<std::string, std::string_view>> files);

}  // namespace orvane::git_plugin::testing
