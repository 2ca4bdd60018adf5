/*
 * Pins what the built-in git plug-in shows to the outside: its manifest as text and as a parsed
 * record, the protocol it hands out, its registration and its icon. The manifest tests compare
 * against the manifest file through documented(), so a change to the manifest must be made in both
 * the code and that file.
 */
#include "orvane/git_plugin/builtin_factory.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "orvane/git_plugin/git_descriptor.hpp"
#include "orvane/vfs/testing/fake_factory.hpp"

namespace orvane::git_plugin {
namespace {

// The manifest as documented for the built-in plug-in: manifest.json beside the sources.
std::string documented() {
    // Binary mode keeps line ends as they are, which the byte-for-byte comparison needs.
    std::ifstream in(ORVANE_GIT_MANIFEST, std::ios::binary);
    EXPECT_TRUE(in) << ORVANE_GIT_MANIFEST;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(GitManifest, IsTheDocumentedTextByteForByte) {
    EXPECT_EQ(git_manifest_json(), documented());
    // The fixed size also catches a change made to the code and the file alike.
    EXPECT_EQ(git_manifest_json().size(), 702u);
    EXPECT_EQ(git_manifest_json().back(), '\n');
}

TEST(GitManifest, ParsesIntoTheGitRecord) {
    vfs::ProtocolDecl protocol;
    protocol.proto_id = "git";
    protocol.name = "Git branch tree";
    protocol.uri_schemes = {"git"};
    protocol.volume_connect = true;
    vfs::PluginManifest expected;
    expected.id = "git";
    expected.name = "Git";
    expected.version = "0.1.0";
    expected.description = "Browse git repositories without checkout via git:// mounts.";
    expected.vfs = vfs::VfsManifest{{protocol}, {vfs::FsHint::ReadOnlyMount}, vfs::FsKind::Virtual};
    expected.ui = vfs::UiManifest{{"file", "git"}, {true, false, false, true}, true};

    BuiltinGitPluginFactory factory;
    // The record is written out by hand here, so a wrong parse cannot agree with itself.
    EXPECT_EQ(factory.manifest(), expected);
    EXPECT_EQ(git_vfs_manifest(), *expected.vfs);
    EXPECT_EQ(factory.manifest_json(), documented());
}

TEST(BuiltinGitPluginFactory, HandsOutTheGitProtocolOnly) {
    BuiltinGitPluginFactory factory;
    EXPECT_EQ(factory.plugin_id(), "git");
    const auto proto = factory.get_proto("git");
    ASSERT_NE(proto, nullptr);
    EXPECT_EQ(proto->proto_info().id, "git");
    EXPECT_EQ(factory.get_proto("git"), proto) << "one shared protocol";
    // Ids must match exactly: case, a trailing space and the empty id each give null.
    for (const char* other : {"", "Git", "git ", "zip"})
        EXPECT_EQ(factory.get_proto(other), nullptr) << "proto id \"" << other << "\"";
}

TEST(RegisterBuiltinGitFactory, AddsOnceAndDefersToARegisteredGitFactory) {
    auto registry = vfs::MountRegistry::make();
    ASSERT_TRUE(registry) << registry.error();
    EXPECT_TRUE(register_builtin_git_factory(*registry));
    // The second call finds a git factory in place and reports false, leaving the count at 1.
    EXPECT_FALSE(register_builtin_git_factory(*registry));
    ASSERT_EQ(registry->factories().size(), 1u);
    EXPECT_NE(dynamic_cast<const BuiltinGitPluginFactory*>(registry->factories()[0].get()),
              nullptr);

    auto other = vfs::MountRegistry::make();
    ASSERT_TRUE(other) << other.error();
    auto fake = vfs::testing::FakeFactory::with_protocols("git", {{"git", {"git"}, {}, true}});
    ASSERT_TRUE(other->register_factory(fake));
    // A factory of another type under the id "git" also blocks the built-in one, and the entry
    // stays the very object registered before.
    EXPECT_FALSE(register_builtin_git_factory(*other));
    ASSERT_EQ(other->factories().size(), 1u);
    EXPECT_EQ(other->factories()[0], fake);
}

TEST(GitIcon, IsOneCurrentColorPathOnA16BoxTitledGit) {
    const std::string_view svg = git_icon_svg();
    for (const char* part : {R"(viewBox="0 0 16 16")", R"(width="1em")", R"(height="1em")",
                             R"(fill="currentColor")", "<title>git</title>"})
        EXPECT_NE(svg.find(part), std::string_view::npos) << "missing " << part << " in " << svg;
    // The same first and last position means there is no second path.
    EXPECT_EQ(svg.find("<path"), svg.rfind("<path")) << svg;
    EXPECT_TRUE(svg.starts_with("<svg ") && svg.ends_with("</svg>")) << svg;
}

}  // namespace
}  // namespace orvane::git_plugin
