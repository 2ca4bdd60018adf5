/*
 * Sends host values through a simulated guest memory and through flat core values, and checks
 * which malformed inputs are refused and with what text. Guest owns the bytes and hands out a
 * target for writing and a source for reading over the same array, so load and lift_flat see what
 * store and lower_flat left there. expect_both_ways runs both paths for one value, each on a fresh
 * Guest. The failure tests skip the writing half and plant raw bytes, or replace realloc with one
 * that returns a bad pointer.
 */
#include "orvane/plugin_host/component/canonical_abi.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "orvane/plugin_host/wit/ui.hpp"
#include "orvane/plugin_host/wit/vfs.hpp"

namespace orvane::plugin_host::component {
namespace {

using wit::Wit;

// A guest memory with a bump allocator standing in for the guest's realloc.
struct Guest {
    // One 64 KiB block that never grows; the out-of-bounds cases below compute their offsets from
    // this size.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(64 * 1024);
    // Allocations start here, above the fixed offsets 64 and 200 the tests write to, so a realloc
    // block cannot overlap them.
    uint32_t top = 1024;
    // Both callbacks capture this, so the Guest must outlive the target and not move while it is
    // in use.
    LowerTarget target() {
        LowerTarget t;
        t.memory = [this] { return std::span<uint8_t>(bytes); };
        t.realloc = [this](uint32_t old_ptr, uint32_t old_size, uint32_t align,
                           uint32_t size) -> std::expected<uint32_t, Error> {
            // Rounds top up to the alignment: with top 1025 and align 4, 1028 / 4 * 4 gives 1028.
            // Nothing is ever freed, so the blocks of one test value have to fit between 1024 and
            // the end of the array.
            top = (top + align - 1) / align * align;
            const uint32_t at = top;
            top += size;
            // Like a guest's realloc, a moved block keeps its content.
            std::memmove(bytes.data() + at, bytes.data() + old_ptr, std::min(old_size, size));
            return at;
        };
        return t;
    }
    LiftSource source() const {
        LiftSource s;
        s.memory = bytes;
        s.host_side = true;
        return s;
    }
};

// Compares the Val that comes back with the Val that went in, so Wit<T>::from_val plays no part
// here.
template <class T>
void expect_both_ways(const T& value, const std::string& label) {
    const TypeRef type = Wit<T>::type();
    const Val v = Wit<T>::to_val(value);
    {
        Guest g;
        auto target = g.target();
        // Rounds 64 down to a multiple of the alignment, which leaves 64 for alignments such as 1,
        // 4 or 8. The value's fixed part then has 960 bytes before the allocations begin at 1024.
        const uint32_t at = 64 - 64 % layout_of(*type).align;
        ASSERT_TRUE(store(*type, v, target, at)) << label;
        auto back = load(*type, g.source(), at);
        ASSERT_TRUE(back) << label << ": " << back.error();
        EXPECT_EQ(*back, v) << label << " through memory";
    }
    {
        // A new Guest, so the flat path cannot pass by reading bytes the memory path left behind.
        Guest g;
        auto target = g.target();
        std::vector<wasm::Value> flat;
        ASSERT_TRUE(lower_flat(*type, v, target, flat)) << label;
        const auto want = flatten(*type);
        // The sizes must agree before the loop, which indexes want by the positions of flat.
        ASSERT_EQ(flat.size(), want.size()) << label;
        for (size_t i = 0; i < flat.size(); ++i)
            EXPECT_EQ(flat[i].type, want[i]) << label << " slot " << i;
        size_t next = 0;
        auto back = lift_flat(*type, g.source(), flat, next);
        ASSERT_TRUE(back) << label << ": " << back.error();
        // lift_flat moves next past each slot it uses; ending at the full size shows that no slot
        // was left over.
        EXPECT_EQ(next, flat.size()) << label;
        EXPECT_EQ(*back, v) << label << " through flat values";
    }
}

TEST(CanonicalAbi, LayoutsAndFlatForms) {
    struct Case {
        TypeRef type;
        uint32_t size, align;
        std::vector<wasm::ValType> flat;
    };
    using VT = wasm::ValType;
    // Sizes include padding. Datetime is 8 + 4 = 12 bytes, rounded up to 16 by its alignment of 8.
    // Its optional puts a one-byte discriminant in front, padded to 8, which gives 24. In the
    // result type the string takes 8 bytes, its option 4 + 8 = 12, the error code 4 + 12 = 16 and
    // the result 4 + 16 = 20.
    const std::vector<Case> cases = {
        {Wit<bool>::type(), 1, 1, {VT::I32}},
        {Wit<std::string>::type(), 8, 4, {VT::I32, VT::I32}},
        {Wit<wit::Datetime>::type(), 16, 8, {VT::I64, VT::I32}},
        {Wit<wit::DescriptorFlags>::type(), 1, 1, {VT::I32}},
        {Wit<std::optional<wit::Datetime>>::type(), 24, 8, {VT::I32, VT::I64, VT::I32}},
        // disc, then error-code: disc, then option<string>: disc, pointer, length
        {Wit<std::expected<void, wit::ErrorCode>>::type(),
         20,
         4,
         {VT::I32, VT::I32, VT::I32, VT::I32, VT::I32}},
        {Wit<wit::FieldValue>::type(), 16, 8, {VT::I32, VT::I64, VT::I32}},
        {Wit<wit::LogLevel>::type(), 1, 1, {VT::I32}},
    };
    for (const auto& c : cases) {
        const Layout l = layout_of(*c.type);
        EXPECT_EQ(l.size, c.size) << c.type->to_string();
        EXPECT_EQ(l.align, c.align) << c.type->to_string();
        EXPECT_EQ(flatten(*c.type), c.flat) << c.type->to_string();
    }
}

TEST(CanonicalAbi, InterfaceValuesSurviveMemoryAndFlatForms) {
    wit::FileStat stat;
    // The largest value of the type, which would change if it passed through a narrower or
    // floating-point number on the way.
    stat.size = std::numeric_limits<uint64_t>::max();
    stat.mtime = wit::Datetime{std::numeric_limits<int64_t>::min(), 999'999'999};
    // One character in three UTF-8 bytes, so a length counted in characters would cut it short.
    stat.symlink_target = "\xe2\x82\xac";
    stat.owner = wit::Principal{7, "root"};
    expect_both_ways(stat, "file-stat");
    expect_both_ways(wit::ErrorCode{wit::ErrorCode::Other{"lost"}}, "error-code other");
    expect_both_ways(wit::DescriptorFlags{0xff}, "flags with unknown bits");
    expect_both_ways(wit::FieldValue{wit::FieldValue::Number{-5}}, "field-value number");
    expect_both_ways(wit::FieldValue{wit::FieldValue::Checked{true}}, "field-value checked");
    // NaN is unequal to itself in a float comparison, so this passes only if Val equality accepts
    // the NaN that comes back.
    expect_both_ways(wit::BindingValue{wit::BindingValue::Progress{{std::nanf(""), true}}},
                     "binding progress");
    // Each element holds a pointer to text of its own, and the second has an empty string, so
    // zero-length text inside a list is covered too.
    expect_both_ways(std::vector<wit::EntryDecoration>{{"a", wit::EntryTone::Staged},
                                                       {"", wit::EntryTone::Ignored}},
                     "list of records with strings");
    expect_both_ways(wit::HostCommand{wit::HostCommand::ShowDialog{
                         {"d", "t", {wit::UiNode::Row{{"r", {}, 0u}}}, {}, true}}},
                     "host-command show-dialog");
    // U+10FFFF is the highest valid code point; the surrogate case in the next test shows a value
    // that is refused.
    expect_both_ways(std::tuple<char32_t, uint64_t, int64_t>{U'\U0010FFFF', UINT64_MAX, INT64_MIN},
                     "char and extremes");
    expect_both_ways(
        std::optional<wit::PanelContext>(wit::PanelContext{
            "p", wit::PanelSide::Right, "s", "i", "u", "/", "/", true, 1, 2, {"/a", "/b"}, "/a"}),
        "panel-context");
}

// Each misbehaving value fails with a text; nothing is read past the memory.
TEST(CanonicalAbi, ValuesFromTheGuestAreChecked) {
    struct Case {
        const char* label;
        TypeRef type;
        std::vector<uint8_t> at_64;  // bytes written at offset 64
        // Where load starts. It differs from 64 only in the return-area cases, which test the
        // address itself and need no bytes.
        uint32_t ptr;
        std::string text;
    };
    // Packs a pointer and a length as they lie in guest memory: le32(200, 2) gives 200, 0, 0, 0,
    // 2, 0, 0, 0.
    auto le32 = [](uint32_t a, uint32_t b) {
        return std::vector<uint8_t>{uint8_t(a),       uint8_t(a >> 8), uint8_t(a >> 16),
                                    uint8_t(a >> 24), uint8_t(b),      uint8_t(b >> 8),
                                    uint8_t(b >> 16), uint8_t(b >> 24)};
    };
    // Each range case goes wrong in one way only. 65530 + 100 is 65630, past 65536. 16 +
    // 0xffffffff wraps to 15 in 32 bits, so the sum has to be checked in a wider type. The list at
    // 65528 is aligned to 8, but its two elements end at 65544. Address 68 leaves 4 when divided
    // by 8. The char bytes read as 0xD800, the first surrogate.
    const std::vector<Case> cases = {
        {"option discriminant 2",
         Wit<std::optional<wit::HostCommand>>::type(),
         {2},
         64,
         "invalid variant discriminant"},
        {"error-code 37", Wit<wit::ErrorCode>::type(), {37}, 64, "invalid variant discriminant"},
        {"ui-node 11", Wit<wit::UiNode>::type(), {11}, 64, "invalid variant discriminant"},
        {"host-command 8", Wit<wit::HostCommand>::type(), {8}, 64, "invalid variant discriminant"},
        {"panel-side 2", Wit<wit::PanelSide>::type(), {2}, 64, "invalid variant discriminant"},
        {"string out of bounds", Wit<std::string>::type(), le32(65530, 100), 64,
         "string pointer/length out of bounds of memory"},
        {"string length overflow", Wit<std::string>::type(), le32(16, 0xffffffff), 64,
         "string pointer/length out of bounds of memory"},
        {"invalid UTF-8", Wit<std::string>::type(), le32(200, 2), 64, "invalid utf-8"},
        {"misaligned list", Wit<std::vector<uint32_t>>::type(), le32(201, 1), 64,
         "unaligned pointer"},
        {"list out of bounds", Wit<std::vector<uint64_t>>::type(), le32(64 * 1024 - 8, 2), 64,
         "list pointer/length out of bounds of memory"},
        {"misaligned return area", Wit<wit::Datetime>::type(), {}, 68, "unaligned pointer"},
        {"return area out of bounds",
         Wit<wit::Datetime>::type(),
         {},
         64 * 1024 - 8,
         "pointer out of bounds of memory"},
        {"surrogate char",
         Wit<char32_t>::type(),
         {0x00, 0xd8, 0, 0},
         64,
         "invalid `char` bit pattern"},
    };
    for (const auto& c : cases) {
        Guest g;
        std::copy(c.at_64.begin(), c.at_64.end(), g.bytes.begin() + 64);
        g.bytes[200] = 0xc3;  // a lead byte without its continuation
        // Continuation bytes run from 0x80 to 0xbf, so 0x28 cannot follow 0xc3. Of the cases
        // above, only the invalid UTF-8 one has its text here.
        g.bytes[201] = 0x28;
        auto got = load(*c.type, g.source(), c.ptr);
        // The streamed got->to_string() is evaluated only when the assertion fails, and then got
        // does hold a value.
        ASSERT_FALSE(got) << c.label << " gave " << got->to_string();
        EXPECT_EQ(got.error().message(), c.text) << c.label;
    }
    Guest g;
    g.bytes[64] = 0x80;  // bool: any non-zero byte is true
    EXPECT_EQ(*load(*Wit<bool>::type(), g.source(), 64), Val::boolean(true));
}

// Local file names keep their bytes on the host; a guest is handed text in any encoding.
TEST(CanonicalAbi, HostTextThatIsNotUtf8ReachesTheGuestAsText) {
    const TypeRef type = Wit<std::string>::type();
    for (const StringEncoding encoding :
         {StringEncoding::Utf8, StringEncoding::Utf16, StringEncoding::Latin1Utf16}) {
        Guest g;
        auto target = g.target();
        // The same encoding is set on the source below; text written in one and read in another
        // would not match.
        target.encoding = encoding;
        // 0xE9 followed by a space is a broken sequence and 0xFF is never valid in UTF-8.
        ASSERT_TRUE(store(*type, Val::string("caf\xE9 x\xFF"), target, 64));
        LiftSource source = g.source();
        source.encoding = encoding;
        auto back = load(*type, source, 64);
        ASSERT_TRUE(back) << int(encoding) << ": " << back.error();
        // Each bad byte becomes one U+FFFD, three bytes in UTF-8, so 7 bytes went in and 11 come
        // back. That character does not fit Latin-1, so the third encoding has to use its UTF-16
        // form here.
        EXPECT_EQ(*back, Val::string("caf\xEF\xBF\xBD x\xEF\xBF\xBD")) << int(encoding);
    }
}

TEST(CanonicalAbi, ReallocResultsAreChecked) {
    const TypeRef type = Wit<std::string>::type();
    // 70000 lies past the memory by itself. 65534 lies inside it, but the five bytes of "hello"
    // would end at 65539, so the check must include the length.
    for (auto [ptr, text] : std::vector<std::pair<uint32_t, std::string>>{
             {70000, "realloc return: beyond end of memory"},
             {64 * 1024 - 2, "realloc return: beyond end of memory"}}) {
        Guest g;
        LowerTarget target;
        target.memory = [&] { return std::span<uint8_t>(g.bytes); };
        target.realloc = [ptr](uint32_t, uint32_t, uint32_t,
                               uint32_t) -> std::expected<uint32_t, Error> { return ptr; };
        target.host_side = true;
        std::vector<wasm::Value> flat;
        auto done = lower_flat(*type, Val::string("hello"), target, flat);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().message(), text);
    }
    Guest g;
    LowerTarget misaligned;
    misaligned.memory = [&] { return std::span<uint8_t>(g.bytes); };
    // 3 is well within memory, which leaves alignment as the only fault: a list of u32 needs a
    // multiple of 4. UTF-8 text has alignment 1 and could not show this, hence the list.
    misaligned.realloc = [](uint32_t, uint32_t, uint32_t,
                            uint32_t) -> std::expected<uint32_t, Error> { return 3; };
    misaligned.host_side = true;
    std::vector<wasm::Value> flat;
    auto done =
        lower_flat(*Wit<std::vector<uint32_t>>::type(), Val::list({Val::u32(1)}), misaligned, flat);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), "realloc return: result not aligned");
}

}  // namespace
}  // namespace orvane::plugin_host::component
