/*
 * Pins the two text forms of an error code and the quoting its debug form relies on. Plain kinds
 * print their bare name in both forms, while Other prints its message for display and a nested
 * Other(Some(...)) or Other(None) for debugging.
 */
#include "orvane/vfs_types/error_code.hpp"

#include <gtest/gtest.h>

#include "orvane/vfs_types/debug_quote.hpp"

namespace orvane::vfs_types {
namespace {

TEST(ErrorCode, UnitCasesDisplayTheirName) {
    const struct {
        ErrorCode::Kind kind;
        const char* text;
    } cases[] = {
        {ErrorCode::Access, "Access"},
        {ErrorCode::Already, "Already"},
        {ErrorCode::BadDescriptor, "BadDescriptor"},
        {ErrorCode::Busy, "Busy"},
        {ErrorCode::Exist, "Exist"},
        {ErrorCode::FileTooLarge, "FileTooLarge"},
        {ErrorCode::Interrupted, "Interrupted"},
        {ErrorCode::Invalid, "Invalid"},
        {ErrorCode::Io, "Io"},
        {ErrorCode::IsDirectory, "IsDirectory"},
        {ErrorCode::Loop, "Loop"},
        {ErrorCode::NameTooLong, "NameTooLong"},
        {ErrorCode::NoEntry, "NoEntry"},
        {ErrorCode::NotDirectory, "NotDirectory"},
        {ErrorCode::NotEmpty, "NotEmpty"},
        {ErrorCode::NotSupported, "NotSupported"},
        {ErrorCode::NotPermitted, "NotPermitted"},
        {ErrorCode::ReadOnly, "ReadOnly"},
    };
    // Both forms are checked against the same text because a kind without a payload has nothing to
    // quote.
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorCode(c.kind).to_string(), c.text);
        EXPECT_EQ(ErrorCode(c.kind).debug_string(), c.text);
    }
}

// Without a message the display form falls back to lowercase "other". The message takes part in
// equality, so a code with text differs from the bare kind.
TEST(ErrorCode, OtherShowsItsMessageOrOther) {
    EXPECT_EQ(ErrorCode(ErrorCode::Other).to_string(), "other");
    EXPECT_EQ(ErrorCode::other(std::nullopt).debug_string(), "Other(None)");
    EXPECT_EQ(ErrorCode::other("disk \"full\"").to_string(), "disk \"full\"");
    EXPECT_EQ(ErrorCode::other("disk \"full\"").debug_string(), R"(Other(Some("disk \"full\"")))");
    EXPECT_EQ(ErrorCode::other("x"), ErrorCode::other("x"));
    EXPECT_NE(ErrorCode::other("x"), ErrorCode(ErrorCode::Other));
}

// Printable non-ASCII text stays as it is, but U+2028 is escaped although it is valid UTF-8, and a
// byte that is not UTF-8 becomes a two-digit hex escape. The explicit length 8 on the
// control-character case keeps its final NUL inside the view.
TEST(QuoteDebug, EscapesAsDebugFormsDo) {
    const struct {
        std::string_view in;
        const char* out;
    } cases[] = {
        {"", R"("")"},
        {".", R"(".")"},
        {"b/c", R"("b/c")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {std::string_view("t\tr\rn\nz\0", 8), R"("t\tr\rn\nz\0")"},
        {"\x1b[0m", R"("\u{1b}[0m")"},
        {"\x7f", R"("\u{7f}")"},
        {"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5", "\"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\""},
        {"\xe2\x80\xa8", R"("\u{2028}")"},
        {"\xff", R"("\xff")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quote_debug(c.in), c.out) << "input bytes: " << c.in;
}

}  // namespace
}  // namespace orvane::vfs_types
