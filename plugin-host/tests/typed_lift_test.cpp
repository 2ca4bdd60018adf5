/*
 * Checks that two ways of lifting a value out of guest memory agree: the generic one,
 * component::load and then from_val, and the typed one, component::load_into with a Reader. Random
 * makes a value, Memory receives its lowered bytes, and a trial may then damage the bytes, the
 * read address or the memory's end before both lifts read it. They must match in success, in value
 * and in exact error text. A second, hand-written test patches one string to pin the messages for
 * bad text.
 */
#include "orvane/plugin_host/vfs/typed_lift.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <utility>

#include "orvane/plugin_host/wit/common.hpp"

namespace orvane::plugin_host::vfs::typed_lift {
namespace {

using component::LiftSource;
using component::LowerTarget;
using component::StringEncoding;
using wit::Wit;

// Strings grow upwards from here and the value itself is stored at 256, so the value has 768 bytes
// before the two would meet.
constexpr uint32_t kStringsAt = 1024;

// A guest memory with a bump allocator for the strings of a lowered value.
struct Memory {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(4096);
    uint32_t top = kStringsAt;
    // The lambdas capture this, so the Memory must stay where it is and outlive the target.
    LowerTarget target(StringEncoding encoding) {
        LowerTarget t;
        t.memory = [this] { return std::span<uint8_t>(bytes); };
        t.realloc = [this](uint32_t old_ptr, uint32_t old_size, uint32_t align,
                           uint32_t size) -> std::expected<uint32_t, Error> {
            // Rounds top up to the alignment: 1025 with align 2 becomes 1026. Old blocks are not
            // reused, so top also marks the end of the string data for the damage cases below.
            top = (top + align - 1) / align * align;
            const uint32_t at = top;
            top += size;
            std::memmove(bytes.data() + at, bytes.data() + old_ptr, std::min(old_size, size));
            return at;
        };
        t.encoding = encoding;
        t.host_side = true;
        return t;
    }
};

template <class V, size_t... I>
void emplace_case(V& v, size_t index, std::index_sequence<I...>) {
    ((index == I ? (void)v.template emplace<I>() : void()), ...);
}

struct Random {
    // All draws come from this one engine, so adding or removing a draw changes every later value
    // for the same seed.
    std::mt19937 rng;
    explicit Random(uint32_t seed) : rng(seed) {}
    // n must be at least 1, since n - 1 would wrap round for 0.
    uint32_t below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }
    bool coin() { return below(2) == 1; }

