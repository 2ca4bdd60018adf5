/*
 * Pins down which JSON texts the strict reader accepts and the exact error text, with line and
 * column, for those it refuses. The sample types are bound to JSON by json_read overloads, whose
 * static tables name the fields and their rules; read_document fills a Doc through them. Most
 * tests are tables of input and expected text that run through check and error_of. The last few
 * drive a Reader directly, where a value is read first and finish then confirms that nothing
 * follows it.
 */
#include "orvane/vfs/json_strict.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace json = orvane::vfs::json;

namespace sample {

enum class Color { Red, Green, Blue };

// As an array, [true] is enough for this type: its table asks for one element, and note may be
// left out.
struct Inner {
    bool flag = false;
    std::optional<std::string> note;
};

// The member initialisers count: a field that the text leaves out keeps the value it has here.
struct Doc {
    std::uint32_t version = 0;
    std::optional<std::string> name;
    std::vector<std::string> tags;  // empty when absent or null
    std::optional<Inner> inner;
    std::optional<Color> color;
    std::map<std::string, float> widths;
    bool extra = true;  // true when absent; null is a type error
};

// The overloads live in the namespace of their types, so the reader's templates find them through
// the argument type. The table is built on the first call and reused after that.
bool json_read(json::Reader& r, Color& out) {
    static const json::Enum<Color> table(
        "Color", {{"red", Color::Red}, {"green", Color::Green}, {"blue", Color::Blue}});
    return table.read(r, out);
}

bool json_read(json::Reader& r, Inner& out) {
    static const auto table = json::Record<Inner>("Inner")
                                  .required("flag", &Inner::flag)
                                  .optional("note", &Inner::note)
                                  .min_elements(1);
    return table.read(r, out);
}

// The order of the entries is part of the format, since the array form assigns its values in this
// order. An optional field accepts null and a defaulted one does not: null then reaches the reader
// of the field's own type and is refused. The field tags is a plain vector, so null leaves it
// empty.
bool json_read(json::Reader& r, Doc& out) {
    static const auto table = json::Record<Doc>("Doc")
                                  .required("version", &Doc::version)
                                  .optional("name", &Doc::name)
                                  .optional("tags", &Doc::tags)
                                  .optional("inner", &Doc::inner)
                                  .optional("color", &Doc::color)
                                  .defaulted("widths", &Doc::widths)
                                  .defaulted("extra", &Doc::extra)
                                  .min_elements(2);
    return table.read(r, out);
}

}  // namespace sample

namespace {

// Folds success and failure into one string, so a table row can expect either. An accepted text
// gives "ok" whatever values it held.
std::string error_of(std::string_view text) {
    auto doc = json::read_document<sample::Doc>(text);
    return doc ? std::string("ok") : doc.error().to_string();
}

// Both views point at string literals, which outlive the tables.
struct Case {
    std::string_view input;
    std::string_view expected;  // "ok" or the complete error text
};

void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(c.input), c.expected) << "input: " << c.input;
    }
}

TEST(JsonStrict, ReadsRecordWithEveryKindOfField) {
    auto doc = json::read_document<sample::Doc>(R"({
        "version": 4, "name": "n", "tags": ["a", "b", "a"],
        "inner": {"flag": true, "note": null}, "color": "green",
        "widths": {"size": 80, "name": 1.5e2}, "extra": false})");
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->version, 4u);
    EXPECT_EQ(doc->name, "n");
    // A list keeps its repeated values, unlike the keys of a record, which may not repeat.
    EXPECT_EQ(doc->tags, (std::vector<std::string>{"a", "b", "a"}));
    ASSERT_TRUE(doc->inner);
    EXPECT_TRUE(doc->inner->flag);
    EXPECT_FALSE(doc->inner->note);
    EXPECT_EQ(doc->color, sample::Color::Green);
    // Floats may be written as integers or with an exponent: 80 becomes 80.0 and 1.5e2 becomes
    // 150.0.
    EXPECT_EQ(doc->widths, (std::map<std::string, float>{{"size", 80.0f}, {"name", 150.0f}}));
    EXPECT_FALSE(doc->extra);
}

