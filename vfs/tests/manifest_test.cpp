/*
 * Checks the step from manifest text to the finished PluginManifest. Documents are mostly built by
 * with, parsed by parse, and compared as whole records or field by field. Besides reading the
 * JSON, this step turns the short schemes form into protocols, makes each grant a single kind and
 * refuses grants with no kind or several. The git plug-in's own manifest is read from disk and
 * compared as a complete record.
 */
#include "orvane/vfs/manifest.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

using orvane::vfs::FsHint;
using orvane::vfs::FsKind;
using orvane::vfs::GrantDeclaration;
using orvane::vfs::parse_plugin_manifest_json;
using orvane::vfs::PluginManifest;
using orvane::vfs::ProtocolDecl;

// The built-in git plug-in's manifest.json, as shipped.
std::string git_manifest() {
    // The build has to define ORVANE_GIT_MANIFEST as the path of the file. Binary mode keeps the
    // bytes as they are on disk.
    std::ifstream in(ORVANE_GIT_MANIFEST, std::ios::binary);
    // ASSERT macros work only in functions returning void, so this records the failure and goes
    // on. If the file cannot be opened, the result is an empty string, which then fails in parse
    // as well.
    EXPECT_TRUE(in) << ORVANE_GIT_MANIFEST;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A manifest with the given members after the four required ones.
std::string with(std::string_view members, std::string_view grants = "[]") {
    // The members text must bring its own leading comma, or be empty. The fixed part before the
    // grants is 53 bytes long, which the columns expected further down depend on.
    return std::string(R"({"id":"p","name":"P","version":"1","required-grants":)") +
           std::string(grants) + std::string(members) + "}";
}

// A refused text marks the test as failed but still returns an empty manifest, so the caller keeps
// running. That is why callers assert m.vfs before they look inside it.
PluginManifest parse(const std::string& text) {
    auto m = parse_plugin_manifest_json(text);
    EXPECT_TRUE(m) << text << "\n" << m.error();
    return m ? *m : PluginManifest{};
}

// The whole record is compared, so a change to any value in the shipped manifest, even its version
// or description, needs the same change here.
TEST(Manifest, GitManifestGivesTheExpectedRecord) {
    PluginManifest expected;
    expected.id = "git";
    expected.name = "Git";
    expected.version = "0.1.0";
    expected.description = "Browse git repositories without checkout via git:// mounts.";
    expected.vfs = orvane::vfs::VfsManifest{
        {ProtocolDecl{"git", "Git branch tree", std::nullopt, {"git"}, {}, std::nullopt, true}},
        {FsHint::ReadOnlyMount},
        FsKind::Virtual};
    expected.ui = orvane::vfs::UiManifest{{"file", "git"}, {true, false, false, true}, true};
    EXPECT_EQ(parse(git_manifest()), expected);
    // Asked of the hand-built record, which the line above has just compared with the parsed one.
    EXPECT_EQ(expected.primary_scheme(), "git");
}

// Each short scheme grows into a full protocol: "zip" becomes the id, the name and the only URI
// scheme, with no extensions, no MIME list and volume-connect set to true. The order of the list
// is kept.
TEST(Manifest, ShortSchemesFormBecomesVolumeProtocols) {
    auto m = parse(with(R"(,"vfs":{"schemes":["zip","tar"],"default-fs-kind":"virtual"})"));
    ASSERT_TRUE(m.vfs);
    EXPECT_EQ(m.vfs->protocols, (std::vector<ProtocolDecl>{
                                    {"zip", "zip", std::nullopt, {"zip"}, {}, std::nullopt, true},
                                    {"tar", "tar", std::nullopt, {"tar"}, {}, std::nullopt, true},
                                }));
    EXPECT_EQ(m.vfs->default_fs_kind, FsKind::Virtual);
}

// The mere presence of protocols decides, not its content: with an empty list, "zip" from schemes
// is ignored and there is no primary scheme.
TEST(Manifest, ProtocolsListWinsOverSchemesEvenWhenEmpty) {
    auto m = parse(with(R"(,"vfs":{"protocols":[],"schemes":["zip"],"default-fs-kind":"local"})"));
    ASSERT_TRUE(m.vfs);
    EXPECT_TRUE(m.vfs->protocols.empty());
    EXPECT_EQ(m.primary_scheme(), std::nullopt);

    // With neither protocols nor schemes the manifest is still accepted. The lists come out empty,
    // and only the kind is filled in.
    m = parse(with(R"(,"vfs":{"default-fs-kind":"remote"})"));
    ASSERT_TRUE(m.vfs);
    EXPECT_TRUE(m.vfs->protocols.empty());
    EXPECT_TRUE(m.vfs->default_hints.empty());
    EXPECT_EQ(m.vfs->default_fs_kind, FsKind::Remote);
}

// An absent or null file-extensions becomes an empty list, while mime-types and volume-connect
// keep "not given" apart from an empty list or false. Repeated proto-ids and repeated schemes are
// accepted and kept as written.
TEST(Manifest, ProtocolFieldsKeepAbsentApartFromEmpty) {
    auto m = parse(with(R"(,"vfs":{"default-fs-kind":"local","protocols":[
        {"proto-id":"a","name":"A","uri-schemes":[],"file-extensions":null,"mime-types":[]},
        {"proto-id":"a","name":"B","uri-schemes":["x","x"],"volume-connect":false,"description":"d"},
        {"proto-id":"c","name":"C","uri-schemes":[],"file-extensions":["zip"],"mime-types":["application/zip"],"volume-connect":true}]})"));
    ASSERT_TRUE(m.vfs);
    ASSERT_EQ(m.vfs->protocols.size(), 3u);
    // std::tie yields references, so a, b and c name the protocols inside m without copying them.
    // The size check above has to come first, since the indexes are not checked.
    const auto& [a, b, c] = std::tie(m.vfs->protocols[0], m.vfs->protocols[1], m.vfs->protocols[2]);
    EXPECT_TRUE(a.file_extensions.empty());
    EXPECT_EQ(a.mime_types, std::vector<std::string>{});
    EXPECT_EQ(a.volume_connect, std::nullopt);
    EXPECT_EQ(b.mime_types, std::nullopt);
    EXPECT_EQ(b.volume_connect, false);
    EXPECT_EQ(b.uri_schemes, (std::vector<std::string>{"x", "x"}));
    EXPECT_EQ(b.description, "d");
    EXPECT_EQ(c.volume_connect, true);
    EXPECT_EQ(c.mime_types, std::vector<std::string>{"application/zip"});
    // The first protocol has no scheme: later ones are not consulted.
    EXPECT_EQ(m.primary_scheme(), std::nullopt);
    // The lookup goes by proto-id: "A" is only the name of the first protocol, so it is not found.
    EXPECT_TRUE(m.vfs->declares_proto("a"));
    EXPECT_TRUE(m.vfs->declares_proto("c"));
    EXPECT_FALSE(m.vfs->declares_proto("A"));
}

