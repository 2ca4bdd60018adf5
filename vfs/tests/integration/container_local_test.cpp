/*
 * Reopens an archive on the real local disk from its URI alone, and checks that the plug-in gets
 * the right parent, path and content.
 */
#include <gtest/gtest.h>

#include "integration/local_fixture.hpp"
#include "orvane/vfs/registry.hpp"
#include "orvane/vfs/testing/fake_factory.hpp"

namespace orvane::vfs::testing {
namespace {

TEST_F(LocalFsTest, ContainerUriOnTheLocalMountReopensTheFile) {
    write_file("a.zip", "PK-local");
    auto registry = MountRegistry::make();
    ASSERT_TRUE(registry) << registry.error();
    auto archives = FakeFactory::with_protocols("archives", {{"zip", {"zip"}, {"zip"}, false}});
    ASSERT_TRUE(registry->register_factory(archives));

    // The path from at() starts with a slash, which separates it from the parent id file-0. That
    // mount is there without a connect call.
    const std::string uri = "zip://file-0" + at("a.zip").str();
    ASSERT_TRUE(registry->is_nested_container_uri(uri));
    auto mount = registry->reopen_container_from_uri(uri);
    ASSERT_TRUE(mount) << mount.error();
    // The local mount does not use the counter, so the first container gets number 1.
    EXPECT_EQ((*mount)->id(), "zip-1");
    EXPECT_EQ((*mount)->uri(), uri);

    const auto probe = archives->proto("zip")->probe_calls().at(0);
    EXPECT_EQ(probe.request.parent_mount_id, "file-0");
    EXPECT_EQ(probe.request.parent_path, descriptor_path("a.zip"));
    const auto opens = archives->proto("zip")->open_calls();
    const auto& file = std::get<OpenSource::Descriptor>(opens.at(0).source.value).file;
    vfs_types::BlockingRead reader = vfs_types::byte_stream_to_read(file->read_stream(0));
    std::string content;
    ASSERT_TRUE(reader.read_to_string(content));
    EXPECT_EQ(content, "PK-local");
    // The mount is still held here, so reopening the URI returns the same object.
    EXPECT_EQ(registry->reopen_container_from_uri(uri)->get(), mount->get());
}

}  // namespace
}  // namespace orvane::vfs::testing