TEST(JsonStrict, AbsentAndNullFollowTheFieldRule) {
    auto doc = json::read_document<sample::Doc>(
        R"({"version": 1, "name": null, "tags": null, "inner": null, "color": null})");
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_FALSE(doc->name);
    EXPECT_TRUE(doc->tags.empty());
    EXPECT_FALSE(doc->inner);
    EXPECT_FALSE(doc->color);
    EXPECT_TRUE(doc->extra);  // the initialiser is the default

    // The column is that of the last byte consumed. In the first row null takes up columns 25 to
    // 28, so the error is placed at 28.
    check({
        {R"({"version": 1, "extra": null})",
         "invalid type: null, expected a boolean at line 1 column 28"},
        {R"({"version": null})", "invalid type: null, expected u32 at line 1 column 16"},
        {R"({"version": 1, "inner": {"flag": null}})",
         "invalid type: null, expected a boolean at line 1 column 37"},
    });
}

TEST(JsonStrict, PositionsCountBytesOnTheLine) {
    // Columns start at 1 and a line break sets the count back to 0, so the raw break inside the
    // string is reported at column 0 of the line it opens. A byte order mark is not skipped: its
    // first byte is already an unexpected value at column 1.
    check({
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"{}", "missing field `version` at line 1 column 2"},
        {"{\n  \"name\": \"x\"\n}", "missing field `version` at line 3 column 1"},
        {"{\"version\": 1}\n", "ok"},
        {"{\"version\": 1}\n\n  x", "trailing characters at line 3 column 3"},
        {"{\"version\": 1} {}", "trailing characters at line 1 column 16"},
        {"\xEF\xBB\xBF{\"version\": 1}", "expected value at line 1 column 1"},
        {"{\"version\": 1,\n \"name\": \"a\nb\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 3 column 0"},
    });
}

TEST(JsonStrict, SyntaxErrors) {
    // Rows with the key zz show that values of undeclared fields are still checked for form: in
    // "tru}" the brace at column 25 stands where the e should be. Range is another matter, as
    // 1e400 fails for version and passes when skipped. Input that ends early is named after the
    // innermost thing still open, be it an object, a list, a value or a string.
    check({
        {R"({"version": 1,})", "trailing comma at line 1 column 15"},
        {R"({"version": 1, "tags": ["a",]})", "trailing comma at line 1 column 29"},
        {R"({"version": 1, "zz": [1,]})", "trailing comma at line 1 column 25"},
        {R"({"version": 1, "zz": {"a": 1,}})", "trailing comma at line 1 column 30"},
        {R"({"version": 1 "name": "x"})", "expected `,` or `}` at line 1 column 15"},
        {R"({"version" 1})", "expected `:` at line 1 column 12"},
        {R"({version: 1})", "key must be a string at line 1 column 2"},
        {R"({"version": 1, "tags": ["a" "b"]})", "expected `,` or `]` at line 1 column 29"},
        {R"({"version": 1, "zz": tru})", "expected ident at line 1 column 25"},
        {R"({"version": 1, "zz": 01})", "invalid number at line 1 column 23"},
        {R"({"version": 1, "zz": 1.})", "invalid number at line 1 column 24"},
        {R"({"version": 1, "zz": -x})", "invalid number at line 1 column 23"},
        {R"({"version": 1e400})", "number out of range at line 1 column 17"},
        {R"({"version": 1, "zz": 1e400})", "ok"},  // skipped numbers are only checked for form
        {R"({"version": 1, "name": "\q"})", "invalid escape at line 1 column 26"},
        {R"({"version": 1, "zz": 'a'})", "expected value at line 1 column 22"},
        {R"({"version": 1, /* c */ "name": "x"})", "key must be a string at line 1 column 16"},
        // The three ends of input.
        {R"({"version": 1)", "EOF while parsing an object at line 1 column 13"},
        {R"({"version": 1, "tags": ["a")", "EOF while parsing a list at line 1 column 27"},
        {R"({"version": 1, "name":)", "EOF while parsing a value at line 1 column 22"},
        {R"({"version": 1, "name": "ab)", "EOF while parsing a string at line 1 column 26"},
        {R"({"version": 1, "zz": {"a": [1, {"b")",
         "EOF while parsing an object at line 1 column 35"},
    });
}

