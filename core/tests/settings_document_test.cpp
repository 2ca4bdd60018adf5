/*
 * Pins the JSON form of the settings in both directions: settings_text turns SettingsData into
 * text, and parse_settings_text turns text into a document or an error. The helpers canonical, for
 * expected output, and doc, for input, supply the surrounding JSON, so a case spells out only the
 * members it is about. Whole texts are compared, which fixes key order, indentation, number form
 * and the choice between null and an absent key. The accepted table writes each document again
 * after reading it, tying both functions together.
 */
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "orvane/core/settings/settings_file.hpp"

namespace {

using namespace orvane::core;

// The documented example: every kind of part once.
SettingsData example_data() {
    SettingsData data;
    data.locale = "ru";
    data.show_hidden_files = false;
    data.list_columns = ListColumnsFile{{"size", "modified"}, {{{"size", 80.0f}}, {}}};
    // An engaged but empty path list is written as [], whereas an unset one would be null. The
    // empty second member of the git entry leaves no key in the text.
    data.plugins = PluginsFile{std::vector<std::string>{},
                               std::map<std::string, PluginUserSettings>{{"git", {false, {}}}}};
    data.previewers = std::map<std::string, nlohmann::ordered_json>{
        {"image", nlohmann::ordered_json{{"checkerboard", true}}}};
    // Each emplace creates one optional level and returns a reference to it, so appearance, dock
    // and progress exist before mode is set.
    data.appearance.emplace().dock.emplace().progress.emplace().mode = DockProgressMode::QueuedOnly;
    data.panel = PanelFile{"prefix"};
    data.accepted_agreements = {"eula-eap1"};
    return data;
}

// Even the two-space indent and the absence of a final newline count. The width 80 must keep its
// fraction, and the version comes from the writer, as example_data sets none.
constexpr const char* kExampleText = R"({
  "version": 4,
  "locale": "ru",
  "show_hidden_files": false,
  "list_columns": {
    "visible": [
      "size",
      "modified"
    ],
    "widths": {
      "left": {
        "size": 80.0
      },
      "right": {}
    }
  },
  "plugins": {
    "paths": [],
    "settings": {
      "git": {
        "enabled": false
      }
    }
  },
  "preview": null,
  "previewers": {
    "image": {
      "checkerboard": true
    }
  },
  "appearance": {
    "dock": {
      "progress": {
        "mode": "queued_only"
      }
    }
  },
  "panel": {
    "fast_search": "prefix"
  },
  "accepted_agreements": [
    "eula-eap1"
  ]
})";

// The keys every document has, then `rest` (members with their leading ",\n").
std::string canonical(std::string_view rest = "") {
    // These keys are written even when nothing is set, while the other root parts then leave their
    // key out. No comma follows preview, so rest must bring its own. The result suits only
    // documents whose locale, list_columns, plugins and preview are all null; other cases spell
    // out the full text.
    return std::string(
               "{\n"
               "  \"version\": 4,\n"
               "  \"locale\": null,\n"
               "  \"list_columns\": null,\n"
               "  \"plugins\": null,\n"
               "  \"preview\": null") +
           std::string(rest) + "\n}";
}

// A document of version 4 with the given members after the version.
std::string doc(std::string_view members) {
    // The comma is fixed, so members must not be empty: the text would end in a trailing comma,
    // which the parser refuses.
    return "{\"version\": 4, " + std::string(members) + "}";
}

// A depth of 2 gives [[]]. It must not be negative, since the cast would make a huge length of it.
// Surrounding objects count as levels too, so 125 arrays below a previewer name, under the root
// and the previewers object, reach depth 127.
std::string nested_arrays(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

TEST(SettingsDocument, ExampleIsWrittenByteForByteAndReadsBack) {
    EXPECT_EQ(settings_text(example_data()), kExampleText);
    auto parsed = parse_settings_text(kExampleText);
    // ASSERT rather than EXPECT, because the lines below dereference the result, which holds no
    // value after a failed parse.
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->version, 4u);
    // The parsed document adds a version to the data, so the comparison goes through its
    // SettingsData base.
    EXPECT_EQ(static_cast<const SettingsData&>(*parsed), example_data());
}

TEST(SettingsDocument, ShowFpsAloneIsWrittenByteForByte) {
    SettingsData data;
    data.debug = DebugFile{true};
    EXPECT_EQ(settings_text(data), canonical(",\n  \"debug\": {\n    \"show_fps\": true\n  }"));
}

