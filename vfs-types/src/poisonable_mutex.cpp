/*
 * Prints the text to stderr, flushes it and aborts the process; it never returns.
 */
#include "orvane/vfs_types/poisonable_mutex.hpp"

#include <cstdio>
#include <cstdlib>

namespace orvane::vfs_types::detail {

void abort_poisoned(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace orvane::vfs_types::detail