TEST(JsonStrict, TypesAreStrict) {
    // The spelling decides the kind of a number: 4.0 and 2e6 are floating point even though their
    // values are whole, and -0 is one too, since an integer would lose the sign. A wrong kind is
    // an "invalid type", while an integer outside the range is an "invalid value": 4294967295 is
    // the largest u32, and one more is refused. Scalars are reported at their last byte, but a
    // list or map at the byte before its bracket, which has not been consumed yet.
    check({
        {R"({"version": "4"})", "invalid type: string \"4\", expected u32 at line 1 column 15"},
        {R"({"version": 4.0})",
         "invalid type: floating point `4.0`, expected u32 at line 1 column 15"},
        {R"({"version": 2e6})",
         "invalid type: floating point `2000000.0`, expected u32 at line 1 column 15"},
        {R"({"version": -0})",
         "invalid type: floating point `-0.0`, expected u32 at line 1 column 14"},
        {R"({"version": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 14"},
        {R"({"version": 4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
        {R"({"version": 4294967295})", "ok"},
        {R"({"version": 1, "extra": "false"})",
         "invalid type: string \"false\", expected a boolean at line 1 column 31"},
        {R"({"version": 1, "extra": 1})",
         "invalid type: integer `1`, expected a boolean at line 1 column 25"},
        {R"({"version": 1, "tags": "a"})",
         "invalid type: string \"a\", expected a sequence at line 1 column 26"},
        {R"({"version": 1, "tags": {}})",
         "invalid type: map, expected a sequence at line 1 column 23"},
        {R"({"version": 1, "tags": [null]})",
         "invalid type: null, expected a string at line 1 column 28"},
        {R"({"version": 1, "inner": "x"})",
         "invalid type: string \"x\", expected struct Inner at line 1 column 27"},
        {R"({"version": 1, "inner": true})",
         "invalid type: boolean `true`, expected struct Inner at line 1 column 28"},
        {R"({"version": 1, "widths": []})",
         "invalid type: sequence, expected a map at line 1 column 25"},
        {R"({"version": 1, "widths": {"a": null}})",
         "invalid type: null, expected f32 at line 1 column 35"},
        {"[]", "invalid length 0, expected struct Doc with 7 elements at line 1 column 2"},
        {"\"doc\"", "invalid type: string \"doc\", expected struct Doc at line 1 column 5"},
    });
}

TEST(JsonStrict, KeysAreExactAndDeclaredOnce) {
    // "Version" differs in case, so it is skipped as undeclared and version is found missing at
    // the closing brace. A repeated field is refused at the end of its second key, before the
    // value is looked at, and a first value of null counts as given: the second "name" ends at
    // column 35.
    check({
        {R"({"Version": 1})", "missing field `version` at line 1 column 14"},
        {R"({"version": 1, "version": 1})", "duplicate field `version` at line 1 column 24"},
        {R"({"version": 1, "name": null, "name": "x"})",
         "duplicate field `name` at line 1 column 35"},
        {R"({"version": 1, "name" : "x", "name" : "y"})",
         "duplicate field `name` at line 1 column 36"},
        // Undeclared keys may repeat and hold anything well-formed, at any level.
        {R"({"zz": 1, "zz": [{"a": [true, null, -1.5e3, "s"]}, {}], "version": 1,
            "inner": {"flag": false, "zz": {"deep": [[[]]]}, "zz": null}})",
         "ok"},
        {R"({"version": 1, "zz": [1 2]})", "expected `,` or `]` at line 1 column 25"},
        {R"({"version": 1, "zz": {"a" 1}})", "expected `:` at line 1 column 27"},
        {R"({"version": 1, "zz": {1: 1}})", "key must be a string at line 1 column 23"},
    });
}

