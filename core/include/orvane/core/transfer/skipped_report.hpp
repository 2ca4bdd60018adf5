#pragma once

// The report of the special files (FIFOs, sockets, devices) a copy or move passed over:
// a status line that starts with their count and names the first few by file name, and
// the list of their whole paths behind it. Nothing failed, so neither is an error text.
//
// Threads: any; the texts are in the current locale.

#include <cstddef>
#include <span>
#include <string>

namespace orvane::core::transfer {

// The file names the line shows; the rest it counts.
inline constexpr std::size_t kSkippedNamed = 5;
// The paths the list shows, one a line; the rest its last line counts.
inline constexpr std::size_t kSkippedListed = 40;

struct SkippedReport {
    std::string line;  // "3 special files skipped (FIFOs, sockets, devices): a, b, c"
    std::string list;  // the whole paths, one a line
};

// The report of the paths (display paths, in the order given); empty texts for none.
SkippedReport skipped_specials_report(std::span<const std::string> paths);

}  // namespace orvane::core::transfer