TEST(SettingsDocument, WidthsThatAreNotFiniteAreLeftOut) {
    SettingsData data;
    // JSON has no number for infinity or NaN, and a null width is refused on reading, so such an
    // entry must vanish together with its key. The finite width beside it has to stay.
    data.list_columns =
        ListColumnsFile{{},
                        {{{"name", std::numeric_limits<float>::infinity()}, {"size", 1.5f}},
                         {{"mime", std::numeric_limits<float>::quiet_NaN()}}}};
    const std::string text = settings_text(data);
    EXPECT_EQ(text.find("name"), std::string::npos) << text;
    EXPECT_NE(text.find("\"size\": 1.5"), std::string::npos) << text;
    // This also covers the NaN under mime: had it been written as null, the read would fail.
    EXPECT_TRUE(parse_settings_text(text)) << text;
}

TEST(SettingsDocument, WidthsOutsideTheFloatRangeAreRefusedAndTheRestReadBackExactly) {
    auto widths = [](std::string width) {
        return R"({"version":4,"list_columns":{"visible":[],"widths":{"left":{"name":)" + width +
               R"(},"right":{}}}})";
    };
    // All four fit a double and fail only as floats. The closest is 3.4028236e38: the largest
    // float is about 3.40282347e38, and values from about 3.40282357e38 upwards round to infinity.
    for (const char* width : {"1e39", "-1e39", "3.4028236e38", "1e308"}) {
        auto parsed = parse_settings_text(widths(width));
        // The streamed message is evaluated only when the assertion fails, which is when parsed
        // does hold a document to look into.
        ASSERT_FALSE(parsed) << width << " read as " << parsed->list_columns->widths.left["name"];
        EXPECT_TRUE(parsed.error().text.starts_with("invalid value: floating point"))
            << parsed.error();
    }
    // The largest float, a value that rounds down to it, and one that rounds to zero.
    const std::pair<const char*, float> kept[] = {
        {"3.4028235e38", std::numeric_limits<float>::max()},
        {"3.40282356e38", std::numeric_limits<float>::max()},
        {"-3.4028235e38", std::numeric_limits<float>::lowest()},
        {"1e-50", 0.0f},
    };
    // 3.40282356e38 lies just under the rounding limit and so becomes the largest float, while
    // 3.4028236e38 in the list above lies past it. Underflow is no error: 1e-50 simply becomes 0.
    for (const auto& [width, want] : kept) {
        auto parsed = parse_settings_text(widths(width));
        ASSERT_TRUE(parsed) << width << ": " << parsed.error();
        EXPECT_EQ(parsed->list_columns->widths.left["name"], want) << width;
        // The writer must give enough digits for the float to come back unchanged; the comparison
        // covers the version and the other parts as well.
        auto again = parse_settings_text(settings_text(*parsed));
        ASSERT_TRUE(again) << width << ": " << again.error();
        EXPECT_EQ(*again, *parsed) << width << " written as " << settings_text(*parsed);
    }
}

// The text is an owning string because many inputs are joined at run time by doc and
// nested_arrays.
struct RejectCase {
    const char* name;
    std::string text;
};