TEST(JsonStrict, LoneSurrogatesPassOnlyInSkippedValues) {
    check({
        {R"({"version": 1, "zz": "\ud800"})", "ok"},
        {R"({"version": 1, "zz": {"k": ["\udc00x"]}})", "ok"},
        {R"({"version": 1, "zz": "\u12"})", "invalid escape at line 1 column 27"},
        {R"({"version": 1, "name": "\ud800"})", "unexpected end of hex escape at line 1 column 31"},
        {R"({"version": 1, "name": "\udc00"})",
         "lone leading surrogate in hex escape at line 1 column 30"},
        {R"({"version": 1, "name": "\ud800\u0041"})",
         "lone leading surrogate in hex escape at line 1 column 36"},
        {R"({"version": 1, "name": "\ud83d\ude00 \u00e9"})", "ok"},
    });
    auto doc =
        json::read_document<sample::Doc>(R"({"version": 1, "name": "\ud83d\ude00\u00e9\/"})");
    ASSERT_TRUE(doc);
    // The pair d83d de00 joins to U+1F600, which takes the four bytes F0 9F 98 80. The escape 00e9
    // gives C3 A9, and the escaped slash gives a plain one.
    EXPECT_EQ(doc->name, "\xF0\x9F\x98\x80\xC3\xA9/");
}

TEST(JsonStrict, InvalidUtf8IsRefusedInReadTexts) {
    // The bad byte is at column 25, yet the error is at 26, the closing quote: the encoding is
    // checked once the whole string has been taken in.
    check({
        {"{\"version\": 1, \"name\": \"\xFF\"}", "invalid unicode code point at line 1 column 26"},
        {"{\"version\": 1, \"zz\": \"\xFF\"}", "ok"},
    });
}

TEST(JsonStrict, Enumerations) {
    // A variant may also be written as an object with the variant as its one key and null as the
    // value.
    auto doc = json::read_document<sample::Doc>(R"({"version": 1, "color": {"blue": null}})");
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->color, sample::Color::Blue);
    // In the object form an unknown name is refused at the key, before its value is read. A second
    // member is refused too: after null ends at column 36 the closing brace has to follow.
    check({
        {R"({"version": 1, "color": "Red"})",
         "unknown variant `Red`, expected one of `red`, `green`, `blue` at line 1 column 29"},
        {R"({"version": 1, "color": {"pink": null}})",
         "unknown variant `pink`, expected one of `red`, `green`, `blue` at line 1 column 31"},
        {R"({"version": 1, "color": {"red": 1}})",
         "invalid type: integer `1`, expected unit at line 1 column 33"},
        {R"({"version": 1, "color": {"red": null, "x": 1}})", "expected value at line 1 column 36"},
        {R"({"version": 1, "color": 3})",
         "invalid type: integer `3`, expected enum Color at line 1 column 25"},
    });
}

