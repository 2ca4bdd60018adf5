#pragma once

// A gtest body run in a forked child: what the child records comes back to the parent as
// one result. The child sets itself up first (drops root, enters a namespace of its own);
// a set-up that fails ends it before the body runs.

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace orvane::vfs::testing {

// Runs prepare, then body, in a child and waits for it. prepare answers the text of its
// failure, empty when the child is ready. Every gtest failure the body records, an
// exception it lets escape, a crash or a failed set-up fails the result, which starts with
// what (where the child ran) and holds their texts.
::testing::AssertionResult run_in_child(const std::function<std::string()>& prepare,
                                        const std::function<void()>& body,
                                        const std::string& what);

}  // namespace orvane::vfs::testing
