/*
 * Checks how JSON text is read into the raw plug-in manifest record, and the exact error text
 * given when it is refused. Tables of input go through check, which uses outcome to turn each read
 * into "ok" or the full message, so wording, line and column are all compared. The other tests
 * mostly read accepted documents and look at the fields. The rule of one kind per grant is not
 * applied at this level: grants with no kind or several are accepted here.
 */
#include "orvane/vfs/manifest_json.hpp"

#include <gtest/gtest.h>

namespace {

using orvane::vfs::FsHint;
using orvane::vfs::FsKind;
using orvane::vfs::read_plugin_manifest_json;

// Success and failure fold into one string so that a single table can hold both. The error texts
// in the tables end in a line and column, so none of them can be mistaken for "ok".
std::string outcome(std::string_view text) {
    auto m = read_plugin_manifest_json(text);
    return m ? std::string("ok") : m.error().to_string();
}

// The views own nothing. The tables fill them with string literals, which live as long as the
// program.
struct Case {
    std::string_view input;
    std::string_view expected;  // "ok" or the complete error text
};

// EXPECT_EQ lets the loop go on after a mismatch, so one run shows each wrong row. The input is
// printed because several rows share the same error text.
void check(const std::vector<Case>& cases) {
    for (const auto& c : cases)
        EXPECT_EQ(outcome(c.input), c.expected) << "input: " << c.input;
}

// The head every valid case shares, 55 bytes long.
#define HEAD R"({"id":"p","name":"P","version":"1","required-grants":[])"

// A column counts the bytes of its line up to where the fault is noticed. A missing field is
// noticed at the closing brace: the first record is 1 + 11 + 14 + 18 + 2 + 1 = 47 bytes long. A
// repeated key is noticed at its closing quote: 10 bytes come before the second "id", which takes
// 4, giving 14. An unknown variant is noticed at the end of its string: 55 for HEAD, 8 up to the
// vfs brace, 18 for the key with its colon and 7 for "Local" make 88.
TEST(ManifestJson, FailureTable) {
    // Names match by exact case, so "ID" is skipped as an unknown key and id counts as missing. A
    // short array is reported at its closing bracket with the number of elements it had. Text that
    // ends early keeps the column of its last byte, which is 0 for empty input. HEAD has to be a
    // macro for a string literal, because only neighbouring literals join at compile time; if its
    // length changes, the columns of the rows built on it move too.
    check({
        {R"({"name":"P","version":"1","required-grants":[]})",
         "missing field `id` at line 1 column 47"},
        {R"({"ID":"p","name":"P","version":"1","required-grants":[]})",
         "missing field `id` at line 1 column 56"},
        {R"({"id":"p","name":"P","version":"1"})",
         "missing field `required-grants` at line 1 column 35"},
        {R"({"id":"p","id":"p","name":"P","version":"1","required-grants":[]})",
         "duplicate field `id` at line 1 column 14"},
        {HEAD R"(,"vfs":{"default-fs-kind":"Local"}})",
         "unknown variant `Local`, expected one of `local`, `remote`, `virtual` at line 1 column "
         "88"},
        {HEAD R"(,"vfs":{"default-fs-kind":"local","default-hints":["read-only"]}})",
         "unknown variant `read-only`, expected one of `paginated-list`, `lazy-metadata`, "
         "`move-via-copy`, `no-host-trash`, `preview-export`, `network-status`, "
         "`read-only-mount`, `stream-backed`, `nested-container`, `sequential-read`, "
         "`random-access` at line 1 column 117"},
        {R"(["p","P"])",
         "invalid length 2, expected struct PluginManifestJson with 7 elements at line 1 column 9"},
        {HEAD R"(,"vfs":{"protocols":[["git","Git",null,["git"]]],"default-fs-kind":"local"}})",
         "invalid length 4, expected struct ProtocolDeclJson with 7 elements at line 1 column 102"},
        {HEAD R"(,"ui":[[]]})",
         "invalid length 1, expected struct UiManifestJson with 3 elements at line 1 column 65"},
        {HEAD "}\n", "ok"},
        {HEAD "}\n{}", "trailing characters at line 2 column 1"},
        {HEAD ",}", "trailing comma at line 1 column 57"},
        {R"({"id":"p","name":"P","version":"1","required-grants":[{"network":{"hosts":["a",]}}]})",
         "trailing comma at line 1 column 80"},
        {HEAD, "EOF while parsing an object at line 1 column 55"},
        {R"({"id":"p","name":"P","version":"1","required-grants":[)",
         "EOF while parsing a list at line 1 column 54"},
        {R"({"id":"p","name":)", "EOF while parsing a value at line 1 column 17"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\xEF\xBB\xBF" HEAD "}", "expected value at line 1 column 1"},
        {"// c\n" HEAD "}", "expected value at line 1 column 1"},
    });
}

// A wrong scalar is placed at its last byte: 55 for HEAD, 7 for the vfs key and 3 for "x" give 65.
// A map where a list belongs is placed before its brace, so the column stays at 53. An empty array
// is taken as the array form of the record with no elements, which makes it a length error and not
// a type error.
TEST(ManifestJson, TypeErrorsNameTheRecord) {
    // entry-decorations may be left out but may not be null, unlike the optional members
    // description, vfs and ui. A missing inner field is placed at the brace closing its own
    // record: column 179 ends chrome-subscriptions, with two more braces after it. Default-Fs-Kind
    // is merely an unknown key, while an exact repeat of default-fs-kind is refused even when both
    // values are equal.
    check({
        {HEAD R"(,"vfs":"x"})",
         "invalid type: string \"x\", expected struct VfsManifestJson at line 1 column 65"},
        {R"({"id":"p","name":"P","version":"1","required-grants":[1]})",
         "invalid type: integer `1`, expected struct GrantDeclarationJson at line 1 column 55"},
        {R"({"id":"p","name":"P","version":"1","required-grants":{}})",
         "invalid type: map, expected a sequence at line 1 column 53"},
        {"[]",
         "invalid length 0, expected struct PluginManifestJson with 7 elements at line 1 column 2"},
        {"true",
         "invalid type: boolean `true`, expected struct PluginManifestJson at line 1 column 4"},
        {R"({"id":null,"name":"P","version":"1","required-grants":[]})",
         "invalid type: null, expected a string at line 1 column 10"},
        {R"({"id":"p","name":"P","version":"1","required-grants":null})",
         "invalid type: null, expected a sequence at line 1 column 57"},
        {HEAD
         R"(,"vfs":{"protocols":[{"proto-id":"g","name":"G","uri-schemes":[],"volume-connect":"yes"}],"default-fs-kind":"local"}})",
         "invalid type: string \"yes\", expected a boolean at line 1 column 142"},
        {R"({"id":"p","name":"P","version":"1","required-grants":[{"preopen":{"paths":[],"read":1,"write":false}}]})",
         "invalid type: integer `1`, expected a boolean at line 1 column 85"},
        {HEAD
         R"(,"ui":{"watched-schemes":[],"chrome-subscriptions":{"directory-changed":true,"cursor-changed":true,"selection-changed":true}}})",
         "missing field `listing-reloaded` at line 1 column 179"},
        {HEAD
         R"(,"ui":{"watched-schemes":[],"chrome-subscriptions":[true,true,true,true],"entry-decorations":null}})",
         "invalid type: null, expected a boolean at line 1 column 152"},
        {HEAD R"(,"vfs":{"default-fs-kind":"local","Default-Fs-Kind":"x"}})", "ok"},
        {HEAD R"(,"vfs":{"default-fs-kind":"virtual","default-fs-kind":"virtual"}})",
         "duplicate field `default-fs-kind` at line 1 column 108"},
    });
}

TEST(ManifestJson, NullOptionalsReadAsAbsent) {
    auto m = read_plugin_manifest_json(HEAD R"(,"description":null,"vfs":null,"ui":null})");
    // The checks below dereference m, so the test has to stop here if the read failed.
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->id, "p");
    EXPECT_FALSE(m->description);
    EXPECT_FALSE(m->vfs);
    EXPECT_FALSE(m->ui);
    EXPECT_TRUE(m->required_grants.empty());
}

