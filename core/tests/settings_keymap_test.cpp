/*
 * Checks how changed key bindings are stored and applied. A KeymapFile holds only the changes
 * against a table of default rows: parse_keymap and keymap_text convert it from and to JSON, and
 * normalize_keymap brings it into one fixed form. effective lays the changes over the defaults to
 * give the rows in force, and delta goes the other way, from edited rows back to the changes.
 * chord_conflicts looks up which other actions of a context already hold a proposed chord.
 */
#include <gtest/gtest.h>

#include "orvane/core/settings/keymap_store.hpp"

namespace {

using namespace orvane::core;
using Bindings = std::map<std::string, std::optional<std::string>>;

// A null action means that the chord is unbound. Chords are written in byte order, so cmd-i comes
// before cmd-shift-c whatever the order they were given in.
constexpr const char* kExample = R"({
  "version": 1,
  "keymap": [
    {
      "context": "FileList",
      "bindings": {
        "cmd-i": null,
        "cmd-shift-c": "orvane::CopyNameToClipboard"
      }
    }
  ]
})";

// Gives one line per row, such as "FileList/orvane::Copy: f5", so that a mismatch is easy to read.
// A row without chords still shows, ending at its colon.
std::string show(const std::vector<KeymapBinding>& rows) {
    std::string out;
    for (const auto& row : rows) {
        out += row.context + "/" + row.action + ":";
        for (const auto& chord : row.chords)
            out += " " + chord;
        out += "\n";
    }
    return out;
}

TEST(SettingsKeymap, ExampleIsWrittenByteForByteAndReadsBack) {
    const KeymapFile file{
        1,
        {{"FileList", {{"cmd-shift-c", "orvane::CopyNameToClipboard"}, {"cmd-i", std::nullopt}}}}};
    EXPECT_EQ(keymap_text(file), kExample);
    EXPECT_EQ(parse_keymap(kExample), file);
    EXPECT_EQ(keymap_text(KeymapFile{}), "{\n  \"version\": 1,\n  \"keymap\": []\n}");
    // A context without bindings is kept, not dropped as empty.
    EXPECT_EQ(keymap_text(KeymapFile{1, {{"Empty", {}}}}),
              "{\n  \"version\": 1,\n  \"keymap\": [\n    {\n      \"context\": \"Empty\",\n"
              "      \"bindings\": {}\n    }\n  ]\n}");
}

TEST(SettingsKeymap, Normalisation) {
    // Traced to the result below: version 7 becomes 1, the entry with an empty context goes, and
    // the two FileList entries merge with the later cmd-i winning. The empty chord is dropped, but
    // the empty action of k turns into an unbinding. Contexts end up sorted by name.
    const KeymapFile messy{7,
                           {{"Terminal", {{"ctrl-c", "a"}}},
                            {"", {{"x", "dropped"}}},
                            {"FileList", {{"cmd-i", "first"}, {"", "no chord"}, {"k", ""}}},
                            {"FileList", {{"cmd-i", "second"}}},
                            {"Alone", {}}}};
    const KeymapFile want{1,
                          {{"Alone", {}},
                           {"FileList", {{"cmd-i", "second"}, {"k", std::nullopt}}},
                           {"Terminal", {{"ctrl-c", "a"}}}}};
    EXPECT_EQ(normalize_keymap(messy), want);
}

