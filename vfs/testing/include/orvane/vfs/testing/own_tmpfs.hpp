#pragma once

// Tests that need a second file system, whatever the machine's own are: the body runs in a
// forked child with a mount namespace of its own, in which a fresh tmpfs covers a folder.
// Nothing of it is seen outside the child, and it goes with the child.
//
// As root the child only leaves the parent's mount namespace; otherwise it enters a user
// namespace of its own first, mapping the user to itself. The child shares nothing with
// the parent after the fork (see unprivileged.hpp).

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace orvane::vfs::testing {

// Runs body in a child in which an empty tmpfs is mounted on at (an existing folder) and
// waits for it; failures come back as with run_unprivileged. options are added to the
// mount's (say "size=4m" for one that fills up).
::testing::AssertionResult run_with_own_tmpfs(const std::filesystem::path& at,
                                              const std::function<void()>& body,
                                              const std::string& options = {});

}  // namespace orvane::vfs::testing