// A kind set to null counts as absent and an unknown key does not count at all, so the second and
// fourth grants still have exactly one kind. The repeated "/tmp" is kept, as is the order of
// paths.
TEST(Manifest, GrantsBecomeOneKindEach) {
    auto m = parse(with("", R"([
        {"preopen":{"paths":["/tmp","/opt","/tmp"],"read":true,"write":false,"reason":"r"}},
        {"network":{"hosts":["*"]}, "preopen": null},
        {"credential":{"keys":["k"]}},
        {"host-exec":{"commands":["git"],"reason":"x"}, "other": 1}])"));
    const std::vector<GrantDeclaration> expected{
        {GrantDeclaration::Preopen{{"/tmp", "/opt", "/tmp"}, true, false, "r"}},
        {GrantDeclaration::Network{{"*"}, std::nullopt}},
        {GrantDeclaration::Credential{{"k"}, std::nullopt}},
        {GrantDeclaration::HostExec{{"git"}, "x"}},
    };
    EXPECT_EQ(m.required_grants, expected);
}

// The one-kind rule gives messages without a position, since it runs on the record after the whole
// text has been read. Errors from the reading itself keep their line and column.
TEST(Manifest, GrantKeyRuleIsCheckedAfterTheDocumentReads) {
    const std::string valid = R"({"network":{"hosts":[]}})";
    struct Case {
        std::string text;
        std::string message;
    };
    // The first faulty grant decides the message: a grant with two kinds followed by {} reports
    // the two kinds. In the last two rows the text itself is at fault. The empty vfs closes at 53
    // + 4 + 9 = 66, and the stray x follows a document of 58 bytes, so it stands at 59.
    const std::vector<Case> cases = {
        {with("", "[{}]"), "empty grant-declaration"},
        {with("", R"([{"preopen": null}])"), "empty grant-declaration"},
        {with("", R"([{"other": 1}])"), "empty grant-declaration"},
        {with("", "[" + valid + ",{}]"), "empty grant-declaration"},
        {with("", R"([{"preopen":{"paths":[],"read":true,"write":true},"network":{"hosts":[]}}])"),
         "grant-declaration must have exactly one variant key"},
        {with("", R"([{"network":{"hosts":[]},"credential":{"keys":[]}}, {}])"),
         "grant-declaration must have exactly one variant key"},
        // A fault of the document comes first, even after a faulty grant.
        {with(R"(,"vfs":{})", "[{}]"), "missing field `default-fs-kind` at line 1 column 66"},
        {with("", "[{}]") + "x", "trailing characters at line 1 column 59"},
    };
    for (const auto& c : cases) {
        auto m = parse_plugin_manifest_json(c.text);
        // Stops the test on an unexpected success, because m would then have no error to read on
        // the next line.
        ASSERT_FALSE(m) << c.text;
        EXPECT_EQ(m.error().message, c.message) << c.text;
    }
}

// Required members must be present, but their strings may be empty; no content check is made on
// them.
TEST(Manifest, EmptyIdentityIsAccepted) {
    auto m = parse(R"({"id":"","name":"","version":"","required-grants":[]})");
    EXPECT_EQ(m.id, "");
    EXPECT_FALSE(m.vfs);
    EXPECT_FALSE(m.ui);
}

// The plain text and the stream output give the message unchanged. Only the debug form quotes it
// and escapes the quotes inside.
TEST(Manifest, ErrorShowsItsMessage) {
    const orvane::vfs::ManifestParseError e{"a \"b\""};
    EXPECT_EQ(e.to_string(), "a \"b\"");
    EXPECT_EQ(e.debug_string(), R"(ManifestParseError { message: "a \"b\"" })");
    std::ostringstream os;
    os << e;
    EXPECT_EQ(os.str(), "a \"b\"");
}

}  // namespace