TEST(SettingsKeymap, ParseKeymap) {
    // Only the integer version 1 is read, so 2, 1.0 and "1" all fail. A missing keymap means no
    // changes, but null is refused. A record key given twice fails, whereas a chord given twice
    // takes the later action. The results are already normalised, as the merged and cleaned
    // contexts show.
    const struct {
        const char* text;
        std::optional<KeymapFile> want;
    } cases[] = {
        {R"({"version": 1})", KeymapFile{}},
        {R"({"version": 1, "keymap": []})", KeymapFile{}},
        {R"([1])", KeymapFile{}},
        {R"([1, [["C", {"b": "x"}]]])", KeymapFile{1, {{"C", {{"b", "x"}}}}}},
        {R"({"version": 1, "keymap": [{"context": "C", "bindings": {"a": "x", "a": "y"}}], "extra": 1})",
         KeymapFile{1, {{"C", {{"a", "y"}}}}}},
        {R"({"version": 1, "keymap": [{"context": "C", "bindings": {"a": "x"}}, {"context": "C", "bindings": {"a": "z"}}]})",
         KeymapFile{1, {{"C", {{"a", "z"}}}}}},
        {R"({"version": 1, "keymap": [{"context": "", "bindings": {"a": "x"}}, {"context": "C", "bindings": {"": "x", "b": ""}}]})",
         KeymapFile{1, {{"C", {{"b", std::nullopt}}}}}},
        {R"({"version": 2})", std::nullopt},
        {R"({"keymap": []})", std::nullopt},
        {R"({"version": "1"})", std::nullopt},
        {R"({"version": 1.0})", std::nullopt},
        {R"({"version": 1, "version": 1})", std::nullopt},
        {R"({"version": 1, "keymap": null})", std::nullopt},
        {R"({"version": 1, "keymap": [{"context": null, "bindings": {}}]})", std::nullopt},
        {R"({"version": 1, "keymap": [{"context": "C", "bindings": null}]})", std::nullopt},
        {R"({"version": 1, "keymap": [{"context": "C"}]})", std::nullopt},
        {R"({"version": 1, "keymap": [{"context": "C", "bindings": {"a": 1}}]})", std::nullopt},
        {R"({"version": 1, "keymap": [["C"]]})", std::nullopt},
        {R"([])", std::nullopt},
        {R"({"version": 1} x)", std::nullopt},
        {"{\"version\": 1, \"x\": \"\xFF\"}", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_keymap(c.text), c.want) << c.text;
}

// The Info row holds an empty chord, a repeated one and four distinct ones, more than the three
// that a row may keep.
const std::vector<KeymapBinding> kDefaults = {
    {"FileList", "orvane::Copy", {"f5"}},
    {"FileList", "orvane::CopyPath", {"cmd-shift-c", "cmd-alt-c"}},
    {"FileList", "orvane::Info", {"cmd-i", "", "cmd-i", "f1", "f2", "f3"}},
    {"Terminal", "orvane::Copy", {"cmd-c"}},
};

TEST(SettingsKeymap, EffectiveWithoutChangesCleansTheDefaults) {
    // For Info the empty chord and the second cmd-i go first, and only then does the limit of
    // three cut f3. Cutting first would have left cmd-i alone.
    EXPECT_EQ(show(effective(kDefaults, KeymapFile{})),
              "FileList/orvane::Copy: f5\n"
              "FileList/orvane::CopyPath: cmd-shift-c cmd-alt-c\n"
              "FileList/orvane::Info: cmd-i f1 f2\n"
              "Terminal/orvane::Copy: cmd-c\n");
}

TEST(SettingsKeymap, EffectiveAppliesTheDelta) {
    // Default chords that remain come first, then added ones in byte order, and then the cut to
    // three. In the first case "a" therefore takes the last free place of CopyPath and cmd-shift-x
    // is lost. In the second, f5 leaves Copy although Info is already full and cannot show it. An
    // action that no row has changes nothing, so f5 stays with Copy.
    const struct {
        const char* name;
        KeymapFile file;
        const char* want;
    } cases[] = {
        {"unbound and added",
         {1,
          {{"FileList",
            {{"f5", std::nullopt},
             {"cmd-shift-x", "orvane::CopyPath"},
             {"a", "orvane::CopyPath"}}}}},
         "FileList/orvane::Copy:\n"
         "FileList/orvane::CopyPath: cmd-shift-c cmd-alt-c a\n"
         "FileList/orvane::Info: cmd-i f1 f2\n"
         "Terminal/orvane::Copy: cmd-c\n"},
        {"moved to another known action",
         {1, {{"FileList", {{"f5", "orvane::Info"}}}}},
         "FileList/orvane::Copy:\n"
         "FileList/orvane::CopyPath: cmd-shift-c cmd-alt-c\n"
         "FileList/orvane::Info: cmd-i f1 f2\n"
         "Terminal/orvane::Copy: cmd-c\n"},
        {"bound to an unknown action stays",
         {1, {{"FileList", {{"f5", "plugin::Unknown"}}}}},
         "FileList/orvane::Copy: f5\n"
         "FileList/orvane::CopyPath: cmd-shift-c cmd-alt-c\n"
         "FileList/orvane::Info: cmd-i f1 f2\n"
         "Terminal/orvane::Copy: cmd-c\n"},
        {"other contexts untouched; two added in byte order, cut to three",
         {1,
          {{"Terminal", {{"z", "orvane::Copy"}, {"b", "orvane::Copy"}, {"c", "orvane::Copy"}}},
           {"Other", {{"f5", std::nullopt}}}}},
         "FileList/orvane::Copy: f5\n"
         "FileList/orvane::CopyPath: cmd-shift-c cmd-alt-c\n"
         "FileList/orvane::Info: cmd-i f1 f2\n"
         "Terminal/orvane::Copy: cmd-c b c\n"},
        {"a later entry wins",
         {1, {{"FileList", {{"f5", std::nullopt}}}, {"FileList", {{"f5", "orvane::Copy"}}}}},
         "FileList/orvane::Copy: f5\n"
         "FileList/orvane::CopyPath: cmd-shift-c cmd-alt-c\n"
         "FileList/orvane::Info: cmd-i f1 f2\n"
         "Terminal/orvane::Copy: cmd-c\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show(effective(kDefaults, c.file)), c.want) << c.name;
}

// Defaults as the shell's table has them: at most three chords per row.
const std::vector<KeymapBinding> kTable = {
    {"FileList", "orvane::Copy", {"f5"}},
    {"FileList", "orvane::CopyPath", {"cmd-shift-c", "cmd-alt-c"}},
    {"FileList", "orvane::Info", {"cmd-i", "f1", "f2"}},
    {"Terminal", "orvane::Copy", {"cmd-c"}},
};

TEST(SettingsKeymap, DeltaRecordsOnlyTheDifferences) {
    EXPECT_EQ(delta(kTable, kTable), KeymapFile{});

    auto edited = kTable;
    // Moved f5 from Copy to Info within the context: only the new binding is stored.
    edited[0].chords = {};
    edited[2].chords = {"cmd-i", "f5"};
    // A chord is a key of the stored map and can have one value only. f5 is therefore stored once,
    // as Info, without a separate unbinding for Copy, since effective takes it from its old row
    // anyway.
    EXPECT_EQ(
        delta(kTable, edited),
        (KeymapFile{
            1,
            {{"FileList", {{"f1", std::nullopt}, {"f2", std::nullopt}, {"f5", "orvane::Info"}}}}}));

    // Five chords: only the first three count.
    auto five = kTable;
    five[1].chords = {"cmd-shift-c", "x", "y", "cmd-alt-c", "z"};
    // The first three are cmd-shift-c, x and y. cmd-alt-c comes fourth and so counts as removed,
    // and z is never stored.
    EXPECT_EQ(delta(kTable, five), (KeymapFile{1,
                                               {{"FileList",
                                                 {{"cmd-alt-c", std::nullopt},
                                                  {"x", "orvane::CopyPath"},
                                                  {"y", "orvane::CopyPath"}}}}}));

    // A row without a default counterpart adds nothing; a missing row keeps its defaults.
    std::vector<KeymapBinding> other = {{"FileList", "plugin::New", {"n"}}};
    EXPECT_EQ(delta(kTable, other), KeymapFile{});

    // A chord taken over by a new row of the context is not unbound.
    std::vector<KeymapBinding> taken = kTable;
    taken[3].chords = {};
    taken.push_back({"Terminal", "plugin::New", {"cmd-c"}});
    // cmd-c has left its default row, yet no null is stored because another row of Terminal holds
    // it; that new row adds nothing itself.
    EXPECT_EQ(delta(kTable, taken), KeymapFile{});

    // A default chord beyond the third of a row is unbound once the row is stored.
    EXPECT_EQ(delta(kDefaults, effective(kDefaults, KeymapFile{})),
              (KeymapFile{1, {{"FileList", {{"f3", std::nullopt}}}}}));
}

TEST(SettingsKeymap, DeltaAndEffectiveAgree) {
    auto edited = effective(kDefaults, KeymapFile{});
    // The chords must stand in the order effective produces, defaults first and additions after,
    // or the texts compared below would differ even though the bindings agree.
    edited[1].chords = {"cmd-shift-c", "q"};
    // cmd-shift-c is also in use in FileList, which does not matter, as contexts are kept apart.
    edited[3].chords = {"cmd-shift-c"};
    const KeymapFile stored = delta(kDefaults, edited);
    EXPECT_EQ(show(effective(kDefaults, stored)), show(edited));
}

TEST(SettingsKeymap, ChordConflicts) {
    const std::vector<std::string> proposed = {"", "cmd-i", "f5", "cmd-c", "f9"};
    auto rows = kDefaults;
    rows.push_back({"FileList", "orvane::Other", {"f5"}});
    // cmd-i is Info's own chord, cmd-c is bound only in Terminal, f9 is free and the empty chord
    // is ignored. That leaves f5 with both of its holders.
    EXPECT_EQ(chord_conflicts(rows, "FileList", "orvane::Info", proposed),
              (std::vector<KeyConflict>{{"f5", {"orvane::Copy", "orvane::Other"}}}));
    // Info has cmd-i twice in its row but is named once.
    EXPECT_EQ(chord_conflicts(rows, "FileList", "orvane::Copy", proposed),
              (std::vector<KeyConflict>{{"cmd-i", {"orvane::Info"}}, {"f5", {"orvane::Other"}}}));
    EXPECT_TRUE(chord_conflicts({}, "FileList", "x", proposed).empty());
    EXPECT_TRUE(chord_conflicts(rows, "FileList", "x", {}).empty());
    // Chords are compared exactly, including case.
    EXPECT_TRUE(chord_conflicts(rows, "FileList", "x", std::vector<std::string>{"CMD-I"}).empty());
}

}  // namespace