    std::string text() {
        // Covers the empty string and characters of one to four UTF-8 bytes. Some texts fit in
        // Latin-1 and some do not.
        static const char* const texts[] = {"",
                                            "a",
                                            "notes.txt",
                                            "Привет",
                                            "日本語の名前",
                                            "\xf0\x9f\x98\x80 smile",
                                            "ümlaut-ß",
                                            "a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p"};
        return texts[below(std::size(texts))];
    }
    std::optional<std::string> maybe_text() {
        return coin() ? std::optional(text()) : std::nullopt;
    }
    template <class T>
    T named_variant() {
        T out;
        constexpr size_t n = std::variant_size_v<decltype(out.value)>;
        const size_t index = below(n);
        // The last case must be Other, which carries an optional text and so is built by hand. The
        // n - 1 cases before it are emplaced by index.
        if (index + 1 == n) {
            out.value = typename T::Other{maybe_text()};
        } else {
            emplace_case(out.value, index, std::make_index_sequence<n - 1>());
        }
        return out;
    }
    std::optional<wit::Datetime> time() {
        if (!coin()) return std::nullopt;
        // The first number runs from -2147483648 to 2147483647, so negative times come up as well.
        return wit::Datetime{int64_t(rng()) - (int64_t(1) << 31), below(1'000'000'000)};
    }
    std::optional<wit::Principal> principal() {
        if (!coin()) return std::nullopt;
        return wit::Principal{uint32_t(rng()), text()};
    }
    wit::FileStat stat() {
        wit::FileStat s;
        s.size = (uint64_t(rng()) << 32) | rng();
        s.atime = time();
        s.mtime = time();
        s.btime = time();
        s.ctime = time();
        if (coin()) s.chmod = uint32_t(rng());
        s.symlink_target = maybe_text();
        s.mime_type = maybe_text();
        s.owner = principal();
        s.group = principal();
        return s;
    }
    // The overloads of make let expect_both_lifts_agree fill whichever result type it was given;
    // about half the values are errors.
    void make(StatResult& r) {
        if (coin())
            r = std::unexpected(named_variant<wit::ErrorCode>());
        else
            r = std::tuple(named_variant<wit::DescriptorType>(), stat());
    }
    void make(TypeResult& r) {
        if (coin())
            r = std::unexpected(named_variant<wit::ErrorCode>());
        else
            r = named_variant<wit::DescriptorType>();
    }
    void make(UnitResult& r) {
        if (coin())
            r = std::unexpected(named_variant<wit::ErrorCode>());
        else
            r = {};
    }
    // Bytes that hit discriminant edges more often than chance would.
    uint8_t byte() {
        // A listed byte comes up with chance 1/24 + 1/512, about 4.4%, against 0.2% for one not
        // listed.
        static const uint8_t edges[] = {0, 1, 2, 6, 7, 8, 35, 36, 37, 0x7f, 0x80, 0xff};
        return coin() ? edges[below(std::size(edges))] : uint8_t(rng());
    }
};

// One damaged copy of a lowered value: what was done to it, for the failure message.
struct Trial {
    // Also steers the checks: while it still reads "intact", the lifted value must equal the
    // original.
    std::string what;
    uint32_t ptr;
    size_t memory_size;
};

template <class R>
void expect_both_lifts_agree(uint32_t seed, int trials) {
    const component::TypeRef type = Wit<R>::type();
    const component::Layout layout = component::layout_of(*type);
    // One generator serves all trials, so repeating trial n means running the trials before it
    // too.
    Random random(seed);
    std::map<std::string, int> outcomes;
    for (int n = 0; n < trials; ++n) {
        const auto encoding = StringEncoding(random.below(3));
        R value;
        random.make(value);
        Memory memory;
        auto target = memory.target(encoding);
        const uint32_t at = 256;
        ASSERT_TRUE(component::store(*type, Wit<R>::to_val(value), target, at));

        Trial trial{"intact", at, memory.bytes.size()};
        switch (random.below(6)) {
            case 0:
                break;
            case 1:
            case 2:  // bytes of the value itself
                trial.what = "bytes";
                for (uint32_t k = 0, count = 1 + random.below(3); k < count; ++k) {
                    const uint32_t i = at + random.below(layout.size);
                    // The drawn byte may equal the old one, so a damaged value can still lift
                    // well; only agreement is asked of it.
                    memory.bytes[i] = random.byte();
                    trial.what += fmt::format(" [{}]={}", i - at, memory.bytes[i]);
                }
                break;
            case 3:  // bytes of its strings
                // A value without strings leaves top at kStringsAt. It then stays "intact", and
                // below is not called with 0.
                if (memory.top > kStringsAt) {
                    trial.what = "strings";
                    const uint32_t i = kStringsAt + random.below(memory.top - kStringsAt);
                    memory.bytes[i] = random.byte();
                    trial.what += fmt::format(" string byte {}={}", i, memory.bytes[i]);
                }
                break;
            case 4:  // the value read from elsewhere: misaligned or running off the end
                // With align 4 the offset is 0 to 7, of which 0 and 4 are aligned.
                trial.ptr = at + random.below(layout.align * 2);
                trial.what = fmt::format("at {}", trial.ptr);
                break;
            case 5:  // memory that ends inside the value or its strings
                // The size runs from 256, where nothing of the value is left, up to top, where all
                // of it is still there.
                trial.memory_size = at + random.below(memory.top - at + 1);
                trial.what = fmt::format("memory of {} bytes", trial.memory_size);
                break;
        }

        LiftSource from;
        from.memory = std::span<const uint8_t>(memory.bytes).first(trial.memory_size);
        from.encoding = encoding;
        from.host_side = true;
        // Run at once, so that a failure of load or of from_val ends up as one error to compare.
        std::expected<R, Error> generic = [&]() -> std::expected<R, Error> {
            auto v = component::load(*type, from, trial.ptr);
            if (!v) return std::unexpected(v.error());
            return Wit<R>::from_val(*v);
        }();
        Reader<R> reader;
        auto typed = component::load_into(*type, from, trial.ptr, reader);

        const std::string label =
            fmt::format("seed {} trial {} encoding {}: {}", seed, n, int(encoding), trial.what);
        // The verdicts are compared first, because the branches below read a value or an error on
        // the strength of it.
        ASSERT_EQ(bool(generic), bool(typed))
            << label << "; generic: " << (generic ? "ok" : generic.error().message())
            << ", typed: " << (typed ? "ok" : typed.error().message());
        if (generic) {
            ASSERT_TRUE(reader.value()) << label;
            ASSERT_TRUE(*reader.value() == *generic) << label;
            if (trial.what == "intact") {
                ASSERT_TRUE(*generic == value) << label;
            }
            ++outcomes["ok"];
        } else {
            // When a value is damaged in several places, equal messages mean that both lifts meet
            // the same fault first.
            ASSERT_EQ(typed.error().message(), generic.error().message()) << label;
            ++outcomes[generic.error().message()];
        }
    }
    // The table reaches every kind of check, not only the values that pass.
    std::set<std::string> seen;
    for (const auto& [what, count] : outcomes)
        seen.insert(what);
    // Fewer trials or another seed may miss one of these outcomes and fail here, even when the
    // lifts agree.
    for (const char* want : {"ok", component::kTrapDiscriminant, component::kTrapOutOfBounds,
                             component::kTrapUnaligned}) {
        EXPECT_TRUE(seen.contains(want)) << "no trial gave: " << want;
    }
}

TEST(TypedLift, AStatResultLiftsAsTheGenericLiftDoes) {
    expect_both_lifts_agree<StatResult>(11, 4000);
}

TEST(TypedLift, ADescriptorTypeResultLiftsAsTheGenericLiftDoes) {
    expect_both_lifts_agree<TypeResult>(12, 3000);
}

// A success has no payload here, so strings come only from an error's Other case.
TEST(TypedLift, AnErrorCodeResultLiftsAsTheGenericLiftDoes) {
    expect_both_lifts_agree<UnitResult>(13, 3000);
}

TEST(TypedLift, BadStringsFailAsInTheGenericLift) {
    // A stat whose mime type is a string of each damaged kind, in UTF-8 memory.
    struct Case {
        std::vector<uint8_t> text;
        uint32_t length;
        const char* want;
    };
    // 0xe6 0x97 is the start of a three-byte character, hence "incomplete" and not "invalid". The
    // length 4000 is below the memory's 4096 bytes, but 1024 + 4000 = 5024 runs past them.
    const Case cases[] = {
        {{'o', 'k'}, 2, nullptr},
        {{0xff}, 1, "invalid utf-8"},
        {{0xe6, 0x97}, 2, "incomplete utf-8 byte sequence"},
        {{0xed, 0xa0, 0x80}, 3, "invalid utf-8"},  // a surrogate
        {{'x'}, 1u << 28, "string pointer/length out of bounds of memory"},
        {{'x'}, 4000, "string pointer/length out of bounds of memory"},
    };
    for (const Case& c : cases) {
        Memory memory;
        StatResult value = std::tuple(wit::DescriptorType{}, wit::FileStat{});
        // Storing a real string first sets the option as present; its bytes and length are then
        // overwritten.
        std::get<1>(*value).mime_type = "placeholder";
        auto target = memory.target(StringEncoding::Utf8);
        ASSERT_TRUE(component::store(*Wit<StatResult>::type(), Wit<StatResult>::to_val(value),
                                     target, 256));
        // The mime type's option sits at 124 in the stat, the stat at 16 in the pair, the
        // pair at 8 in the result: its string's pointer and length at 256 + 152.
        std::memcpy(memory.bytes.data() + kStringsAt, c.text.data(), c.text.size());
        const uint32_t ptr = kStringsAt;
        // 8 + 16 + 124 = 148 is where the option's discriminant sits. The payload follows at the
        // next multiple of 4, so the pointer is at 152 and the length at 156.
        std::memcpy(memory.bytes.data() + 256 + 152, &ptr, 4);
        std::memcpy(memory.bytes.data() + 256 + 156, &c.length, 4);
        LiftSource from;
        from.memory = memory.bytes;
        from.host_side = true;
        Reader<StatResult> reader;
        auto typed = component::load_into(*Wit<StatResult>::type(), from, 256, reader);
        auto generic = component::load(*Wit<StatResult>::type(), from, 256);
        // A null want marks the case that must lift.
        if (!c.want) {
            ASSERT_TRUE(typed) << typed.error().message();
            EXPECT_EQ(std::get<1>(**reader.value()).mime_type, "ok");
            EXPECT_TRUE(generic);
            continue;
        }
        ASSERT_FALSE(typed) << c.want;
        EXPECT_EQ(typed.error().message(), c.want);
        ASSERT_FALSE(generic) << c.want;
        EXPECT_EQ(generic.error().message(), c.want);
    }
}

}  // namespace
}  // namespace orvane::plugin_host::vfs::typed_lift