// Each text fails as a whole, even where a single nested member is wrong; no default takes its
// place. An unknown member is skipped but still checked for syntax and UTF-8, so it can make a
// document fail too.
TEST(SettingsDocument, RejectedDocuments) {
    // 4294967296 is 2^32, one past the largest version, and 18446744073709551616 is 2^64, too
    // large for 64 bits. An array may stand for a record, its elements taken in member order: for
    // the root, 2 and 13 values fail, while the accepted table has 6 and 12. The thirteen-value
    // text holds [] among its nulls because null agreements would be refused anyway and hide the
    // length check. In the nesting cases the root and one inner object add two levels to the 126
    // arrays, giving 128.
    const RejectCase cases[] = {
        {"no version", R"({"locale": "en"})"},
        {"version null", R"({"version": null})"},
        {"version as text", R"({"version": "4"})"},
        {"version negative", R"({"version": -1})"},
        {"version minus zero", R"({"version": -0})"},
        {"version with fraction", R"({"version": 4.0})"},
        {"version with exponent", R"({"version": 4e0})"},
        {"version too large", R"({"version": 4294967296})"},
        {"root is a number", "4"},
        {"root is null", "null"},
        {"byte-order mark", "\xEF\xBB\xBF{\"version\": 4}"},
        {"comment", "{\"version\": 4 /* c */}"},
        {"trailing comma", "{\"version\": 4,}"},
        {"single quotes", "{'version': 4}"},
        {"trailing text", "{\"version\": 4} x"},
        {"second value", "{\"version\": 4} {}"},
        {"raw control character", doc("\"locale\": \"a\tb\"")},
        {"lone surrogate in a read string", doc(R"("locale": "\ud800")")},
        {"lone trailing surrogate in a read key", doc(R"("previewers": {"\udc00": 1})")},
        {"invalid UTF-8 in a skipped value", doc("\"extra\": \"\xFF\"")},
        {"key twice in a record", doc(R"("debug": {"show_fps": true, "show_fps": false})")},
        {"root key twice", R"({"version": 4, "version": 4})"},
        {"unknown enumeration text", doc(R"("appearance": {"glyph_icon": {"display": "right"}})")},
        {"enumeration object with a value",
         doc(R"("appearance": {"glyph_icon": {"display": {"left": 1}}})")},
        {"flag as text", doc(R"("show_hidden_files": "false")")},
        {"flag as number", doc(R"("debug": {"show_fps": 1})")},
        {"agreements null", doc(R"("accepted_agreements": null)")},
        {"agreement null", doc(R"("accepted_agreements": [null])")},
        {"agreements as object", doc(R"("accepted_agreements": {})")},
        {"limit with fraction", doc(R"("preview": {"text_max_bytes": 2097152.0})")},
        {"limit with exponent", doc(R"("preview": {"text_max_bytes": 2e6})")},
        {"limit negative", doc(R"("preview": {"text_max_bytes": -1})")},
        {"limit too large", doc(R"("preview": {"text_max_bytes": 18446744073709551616})")},
        {"limit as text", doc(R"("preview": {"text_max_bytes": "1"})")},
        {"columns without widths", doc(R"("list_columns": {"visible": ["size"]})")},
        {"widths without right", doc(R"("list_columns": {"visible": [], "widths": {"left": {}}})")},
        {"visible null",
         doc(R"("list_columns": {"visible": null, "widths": {"left": {}, "right": {}}})")},
        {"width null",
         doc(R"("list_columns": {"visible": [], "widths": {"left": {"size": null}, "right": {}}})")},
        {"width as text",
         doc(R"("list_columns": {"visible": [], "widths": {"left": {"size": "1"}, "right": {}}})")},
        {"width beyond double range",
         doc(R"("list_columns": {"visible": [], "widths": {"left": {"size": 1e400}, "right": {}}})")},
        {"columns as text", doc(R"("list_columns": "size")")},
        {"plug-in entry without enabled", doc(R"("plugins": {"settings": {"git": {}}})")},
        {"plug-in entry null", doc(R"("plugins": {"settings": {"git": null}})")},
        {"enabled null", doc(R"("plugins": {"settings": {"git": {"enabled": null}}})")},
        {"path null", doc(R"("plugins": {"paths": [null]})")},
        {"positional root too short", "[4, null]"},
        {"positional root too long",
         "[4, null, null, null, null, null, null, null, null, null, [], null, null]"},
        {"positional record too long", doc(R"("debug": [true, false])")},
        {"positional dock without progress", doc(R"("appearance": {"dock": []})")},
        {"positional plug-in entry empty", doc(R"("plugins": {"settings": {"git": []}})")},
        {"positional plug-ins with one value", doc(R"("plugins": [null])")},
        {"read nesting of 128 in a previewer",
         doc("\"previewers\": {\"x\": " + nested_arrays(126) + "}")},
        {"read nesting of 128 in the quick-search value",
         doc("\"panel\": {\"fast_search\": " + nested_arrays(126) + "}")},
        {"lone surrogate in the quick-search value", doc(R"("panel": {"fast_search": "\ud800"})")},
        {"malformed skipped value", doc(R"("extra": [1, 2,])")},
    };
    for (const auto& c : cases) {
        auto parsed = parse_settings_text(c.text);
        EXPECT_FALSE(parsed) << c.name << ": accepted " << c.text;
    }
}

struct AcceptCase {
    const char* name;
    std::string text;
    std::string rewritten;  // the canonical text of what was read; empty: reads back the same
};