TEST(JsonStrict, ArrayFormTakesValuesInFieldOrder) {
    // The values go to version, name, tags, inner and color in turn, with null for tags. The last
    // two fields are missing and keep their defaults, which is allowed from two elements on.
    auto doc = json::read_document<sample::Doc>(R"([7, "n", null, [true], "red"])");
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->version, 7u);
    EXPECT_EQ(doc->name, "n");
    ASSERT_TRUE(doc->inner);
    EXPECT_TRUE(doc->inner->flag);
    EXPECT_EQ(doc->color, sample::Color::Red);
    EXPECT_TRUE(doc->extra);
    // The length errors name the full number of fields, 7 or 2, though fewer would do. A surplus
    // eighth value is not a length error: the reader wants the closing bracket after the seventh
    // and reports trailing characters at column 40.
    check({
        {"[7, null]", "ok"},
        {"[7]", "invalid length 1, expected struct Doc with 7 elements at line 1 column 3"},
        {R"([7, null, null, null, null, {}, false, 1])", "trailing characters at line 1 column 40"},
        {R"([7, null, null, null, null, {}, false,])", "trailing comma at line 1 column 39"},
        {R"([7, null, null, []])",
         "invalid length 0, expected struct Inner with 2 elements at line 1 column 18"},
    });
}

TEST(JsonStrict, MapsKeepTheLaterValue) {
    // Keys of a map are data and not declared fields, so a repeated one is no error: the 3
    // replaces the 1 under "a".
    auto doc =
        json::read_document<sample::Doc>(R"({"version": 1, "widths": {"a": 1, "b": 2, "a": 3}})");
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->widths, (std::map<std::string, float>{{"a", 3.0f}, {"b", 2.0f}}));
}

TEST(JsonStrict, NestingIsLimitedOnlyWhereRead) {
    // 127 levels of read lists nest; the 128th does not.
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    nlohmann::ordered_json value;
    const std::string ok = nested(127), too_deep = nested(128);
    {
        json::Reader r(ok);
        EXPECT_TRUE(r.read_any(value) && r.finish());
    }
    {
        // A fresh reader is made for the second text, since the first one has already run to its
        // end. The column of the error, 128, is that of the first bracket over the limit.
        json::Reader r(too_deep);
        ASSERT_FALSE(r.read_any(value));
        EXPECT_EQ(r.error().to_string(), "recursion limit exceeded at line 1 column 128");
    }
    // A skipped value may nest far deeper.
    EXPECT_EQ(error_of("{\"version\": 1, \"zz\": " + nested(5000) + "}"), "ok");
}

TEST(JsonStrict, AnyValueKeepsMemberOrderAndExactIntegers) {
    json::Reader r(
        R"({"b": 1, "a": 2.50, "b": -9223372036854775808, "c": [18446744073709551615, -0]})");
    nlohmann::ordered_json value;
    ASSERT_TRUE(r.read_any(value) && r.finish()) << r.error();
    // The second "b" replaces the value but keeps the place of the first, so b still precedes a.
    // The integers are the lowest signed and the highest unsigned 64-bit values, which a detour
    // through double would round. The -0 stays a floating point number and so keeps its sign, and
    // 2.50 is written back in its shortest form.
    EXPECT_EQ(value.dump(),
              R"({"b":-9223372036854775808,"a":2.5,"c":[18446744073709551615,-0.0]})");
    // This value is above the signed 64-bit range, so it has to be stored as unsigned.
    EXPECT_TRUE(value["c"][0].is_number_unsigned());
    EXPECT_TRUE(value["b"].is_number_integer());
}

TEST(JsonStrict, FixedArrays) {
    auto read_pair = [](std::string_view text) -> std::string {
        json::Reader r(text);
        std::array<float, 2> out{};
        // Either step can fail, and the reader keeps the error of the one that did. Without
        // finish, text after the closing bracket would go unnoticed.
        if (!json::read_value(r, out) || !r.finish()) return r.error().to_string();
        return std::to_string(out[0]) + "," + std::to_string(out[1]);
    };
    EXPECT_EQ(read_pair("[400, 300.5]"), "400.000000,300.500000");
    EXPECT_EQ(read_pair("[800]"),
              "invalid length 1, expected an array of length 2 at line 1 column 5");
    // Too many values fail where the closing bracket was due: the third one starts at column 12.
    // Too few are a length error instead, given at the bracket itself.
    EXPECT_EQ(read_pair("[800, 600, 1]"), "trailing characters at line 1 column 12");
}

}  // namespace
