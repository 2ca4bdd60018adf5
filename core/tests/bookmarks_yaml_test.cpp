#include "orvane/core/bookmarks/bookmarks_yaml.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bookmarks_fixtures.hpp"

namespace orvane::core::bookmarks_store {
namespace {

using namespace bookmarks_testing;

std::string render_ok(const BookmarksFile& file) {
    auto text = render_bookmarks_yaml(file);
    EXPECT_TRUE(text.has_value()) << text.error();
    return text.value_or("");
}

std::string render(std::vector<BookmarkNode> tree) {
    return render_ok(BookmarksFile{1, std::move(tree)});
}

BookmarksFile parse_ok(const std::string& text) {
    auto parsed = parse_bookmarks_yaml(text);
    EXPECT_TRUE(parsed.has_value()) << "input:\n" << text << "\nerror: " << parsed.error();
    return parsed ? *parsed : BookmarksFile{};
}

// ---- Writer layout

TEST(BookmarksYamlWrite, GroupWithPlaceFollowsTheLayout) {
    BookmarkNode inner = place("p-1", local("/Users/me/Projects", "notes.txt"), std::nullopt, 1);
    const std::string want =
        "version: 1\n"
        "tree:\n"
        "- id: 0b4c6f3e-1234-4abc-8def-0123456789ab\n"
        "  kind: group\n"
        "  label: Work\n"
        "  children:\n"
        "  - id: p-1\n"
        "    kind: place\n"
        "    slot: 1\n"
        "    target:\n"
        "      path: /Users/me/Projects\n"
        "      focused_entry: notes.txt\n"
        "  expanded: true\n";
    EXPECT_EQ(render({group("0b4c6f3e-1234-4abc-8def-0123456789ab", {inner}, true, "Work")}), want);
}

TEST(BookmarksYamlWrite, AbsentFieldsAreLeftOutAndEmptyListsWrittenEmpty) {
    EXPECT_EQ(render({}), "version: 1\ntree: []\n");
    BookmarkNode remote = place("r", BookmarkTarget{"sftp://host/", "/srv", std::nullopt});
    EXPECT_EQ(render({group("g", {}), remote, place("bare", std::nullopt)}),
              "version: 1\n"
              "tree:\n"
              "- id: g\n"
              "  kind: group\n"
              "  children: []\n"
              "- id: r\n"
              "  kind: place\n"
              "  target:\n"
              "    mount_uri: sftp://host/\n"
              "    path: /srv\n"
              "- id: bare\n"
              "  kind: place\n");
}

TEST(BookmarksYamlWrite, TextsGetTheStyleThatReadsBackAsText) {
    struct Case {
        std::string label, written;
    };
    const Case cases[] = {
        {"Work", "label: Work"},
        {"12345678-1234-4abc-8def-0123456789ab", "label: 12345678-1234-4abc-8def-0123456789ab"},
        {"2024 reports", "label: 2024 reports"},
        {"x[1], y{2}", "label: x[1], y{2}"},
        {"Документы", "label: Документы"},
        {"123", "label: \"123\""},
        {"-1.5e3", "label: \"-1.5e3\""},
        {"0x1F", "label: \"0x1F\""},
        {"12:30", "label: \"12:30\""},
        {".inf", "label: \".inf\""},
        {"yes", "label: \"yes\""},
        {"Off", "label: \"Off\""},
        {"TRUE", "label: \"TRUE\""},
        {"~", "label: \"~\""},
        {"null", "label: \"null\""},
        {"", "label: \"\""},
        {"a: b", "label: \"a: b\""},
        {"say \"hi\"", "label: say \"hi\""},
        {"\"hi\"", "label: \"\\\"hi\\\"\""},
        {"tab\there", "label: \"tab\\there\""},
        {"first\nsecond", "label: |-\n    first\n    second"},
        {"line\n", "label: |\n    line"},
    };
    for (const Case& c : cases) {
        const std::string text = render({place("p", local("/"), c.label)});
        EXPECT_NE(text.find("  " + c.written + "\n"), std::string::npos)
            << "label \"" << c.label << "\" written as:\n"
            << text << "want the line: " << c.written;
    }
}

TEST(BookmarksYamlWrite, EveryKindOfTextReadsBackUnchanged) {
    const std::vector<std::string> texts = {
        "Work",
        "123",
        "007",
        "1_000",
        "-7",
        "+3",
        "1.5",
        "1e3",
        ".5",
        "-.inf",
        ".NaN",
        "0o17",
        "0b101",
        "1:20:30",
        "true",
        "False",
        "y",
        "N",
        "on",
        "OFF",
        "~",
        "Null",
        "",
        " lead",
        "trail ",
        "a: b",
        "a #b",
        "a#b",
        "#x",
        "- x",
        "-x",
        "--- doc",
        "...",
        "[x]",
        "{x}",
        "'q'",
        "\"dq\"",
        "@at",
        "`bt",
        "%p",
        "!bang",
        "&amp",
        "*star",
        "|pipe",
        ">gt",
        "?q",
        ":c",
        "ends:",
        "back\\slash",
        "line1\nline2",
        "line1\n",
        "line1\n\n",
        "\nleading",
        "  indented\nnext",
        "\tindented\nnext",
        "a\n  \nb",
        "a\n\n\nb",
        "\n",
        "\n\n",
        "cr\r\nlf",
        "nul\0byte",
        "\x01\x7f",
        "nel\xc2\x85",
        "ls\xe2\x80\xa8",
        "bom\xef\xbb\xbf",
        "nonchar\xef\xbf\xbe",
        "\xef\xbf\xbf",
        "private\xee\x80\x80",
        "astral\xf4\x8f\xbf\xbf",
        "é ü 日本 😀",
        "sftp://user@host:22/x?y#z",
        "C:\\path",
        "key: value\nmore: lines",
    };
    for (const std::string& t : texts) {
        BookmarkNode n = place(t.empty() ? "x" : t, BookmarkTarget{t, t, t}, t);
        BookmarksFile file{1, {group(t + "g", {n}, true, t)}};
        const std::string text = render_ok(file);
        auto back = parse_bookmarks_yaml(text);
        ASSERT_TRUE(back.has_value()) << "text \"" << t << "\" rendered as:\n"
                                      << text << "error: " << back.error();
        EXPECT_EQ(*back, file) << "text \"" << t << "\" rendered as:\n" << text;
    }
}

TEST(BookmarksYamlWrite, NestedTreeReadsBackEqual) {
    std::vector<BookmarkNode> tree = {
        place("a", local("/home/me", "notes.txt"), "Home", 1),
        group("g",
              {place("b", BookmarkTarget{"sftp://host", "/srv", std::nullopt}, std::nullopt, 10),
               group("h", {}, true, "Inner"), place("c", std::nullopt)},
              false, "Outer", 2),
        group("e", {}, true),
    };
    BookmarksFile file{1, tree};
    EXPECT_EQ(parse_ok(render_ok(file)), file);
}

TEST(BookmarksYamlWrite, PasswordsAreNotWritten) {
    BookmarkNode n = place("p", BookmarkTarget{"sftp://me:s3cret@host:22/x", "/", std::nullopt},
                           std::string("label"));
    const std::string text = render({n});
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    const BookmarksFile back = parse_ok(text);
    ASSERT_EQ(back.tree.size(), 1u);
    EXPECT_EQ(back.tree[0].target->mount_uri, "sftp://me@host:22/x");
}

TEST(BookmarksYamlWrite, UriPasswordRemoval) {
    const std::pair<std::string, std::string> cases[] = {
        {"sftp://me:secret@host/path", "sftp://me@host/path"},
        {"smb://dom;me:p@ss@server", "smb://dom;me@server"},
        {"sftp://me@host/a:b@c", "sftp://me@host/a:b@c"},
        {"sftp://host:22/", "sftp://host:22/"},
        {"ftp://:pw@host", "ftp://@host"},
        {"file:///", "file:///"},
        {"no scheme:x@y", "no scheme:x@y"},
    };
    for (const auto& [uri, want] : cases)
        EXPECT_EQ(uri_without_password(uri), want) << uri;
}

// ---- Reader

TEST(BookmarksYamlRead, MessagesForHandEditedFaults) {
    struct Case {
        std::string text, message;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value"},
        {"# nothing but a comment\n", "EOF while parsing a value"},
        {"version: 1\ntree: []\n---\nversion: 1\ntree: []\n",
         "deserializing from YAML containing more than one document is not supported"},
        {"tree: []\n", "missing field `version` at line 1 column 1"},
        {"version: 1\n", "missing field `tree` at line 1 column 1"},
        {"version: 1\ntree:\n- kind: place\n", "missing field `id` at line 3 column 3"},
        {"version: 1\ntree:\n- id: a\n", "missing field `kind` at line 3 column 3"},
        {"version: 1\ntree:\n- id: a\n  kind: place\n  target:\n    focused_entry: x\n",
         "missing field `path` at line 6 column 5"},
        {"version: 1\nversion: 1\ntree: []\n", "duplicate field `version` at line 2 column 1"},
        {"version: 1\ntree:\n- id: a\n  kind: place\n  id: b\n",
         "duplicate field `id` at line 5 column 3"},
        {"version: 1\ntree:\n- id: a\n  kind: Group\n",
         "unknown variant `Group`, expected `group` or `place` at line 4 column 9"},
        {"version: 1\ntree:\n- id: a\n  kind: place\n  slot: 256\n",
         "invalid value: integer `256`, expected u8 at line 5 column 9"},
        {"version: 1\ntree:\n- id: a\n  kind: place\n  slot: -1\n",
         "invalid value: integer `-1`, expected u8 at line 5 column 9"},
        {"version: 1\ntree:\n- id: a\n  kind: place\n  slot: \"3\"\n",
         "invalid type: string \"3\", expected u8 at line 5 column 9"},
        {"version: 1\ntree:\n- id: a\n  kind: place\n  slot: [1]\n",
         "invalid type: sequence, expected u8 at line 5 column 9"},
        {"version: 4294967296\ntree: []\n",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
        {"version: 1.0\ntree: []\n",
         "invalid type: floating point `1.0`, expected u32 at line 1 column 10"},
        {"version:\ntree: []\n", "invalid type: unit value, expected u32"},
        {"version: 1\ntree:\n- id: a\n  kind: group\n  expanded: maybe\n",
         "invalid type: string \"maybe\", expected a boolean at line 5 column 13"},
        {"- a\n", "invalid type: sequence, expected struct BookmarksFile at line 1 column 1"},
        {"just text\n",
         "invalid type: string \"just text\", expected struct BookmarksFile at line "
         "1 column 1"},
        {"version: 1\ntree:\n- foo\n",
         "invalid type: string \"foo\", expected struct BookmarkNode at line 3 column 3"},
        {"version: 1\ntree:\n  a: b\n",
         "invalid type: map, expected a sequence at line 3 column 3"},
        {"version: 1\ntree:\n- id: a\n  kind: place\n  target: /x\n",
         "invalid type: string \"/x\", expected struct BookmarkTarget at line 5 column 11"},
        {"version: 1\ntree:\n- id: a\n  kind: group\n  children: 5\n",
         "invalid type: integer `5`, expected a sequence at line 5 column 13"},
        {"version: 1\ntree:\n- id: [a]\n  kind: place\n",
         "invalid type: sequence, expected a string at line 3 column 7"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_bookmarks_yaml(c.text);
        if (parsed) {
            ADD_FAILURE() << "input:\n" << c.text << "\nread without error; want: " << c.message;
            continue;
        }
        if (c.message.find(" at line ") == std::string::npos && c.message.starts_with("invalid"))
            EXPECT_TRUE(parsed.error().starts_with(c.message))
                << "input:\n"
                << c.text << "\ngot:  " << parsed.error() << "\nwant: " << c.message;
        else
            EXPECT_EQ(parsed.error(), c.message) << "input:\n" << c.text;
    }
}

TEST(BookmarksYamlRead, SyntaxErrorsNameTheirPosition) {
    auto parsed = parse_bookmarks_yaml("version: 1\ntree: [\n");
    ASSERT_FALSE(parsed.has_value());
    EXPECT_NE(parsed.error().find(" at line "), std::string::npos) << parsed.error();
}

// Groups nested `levels` deep, the innermost with an empty children list.
std::string nested_groups(int levels) {
    BookmarkNode node = group("g" + std::to_string(levels - 1), {});
    for (int i = levels - 2; i >= 0; --i)
        node = group("g" + std::to_string(i), {std::move(node)});
    return render_ok(BookmarksFile{1, {std::move(node)}});
}

TEST(BookmarksYamlRead, NestingLimitCountsEveryCollection) {
    // The root mapping, the tree list and each node mapping and children list count one:
    // 63 levels of nodes reach 128 collections, 64 go past.
    auto deepest = parse_bookmarks_yaml(nested_groups(63));
    EXPECT_TRUE(deepest.has_value()) << deepest.error();
    auto too_deep = parse_bookmarks_yaml(nested_groups(64));
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_TRUE(too_deep.error().starts_with("recursion limit exceeded at line "))
        << too_deep.error();

    // Unknown keys are not read but their nesting counts; so does a flood of brackets.
    std::string ignored =
        "version: 1\ntree: []\nextra: " + std::string(130, '[') + std::string(130, ']') + "\n";
    auto in_ignored = parse_bookmarks_yaml(ignored);
    ASSERT_FALSE(in_ignored.has_value());
    EXPECT_TRUE(in_ignored.error().starts_with("recursion limit exceeded")) << in_ignored.error();
    auto flood = parse_bookmarks_yaml(std::string(5000, '['));
    ASSERT_FALSE(flood.has_value());
    EXPECT_TRUE(flood.error().starts_with("recursion limit exceeded")) << flood.error();
}

TEST(BookmarksYamlRead, AliasesAreFollowedButCannotExplode) {
    const BookmarksFile file = parse_ok(
        "version: 1\ntree:\n- id: a\n  kind: place\n  target: &t {path: /x}\n"
        "- id: b\n  kind: place\n  target: *t\n");
    ASSERT_EQ(file.tree.size(), 2u);
    EXPECT_EQ(file.tree[1].target, file.tree[0].target);

    // Nine levels of ten-fold aliases would stand for a billion values.
    std::string laughs = "version: 1\ntree: []\nl0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int i = 1; i < 10; ++i) {
        const std::string prev = "*l" + std::to_string(i - 1);
        laughs += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
        for (int j = 0; j < 10; ++j)
            laughs += (j ? ", " : "") + prev;
        laughs += "]\n";
    }
    auto parsed = parse_bookmarks_yaml(laughs);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_TRUE(parsed.error().starts_with("repetition limit exceeded")) << parsed.error();

    // An alias of a list inside itself loops; the nesting limit ends it.
    auto loop = parse_bookmarks_yaml("version: 1\ntree: []\nx: &a [*a]\n");
    ASSERT_FALSE(loop.has_value());
    EXPECT_TRUE(loop.error().starts_with("recursion limit exceeded")) << loop.error();
}

TEST(BookmarksYamlRead, NullOptionalsAreAbsentAndScalarsAreTexts) {
    const BookmarksFile file = parse_ok(
        "tree:\n"
        "- kind: place\n"
        "  id: 42\n"
        "  label: ~\n"
        "  slot: null\n"
        "  children:\n"
        "  target:\n"
        "    path: /x\n"
        "    mount_uri: NULL\n"
        "    focused_entry: Null\n"
        "- id: g\n"
        "  kind: \"group\"\n"
        "  label: 123\n"
        "  expanded: True\n"
        "  target:\n"
        "- id: h\n"
        "  kind: group\n"
        "  label: true\n"
        "  slot: 0x0A\n"
        "version: 1\n");
    ASSERT_EQ(file.tree.size(), 3u);
    const BookmarkNode& p = file.tree[0];
    EXPECT_EQ(p.id, "42");
    EXPECT_EQ(p.label, std::nullopt);
    EXPECT_EQ(p.slot, std::nullopt);
    EXPECT_EQ(p.children, std::nullopt);
    EXPECT_EQ(p.target, local("/x"));
    EXPECT_EQ(file.tree[1].label, "123");
    EXPECT_TRUE(file.tree[1].expanded);
    EXPECT_EQ(file.tree[1].target, std::nullopt);
    EXPECT_EQ(file.tree[2].label, "true");
    EXPECT_EQ(file.tree[2].slot, 10);
    EXPECT_EQ(parse_ok("version: 1\ntree:\n").tree.size(), 0u);

    // The number label is quoted when written back, so it reads as text again.
    const std::string again = render_ok(file);
    EXPECT_NE(again.find("label: \"123\""), std::string::npos) << again;
    EXPECT_EQ(parse_ok(again), file);
}

TEST(BookmarksYamlRead, UnknownKeysAreAcceptedAndNotWrittenBack) {
    const BookmarksFile file = parse_ok(
        "version: 1\ncomment: hand-edited\ntree:\n- id: a\n  kind: place\n  color: red\n"
        "  target:\n    path: /x\n    icon: {big: true}\n");
    const std::string again = render_ok(file);
    EXPECT_EQ(again, "version: 1\ntree:\n- id: a\n  kind: place\n  target:\n    path: /x\n");
}

TEST(BookmarksYamlRead, AByteOrderMarkMayStartTheText) {
    EXPECT_EQ(parse_ok("\xEF\xBB\xBFversion: 1\ntree: []\n").version, 1u);
}

TEST(BookmarksYamlRead, AnAliasOfNoAnchorIsAnError) {
    auto parsed = parse_bookmarks_yaml("version: 1\ntree: *none\n&none []\n");
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), "unknown anchor at line 2 column 7");
}

TEST(BookmarksYamlRead, OtherVersionsAreReadForTheStoreToRefuse) {
    EXPECT_EQ(parse_ok("version: 2\ntree: [{id: a, kind: place}]\n").version, 2u);
}

}  // namespace
}  // namespace orvane::core::bookmarks_store