// Repeated keys depend on the kind of object: a record refuses them, while previewers and widths
// let the later value win. Inside a previewer value the later one wins but keeps the first place,
// so a: 1, b: 2, a: 3 becomes a: 3, b: 2. Previewer names come out sorted, n before p, though
// members within a value keep their order.
TEST(SettingsDocument, AcceptedDocumentsAndTheirCanonicalText) {
    // Unset values are not all written alike: paths, settings, text_max_bytes and progress appear
    // as null, while a null grants_hash or show_hidden_files and an empty agreement list lose
    // their key. A fast_search that is not text is dropped without an error, leaving an empty
    // panel. Skipped values are spared the nesting limit and the lone-surrogate rule that read
    // ones face. Escapes are decoded and only quotes, backslashes and control characters are
    // escaped again, so an escaped slash comes back plain.
    const AcceptCase cases[] = {
        {"version alone", R"({"version": 4})", canonical()},
        {"white space around", " \t\r\n{\"version\": 4}\n\t ", canonical()},
        {"unknown keys at the root and inside a record",
         doc(R"("extra": {"a": [1, {"b": null}]}, "debug": {"show_fps": true, "x": [[]]})"),
         canonical(",\n  \"debug\": {\n    \"show_fps\": true\n  }")},
        {"lone surrogate in a skipped value", doc(R"("extra": "\ud800\u0041")"), canonical()},
        {"skipped value nested far beyond the limit", doc("\"extra\": " + nested_arrays(1000)),
         canonical()},
        {"read nesting of 127 in a previewer",
         doc("\"previewers\": {\"x\": " + nested_arrays(125) + "}"), ""},
        {"later previewer key wins", doc(R"("previewers": {"text": 1, "text": 2})"),
         canonical(",\n  \"previewers\": {\n    \"text\": 2\n  }")},
        {"later member inside a previewer value wins in its first place",
         doc(R"("previewers": {"t": {"a": 1, "b": 2, "a": 3}})"),
         canonical(
             ",\n  \"previewers\": {\n    \"t\": {\n      \"a\": 3,\n      \"b\": 2\n    }\n  }")},
        {"previewer value keeps order and number form",
         doc(R"("previewers": {"p": {"b": 1, "a": 2.50}, "n": null})"),
         canonical(",\n  \"previewers\": {\n    \"n\": null,\n    \"p\": {\n      \"b\": 1,\n"
                   "      \"a\": 2.5\n    }\n  }")},
        {"later width key wins",
         doc(R"("list_columns": {"visible": [], "widths": {"left": {"size": 1, "size": 2}, "right": {}}})"),
         std::string(
             "{\n  \"version\": 4,\n  \"locale\": null,\n"
             "  \"list_columns\": {\n    \"visible\": [],\n    \"widths\": {\n      \"left\": {\n"
             "        \"size\": 2.0\n      },\n      \"right\": {}\n    }\n  },\n"
             "  \"plugins\": null,\n  \"preview\": null\n}")},
        {"quick-search number", doc(R"("panel": {"fast_search": 3})"),
         canonical(",\n  \"panel\": {}")},
        {"quick-search null", doc(R"("panel": {"fast_search": null})"),
         canonical(",\n  \"panel\": {}")},
        {"quick-search object", doc(R"("panel": {"fast_search": {"a": [true]}})"),
         canonical(",\n  \"panel\": {}")},
        {"quick-search text kept as it is", doc(R"("panel": {"fast_search": "Prefix"})"),
         canonical(",\n  \"panel\": {\n    \"fast_search\": \"Prefix\"\n  }")},
        {"hidden files null", doc(R"("show_hidden_files": null)"), canonical()},
        {"limit zero", doc(R"("preview": {"text_max_bytes": 0})"),
         std::string("{\n  \"version\": 4,\n  \"locale\": null,\n  \"list_columns\": null,\n"
                     "  \"plugins\": null,\n  \"preview\": {\n    \"text_max_bytes\": 0\n  }\n}")},
        {"empty preview", doc(R"("preview": {})"),
         std::string(
             "{\n  \"version\": 4,\n  \"locale\": null,\n  \"list_columns\": null,\n"
             "  \"plugins\": null,\n  \"preview\": {\n    \"text_max_bytes\": null\n  }\n}")},
        {"empty plug-ins", doc(R"("plugins": {})"),
         std::string("{\n  \"version\": 4,\n  \"locale\": null,\n  \"list_columns\": null,\n"
                     "  \"plugins\": {\n    \"paths\": null,\n    \"settings\": null\n  },\n"
                     "  \"preview\": null\n}")},
        {"grants hash null",
         doc(R"("plugins": {"settings": {"git": {"enabled": true, "grants_hash": null}}})"),
         std::string(
             "{\n  \"version\": 4,\n  \"locale\": null,\n  \"list_columns\": null,\n"
             "  \"plugins\": {\n    \"paths\": null,\n    \"settings\": {\n      \"git\": {\n"
             "        \"enabled\": true\n      }\n    }\n  },\n  \"preview\": null\n}")},
        {"empty appearance", doc(R"("appearance": {})"), canonical(",\n  \"appearance\": {}")},
        {"empty dock", doc(R"("appearance": {"dock": {}})"),
         canonical(
             ",\n  \"appearance\": {\n    \"dock\": {\n      \"progress\": null\n    }\n  }")},
        {"enumeration as a one-member object",
         doc(R"("appearance": {"dock": {"progress": {"mode": {"queued_only": null}}}})"),
         canonical(",\n  \"appearance\": {\n    \"dock\": {\n      \"progress\": {\n"
                   "        \"mode\": \"queued_only\"\n      }\n    }\n  }")},
        {"agreements absent", doc(R"("accepted_agreements": [])"), canonical()},
        {"positional root", "[4, null, null, null, null, null]", canonical()},
        {"positional root with every part",
         R"([4, "en", true, null, null, null, {}, {}, {}, {}, ["a", "a"], {}])",
         std::string(
             "{\n  \"version\": 4,\n  \"locale\": \"en\",\n  \"show_hidden_files\": true,\n"
             "  \"list_columns\": null,\n  \"plugins\": null,\n  \"preview\": null,\n"
             "  \"previewers\": {},\n  \"appearance\": {},\n  \"integrated_terminal\": {},\n"
             "  \"panel\": {},\n  \"accepted_agreements\": [\n    \"a\",\n    \"a\"\n  ],\n"
             "  \"debug\": {}\n}")},
        {"positional records at their minimum",
         doc(R"("debug": [], "appearance": [[null], [], true], "preview": [7], "plugins": [null, {"g": [false]}])"),
         std::string("{\n  \"version\": 4,\n  \"locale\": null,\n  \"list_columns\": null,\n"
                     "  \"plugins\": {\n    \"paths\": null,\n    \"settings\": {\n      \"g\": {\n"
                     "        \"enabled\": false\n      }\n    }\n  },\n"
                     "  \"preview\": {\n    \"text_max_bytes\": 7\n  },\n"
                     "  \"appearance\": {\n    \"dock\": {\n      \"progress\": null\n    },\n"
                     "    \"glyph_icon\": {},\n    \"hide_action_bar\": true\n  },\n"
                     "  \"debug\": {}\n}")},
        {"positional columns", doc(R"("list_columns": [["date"], [{}, {"x": 0.1}]])"),
         std::string("{\n  \"version\": 4,\n  \"locale\": null,\n  \"list_columns\": {\n"
                     "    \"visible\": [\n      \"date\"\n    ],\n    \"widths\": {\n"
                     "      \"left\": {},\n      \"right\": {\n        \"x\": 0.1\n      }\n    }\n"
                     "  },\n  \"plugins\": null,\n  \"preview\": null\n}")},
        {"escapes are decoded and rewritten",
         doc(R"("locale": "\u0041\/\"\\\b\f\n\r\t\u001f\u00e9\ud83d\ude00")"),
         std::string("{\n  \"version\": 4,\n  \"locale\": \"A/\\\"\\\\\\b\\f\\n\\r\\t\\u001fé😀\",\n"
                     "  \"list_columns\": null,\n  \"plugins\": null,\n  \"preview\": null\n}")},
    };
    for (const auto& c : cases) {
        auto parsed = parse_settings_text(c.text);
        // A rejected text is reported and passed over, so the later cases still run; ASSERT_TRUE
        // would end the test at the first one.
        if (!parsed) {
            ADD_FAILURE() << c.name << ": rejected " << c.text << "\n  " << parsed.error();
            continue;
        }
        const std::string text = settings_text(*parsed);
        // Without an expected text, the rewritten form is read again and must equal the first
        // reading. The case with 127 levels takes this path, as its indented text would run to
        // over two hundred lines.
        if (c.rewritten.empty()) {
            auto again = parse_settings_text(text);
            // The check of again comes first, so a text that cannot be read back counts as a
            // failure and is not dereferenced.
            EXPECT_TRUE(again && *again == *parsed) << c.name << ": rewritten as " << text;
        } else {
            EXPECT_EQ(text, c.rewritten) << c.name << ": read from " << c.text;
        }
    }
}

TEST(SettingsDocument, AnyVersionInRangeIsRead) {
    // Parsing limits the version only to its 32-bit range, 0 and 4294967295 included, so a caller
    // that cares about the number must check it after reading.
    for (std::string_view text :
         {R"({"version": 3, "locale": "ru"})", R"({"version": 0})", R"({"version": 4294967295})"}) {
        EXPECT_TRUE(parse_settings_text(text)) << text;
    }
    EXPECT_EQ(parse_settings_text(R"({"version": 3, "locale": "ru"})")->locale, "ru");
}

}  // namespace
