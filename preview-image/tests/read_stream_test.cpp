// Reading a plug-in file through its byte stream, within the file cap.

#include <gtest/gtest.h>

#include "orvane/preview_image/decode.hpp"
#include "stream_descriptor.hpp"

namespace orvane::preview_image::testing {
namespace {

using decode::kFileCap;
using decode::kReadChunk;
using vfs_types::ErrorCode;

// Release is checked before the result is judged, so a read that fails must let go of the file and
// its stream just as a whole one does.
TEST(ReadStream, CapIsExactAndEveryPathReleasesTheFile) {
    struct Case {
        std::string name;
        std::vector<std::size_t> chunks;
        vfs_types::FsResult<void> end;
        std::string error;  // empty: the bytes come back whole
    };
    // The division is an integer one: these chunks add up to exactly the cap only while kFileCap
    // is a whole multiple of kReadChunk. A remainder would leave this case under the cap.
    const std::vector<std::size_t> to_cap(kFileCap / kReadChunk, kReadChunk);
    auto one_over = to_cap;
    one_over.push_back(1);
    const std::vector<Case> cases{
        {"exactly the cap in whole chunks", to_cap, {}, ""},
        {"one byte past the cap", one_over, {}, "Preview export failed: file too large"},
        {"small and uneven", {3, 70000, 1}, {}, ""},
        {"empty", {}, {}, ""},
        {"stream error after some bytes",
         {100},
         std::unexpected(ErrorCode::other("connection reset by peer")),
         "Preview export failed: connection reset by peer"},
        {"stream error code",
         {},
         std::unexpected(ErrorCode::Access),
         "Preview export failed: Access"},
    };
    for (const Case& c : cases) {
        auto dropped = std::make_shared<std::atomic<bool>>(false);
        auto file = std::make_shared<StreamDescriptor>(c.chunks, c.end, dropped);
        std::weak_ptr<StreamDescriptor> watch = file;
        // The move gives away the test's only owning reference; `watch` does not own, so it
        // expires only if nothing kept the descriptor.
        auto bytes = decode::read_stream(std::move(file));
        EXPECT_TRUE(watch.expired()) << c.name << ": descriptor still held";
        EXPECT_TRUE(*dropped) << c.name << ": stream still open";
        if (!c.error.empty()) {
            // An assertion, since error() may not be read from a result that holds a value.
            ASSERT_FALSE(bytes.has_value()) << c.name;
            EXPECT_EQ(bytes.error(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(bytes.has_value()) << c.name << ": " << bytes.error();
        // Only the length is compared: {3, 70000, 1} must come back as 70004 bytes.
        std::size_t total = 0;
        for (std::size_t n : c.chunks)
            total += n;
        EXPECT_EQ(bytes->size(), total) << c.name;
    }
}

}  // namespace
}  // namespace orvane::preview_image::testing
