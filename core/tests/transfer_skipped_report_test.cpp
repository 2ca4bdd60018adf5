// The report of the special files a run passed over: the count first, a few file names on
// the line, the whole paths behind it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/core/transfer/skipped_report.hpp"

namespace orvane::core::transfer {
namespace {

// Makes n paths whose file names end in their position, f0 up to f(n-1), so a cut list shows where
// it was cut.
std::vector<std::string> numbered(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back("/tmp/run/specials/f" + std::to_string(i));
    return out;
}

TEST(transfer_skipped_report, TheLineCountsFirstAndNamesAFewByFileName) {
    struct Case {
        std::vector<std::string> paths;
        std::string line;
    };
    // Up to five names are given, then the rest as a number: 6 paths give five names "and 1 more",
    // 1000 give "and 995 more". A path without a slash is shown as it is, and so is "/dir/", which
    // has no name after its last slash.
    const Case cases[] = {
        {{}, ""},
        {{"/dev/null"}, "1 special file skipped (FIFO, socket or device): null"},
        {{"mem:/d/pipe", "/x/sock", "odd"},
         "3 special files skipped (FIFOs, sockets, devices): pipe, sock, odd"},
        {{"/dir/"}, "1 special file skipped (FIFO, socket or device): /dir/"},
        {numbered(5),
         "5 special files skipped (FIFOs, sockets, devices): f0, f1, f2, f3, f4"},
        {numbered(6),
         "6 special files skipped (FIFOs, sockets, devices): f0, f1, f2, f3, f4 and 1 more"},
        {numbered(1000),
         "1000 special files skipped (FIFOs, sockets, devices): f0, f1, f2, f3, f4 and 995 "
         "more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paths.size());
        EXPECT_EQ(skipped_specials_report(c.paths).line, c.line);
    }
}

TEST(transfer_skipped_report, TheListHoldsTheWholePathsAndCountsPastItsEnd) {
    EXPECT_EQ(skipped_specials_report(std::vector<std::string>{"/a/p", "mem:/b/q"}).list,
              "/a/p\nmem:/b/q");

    std::string forty;
    for (const std::string& path : numbered(kSkippedListed))
        forty += (forty.empty() ? "" : "\n") + path;
    // Exactly at the limit the list is complete and has no count behind it.
    EXPECT_EQ(skipped_specials_report(numbered(kSkippedListed)).list, forty);

    const std::string long_list = skipped_specials_report(numbered(1000)).list;
    const std::size_t last = long_list.rfind('\n');
    ASSERT_NE(last, std::string::npos);
    // The newlines only separate the lines, so there is one more line than newlines.
    EXPECT_EQ(std::count(long_list.begin(), long_list.end(), '\n') + 1,
              static_cast<std::ptrdiff_t>(kSkippedListed));
    // The count shares the line of the last listed path and adds no line of its own: f39 is the
    // 40th path, and 1000 - 40 leaves 960.
    EXPECT_EQ(long_list.substr(last + 1), "/tmp/run/specials/f39 and 960 more");
}

}  // namespace
}  // namespace orvane::core::transfer