TEST(ManifestJson, GrantDeclarationsAreReadWithAnyKeys) {
    auto m = read_plugin_manifest_json(R"({"id":"","name":"","version":"","required-grants":[
        {}, {"preopen": null}, {"other": 1, "other": 2},
        {"preopen": {"paths": ["/a"], "read": true, "write": false}, "network": {"hosts": ["*"], "reason": "r"}},
        [null, null, {"keys": ["k"]}, null]]})");
    ASSERT_TRUE(m) << m.error();
    // Nothing is dropped: the empty grant and the one with only unknown keys keep their places, so
    // the indexes below follow the input order.
    ASSERT_EQ(m->required_grants.size(), 5u);
    EXPECT_FALSE(m->required_grants[1].preopen);
    EXPECT_TRUE(m->required_grants[3].preopen && m->required_grants[3].network);
    EXPECT_EQ(m->required_grants[3].network->reason, "r");
    // In the array form the position picks the kind. The credential is the third of four slots,
    // and null leaves a slot empty.
    ASSERT_TRUE(m->required_grants[4].credential);
    EXPECT_EQ(m->required_grants[4].credential->keys, std::vector<std::string>{"k"});
    // The array form of a grant needs all four slots, even if they are null. The fault is placed
    // at the inner closing bracket: 53 bytes of head, 2 brackets, 14 for the three nulls with
    // their commas, and 1 make 70.
    EXPECT_EQ(
        outcome(R"({"id":"p","name":"P","version":"1","required-grants":[[null,null,null]]})"),
        "invalid length 3, expected struct GrantDeclarationJson with 4 elements at line 1 column "
        "70");
}

