/*
 * Pins the exact text of the JSON writer: how floats are spelled, how containers are indented, and
 * how a text that is not UTF-8 is reported. The tests drive a PrettyJsonWriter through paired
 * begin and end calls, with a key before the value of each object member, or hand it a whole
 * parsed value. The result is then read as raw bytes from text(), or from finish(), which gives
 * either those bytes or an error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "orvane/core/settings/pretty_json.hpp"

namespace {

using orvane::core::float32_text;
using orvane::core::float64_text;
using orvane::core::PrettyJsonWriter;

TEST(SettingsPrettyJson, Float32TextsAndExponentThresholds) {
    // The digits are the fewest that read back as the same float, so 0.1f gives 0.1 and not the
    // digits of its double value. Plain notation runs from 1e-5 up to below 1e13: 9.999e12 is
    // written out, 1e13 is not. Plain whole numbers end in ".0", while a form with an exponent
    // needs no fraction. The sign of negative zero is kept.
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {80.0f, "80.0"},
        {0.5f, "0.5"},
        {0.1f, "0.1"},
        {1100.0f, "1100.0"},
        {-3.0f, "-3.0"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {1e-5f, "0.00001"},
        {9.5e-6f, "9.5e-6"},
        {1.5e-7f, "1.5e-7"},
        {1e12f, "1000000000000.0"},
        {9.999e12f, "9999000000000.0"},
        {1e13f, "1e13"},
        {1.25e13f, "1.25e13"},
        {1e20f, "1e20"},
        {std::numeric_limits<float>::max(), "3.4028235e38"},
        {123.456f, "123.456"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(float32_text(c.value), c.text) << "value " << c.value;
}

TEST(SettingsPrettyJson, Float64TextsAndExponentThresholds) {
    // For doubles the upper threshold is 1e16 instead of 1e13, so 1e15 is still written out; 1e-5
    // stays plain as it does for floats.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {2.5, "2.5"},         {0.1, "0.1"},       {1e15, "1000000000000000.0"},
        {1e16, "1e16"},       {1e-5, "0.00001"},  {1e-6, "1e-6"},
        {1.5e300, "1.5e300"}, {-2.0e-7, "-2e-7"}, {5e-324, "5e-324"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(float64_text(c.value), c.text) << "value " << c.value;
}

TEST(SettingsPrettyJson, LayoutOfNestedAndEmptyContainers) {
    PrettyJsonWriter w;
    w.begin_object();
    w.key("a");
    w.begin_array();
    w.unsigned_value(1);
    // Empty containers close on the line they open, as {} and [], even inside an indented array.
    w.begin_object();
    w.end_object();
    w.begin_array();
    w.end_array();
    w.end_array();
    // The quote and the newline are escaped; the slash and the non-ASCII letter pass through as
    // they are.
    w.key("b\"\n/é");
    // JSON has no spelling for infinity, so null is written in its place.
    w.float32_value(std::numeric_limits<float>::infinity());
    w.key("c");
    w.signed_value(-7);
    w.end_object();
    EXPECT_EQ(w.text(),
              "{\n"
              "  \"a\": [\n"
              "    1,\n"
              "    {},\n"
              "    []\n"
              "  ],\n"
              "  \"b\\\"\\n/é\": null,\n"
              "  \"c\": -7\n"
              "}");
}

TEST(SettingsPrettyJson, JsonValuesKeepMemberOrderAndNumberKinds) {
    // The ordered_json type keeps members as parsed, where the plain json type would sort them.
    // The value of "u" is the largest 64-bit unsigned number and would not fit a signed one; 2.0
    // must stay a float and keep its ".0".
    auto value =
        nlohmann::ordered_json::parse(R"({"b": 1, "a": 2.50, "n": -3, "u": 18446744073709551615,
        "l": [true, null, "x\u0001"], "f": 2.0})");
    PrettyJsonWriter w;
    w.json_value(value);
    EXPECT_EQ(w.text(),
              "{\n"
              "  \"b\": 1,\n"
              "  \"a\": 2.5,\n"
              "  \"n\": -3,\n"
              "  \"u\": 18446744073709551615,\n"
              "  \"l\": [\n"
              "    true,\n"
              "    null,\n"
              "    \"x\\u0001\"\n"
              "  ],\n"
              "  \"f\": 2.0\n"
              "}");
}

TEST(SettingsPrettyJson, TheFirstTextThatIsNotUtf8IsNamedByItsPlace) {
    using Write = void (*)(PrettyJsonWriter&);
    const struct {
        Write write;
        const char* error;  // empty: the text is given
    } cases[] = {
        {[](PrettyJsonWriter& w) { w.string_value("caf\xE9"); }, "the value is not valid UTF-8"},
        {[](PrettyJsonWriter& w) {
             w.begin_object();
             w.key("k\xFF");
             w.null_value();
             w.end_object();
         },
         "a key of the top-level object is not valid UTF-8"},
        {[](PrettyJsonWriter& w) {
             w.begin_object();
             w.key("a");
             w.begin_array();
             w.string_value("fine \xC3\xA9");
             w.begin_object();
             w.end_object();
             w.begin_array();
             w.unsigned_value(1);
             // These bytes encode the surrogate U+D800, which UTF-8 forbids. The string is element
             // 1 of the array that is element 2 of "a", hence `a[2][1]`. The invalid string under
             // "later" goes unreported, as the first one wins.
             w.string_value("\xED\xA0\x80");
             w.end_array();
             w.end_array();
             w.key("later");
             w.string_value("\xFF");
             w.end_object();
         },
         "`a[2][1]` is not valid UTF-8"},
        {[](PrettyJsonWriter& w) {
             w.begin_array();
             w.begin_object();
             w.key("m");
             w.begin_object();
             // This is an overlong form of the slash. A bad key cannot be named by its own text,
             // so the error gives the path of the object that holds it.
             w.key("\xC0\xAF");
             w.null_value();
             w.end_object();
             w.end_object();
             w.end_array();
         },
         "a key of `[0].m` is not valid UTF-8"},
        {[](PrettyJsonWriter& w) {
             w.begin_object();
             // A four-byte character, a control character and the noncharacter U+FFFE are all
             // valid UTF-8, so this case must succeed.
             w.key("\xF0\x9F\x98\x80");
             w.string_value("\x01\xEF\xBF\xBE");
             w.end_object();
         },
         ""},
    };
    for (const auto& c : cases) {
        PrettyJsonWriter w;
        c.write(w);
        const std::string bytes = w.text();
        const auto text = w.finish();
        if (*c.error == 0) {
            EXPECT_EQ(text, bytes);
            continue;
        }
        ASSERT_FALSE(text) << bytes;
        EXPECT_EQ(text.error().kind(), orvane::vfs_types::IoErrorKind::InvalidData);
        EXPECT_EQ(text.error().to_string(), c.error) << bytes;
    }
}

}  // namespace
