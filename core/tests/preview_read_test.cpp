/*
 * Checks the reading of a whole file as UTF-8 text through a descriptor, which gives either the
 * full text or a translated message. Three things can refuse the content: the size limit, a check
 * of the first 65,536 bytes that reports binary content, and a check of the rest that reports
 * invalid UTF-8. The tests repeat their inputs with several chunk sizes, because the way the
 * stream is cut must not change the result.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fake_file_descriptor.hpp"
#include "orvane/core/preview/read.hpp"
#include "orvane/i18n/messages.hpp"

namespace orvane::core::preview::read {
namespace {

using core::testing::FakeFileDescriptor;

// Builds the expected message with the same function the reader's messages come from, so the tests
// do not depend on its wording.
std::string failed(std::string_view detail) {
    return i18n::messages::preview_export_failed(detail);
}

// The text, or "error: {message}".
std::string read_as_text(std::string content, std::size_t chunk, std::uint64_t limit) {
    auto got = read_utf8_preview_descriptor(
        std::make_shared<FakeFileDescriptor>(std::move(content), chunk), limit);
    return got ? *got : "error: " + got.error();
}

// The limit is inclusive. Chunks of 7 end exactly on it (70,000 / 7 = 10,000), so the extra byte
// comes in a chunk of its own; chunks of 100,000 bring everything at once, with the excess already
// inside.
TEST(PreviewRead, LimitHoldsWhateverTheChunkSizes) {
    constexpr std::uint64_t kLimit = 70'000;
    for (const std::size_t chunk :
         {std::size_t{7}, std::size_t{4'096}, std::size_t{65'536}, std::size_t{100'000}}) {
        const std::string exact(kLimit, 'x');
        EXPECT_EQ(read_as_text(exact, chunk, kLimit), exact)
            << "exactly the limit, chunk " << chunk;
        EXPECT_EQ(read_as_text(exact + "y", chunk, kLimit), "error: " + failed("file too large"))
            << "one byte over, chunk " << chunk;
    }
    // With a limit of 0 an empty file still reads as empty text, and a single byte is too much.
    EXPECT_EQ(read_as_text("", 7, 0), "");
    EXPECT_EQ(read_as_text("a", 7, 0), "error: " + failed("file too large"));
}

TEST(PreviewRead, TextChecksTable) {
    // Exactly as long as the checked head, so whatever is appended lies just past it: a NUL there
    // is kept, and a bad byte gives the other message.
    const std::string head(65'536, 'a');
    const std::string nul("\0", 1);
    struct Case {
        const char* what;
        std::string content;
        std::string want;  // the text, or "error: " and the message
    };
    const Case cases[] = {
        {"empty file", "", ""},
        {"plain UTF-8", "Grüße — текст\n", "Grüße — текст\n"},
        {"NUL at the start", nul + "abc", "error: " + failed("binary content")},
        {"NUL as the last byte of the head", std::string(65'535, 'a') + nul + "b",
         "error: " + failed("binary content")},
        {"NUL after the head is kept", head + nul + "b", head + nul + "b"},
        {"character cut at byte 65,536", std::string(65'535, 'a') + "\xc3\xa9" + "tail",
         "error: " + failed("binary content")},
        {"invalid UTF-8 in the head", "ab\xff" + head, "error: " + failed("binary content")},
        {"invalid UTF-8 only after the head", head + "\xff", "error: " + failed("invalid UTF-8")},
        {"short file with a cut character", "ab\xc3", "error: " + failed("binary content")},
    };
    for (const Case& c : cases) {
        // Chunks of 3 split characters: in "Grüße" the first chunk ends after the first byte of
        // "ü". The text must still come out whole.
        for (const std::size_t chunk : {std::size_t{3}, std::size_t{65'536}}) {
            const std::string got = read_as_text(c.content, chunk, 1'000'000);
            // Compares with == instead of EXPECT_EQ so that a failure prints 80 bytes and not the
            // 64 KiB texts.
            EXPECT_TRUE(got == c.want) << c.what << " (chunk " << chunk << "): got "
                                       << got.substr(0, 80) << ", want " << c.want.substr(0, 80);
        }
    }
}

TEST(PreviewRead, ReadErrorGivesItsText) {
    auto file = std::make_shared<FakeFileDescriptor>("abc");
    file->fail_reads(vfs_types::ErrorCode::Access);
    auto got = read_utf8_preview_descriptor(file, 100);
    ASSERT_FALSE(got);
    // The detail is the name of the error code.
    EXPECT_EQ(got.error(), failed("Access"));
}

}  // namespace
}  // namespace orvane::core::preview::read