// Unknown keys may hold nested values and may repeat: x and extra each occur twice without a
// duplicate error. The file system kind is written here as an object whose single key names the
// variant, with null as its value, and reads the same as the plain string "virtual".
TEST(ManifestJson, UndeclaredKeysAreSkippedAtEveryLevel) {
    auto m = read_plugin_manifest_json(R"({"x": {"y": [1, {"z": null}]}, "id": "p", "x": 2,
        "name": "P", "version": "1", "required-grants": [{"network": {"hosts": [], "port": 80}, "note": "n"}],
        "vfs": {"protocols": [{"proto-id": "a", "name": "A", "uri-schemes": ["a"], "icon": {"svg": "<x/>"}}],
                "default-fs-kind": {"virtual": null}, "extra": [], "extra": {}},
        "ui": {"watched-schemes": [], "chrome-subscriptions": {"directory-changed": true,
               "cursor-changed": false, "selection-changed": false, "listing-reloaded": true, "more": 1}}})");
    ASSERT_TRUE(m) << m.error();
    ASSERT_TRUE(m->vfs);
    EXPECT_EQ(m->vfs->default_fs_kind, FsKind::Virtual);
    ASSERT_TRUE(m->vfs->protocols);
    EXPECT_EQ(m->vfs->protocols->at(0).proto_id, "a");
    ASSERT_TRUE(m->ui);
    EXPECT_FALSE(m->ui->entry_decorations);
    EXPECT_TRUE(m->ui->chrome_subscriptions.listing_reloaded);
}

// Array elements follow a fixed order, and null holds the place of an absent optional one. The ui
// array has two elements where the full form has three, because entry-decorations may be missing
// at the end.
TEST(ManifestJson, ArrayFormMayLeaveOffEntryDecorations) {
    auto m = read_plugin_manifest_json(R"(["p", "P", "1", null, [],
        [[["g", "G", null, ["g"], null, [], false]], null, "remote", ["read-only-mount", {"stream-backed": null}]],
        [["file"], [true, false, false, true]]])");
    ASSERT_TRUE(m) << m.error();
    ASSERT_TRUE(m->vfs && m->vfs->protocols);
    const auto& proto = m->vfs->protocols->at(0);
    EXPECT_EQ(proto.uri_schemes, std::vector<std::string>{"g"});
    // The raw record keeps null and [] apart: null gives an empty optional, while [] gives one
    // that holds an empty vector.
    EXPECT_FALSE(proto.file_extensions);
    EXPECT_EQ(proto.mime_types, std::vector<std::string>{});
    // Compared with false on purpose, since testing the optional itself would only tell whether a
    // value was given.
    EXPECT_EQ(proto.volume_connect, false);
    EXPECT_EQ(m->vfs->default_fs_kind, FsKind::Remote);
    // A hint may be a plain string or an object with a null value. Both spellings can be mixed in
    // one list, and the order is kept.
    EXPECT_EQ(m->vfs->default_hints,
              (std::vector<FsHint>{FsHint::ReadOnlyMount, FsHint::StreamBacked}));
    ASSERT_TRUE(m->ui);
    EXPECT_EQ(m->ui->watched_schemes, std::vector<std::string>{"file"});
    EXPECT_FALSE(m->ui->entry_decorations);
    EXPECT_TRUE(m->ui->chrome_subscriptions.directory_changed);
}

}  // namespace
