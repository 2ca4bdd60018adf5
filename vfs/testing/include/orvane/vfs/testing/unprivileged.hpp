#pragma once

// Permission tests that run as root too: the body runs in a forked child that has given up
// root, so permission bits bind it whoever started the tests (CI runs as root).
//
// The child drops to "nobody" (its uid and gid; supplementary groups cleared) when the
// tests run as root, and stays the current user otherwise. Fixture folders must be
// reachable by that user: hand them over with hand_to_unprivileged first.
//
// The child shares nothing with the parent after the fork: objects the body changes are
// its own copies. Only the forking thread exists in the child, so the body must not wait
// on locks or threads of the parent.

#include <sys/types.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

namespace orvane::vfs::testing {

// Runs body in the unprivileged child and waits for it. Every gtest failure the body
// records, an exception it lets escape, a crash or a failed drop comes back as one failure
// holding their texts.
::testing::AssertionResult run_unprivileged(const std::function<void()>& body);

// The user the child runs as.
uid_t unprivileged_uid();
gid_t unprivileged_gid();

// Gives root and everything below it to the child's user (links themselves, never their
// targets). Does nothing when the tests do not run as root.
void hand_to_unprivileged(const std::filesystem::path& root);

}  // namespace orvane::vfs::testing
