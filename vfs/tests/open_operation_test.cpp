/*
 * Runs scripted fake open streams through drive_to_mount and checks the mount or the error that
 * comes out. The script set on the fake protocol decides what the stream yields, the drive
 * consumes it with a progress callback and a cancel check, and the count of dropped streams shows
 * that it was released. The check for missing fs-info is tested directly through mount_from_ready,
 * without a stream.
 */
#include "orvane/vfs/open_operation.hpp"

#include <gtest/gtest.h>

#include "orvane/vfs/testing/fake_factory.hpp"
#include "orvane/vfs/testing/memory_fs.hpp"

namespace orvane::vfs {
namespace {

using namespace vfs_types;
using testing::FakeProto;
using testing::OpenScript;

const MountTarget kTarget{"git-3", "git://repo"};

TEST(OpenOperation, DriveHandsEveryProgressItemToTheCallback) {
    auto proto = std::make_shared<FakeProto>("git");
    testing::MemoryFs repo;
    OpenScript script = OpenScript::ready(repo.root());
    script.progress = {{0.1f, "a"}, {0.6f, std::nullopt}};
    script.fs_info = FsInfo{FsKind::Remote, {}, {FsHint::ReadOnlyMount}};
    // A pending answer comes before each item, so the drive has to poll again instead of taking
    // the first pending answer for the end.
    script.pending_before_each = true;
    proto->script_open(script);
    std::vector<float> seen;
    auto mount = drive_to_mount(
        proto->open(OpenSource{OpenSource::Uri{"git://repo"}}, kTarget), kTarget, "git-plugin",
        [&](const OpenStatus::InProgress& p) { seen.push_back(p.progress); }, [] { return false; });
    ASSERT_TRUE(mount) << mount.error();
    EXPECT_EQ(seen, (std::vector<float>{0.1f, 0.6f}));
    EXPECT_EQ(mount->id(), "git-3");
    EXPECT_EQ(mount->uri(), "git://repo");
    EXPECT_EQ(mount->plugin_id(), "git-plugin");
    EXPECT_EQ(mount->fs_info(), *script.fs_info);
    EXPECT_TRUE(mount->exists(VPath::root()).value_or(false));
    EXPECT_EQ(mount->host_root(), std::nullopt);
    EXPECT_EQ(proto->streams_dropped(), 1u);
}

TEST(OpenOperation, CancelStopsTheDriveAndReleasesTheStream) {
    auto proto = std::make_shared<FakeProto>("git");
    OpenScript script = OpenScript::ready();
    script.progress = {{0.1f, std::nullopt}, {0.2f, std::nullopt}};
    proto->script_open(script);
    // The cancel check says no once and yes from the second ask on, so a drive that asked only at
    // the start would miss it. The progress callback is left empty, which the drive must accept.
    int asked = 0;
    auto mount = drive_to_mount(proto->open(OpenSource{OpenSource::Uri{"git://repo"}}, kTarget),
                                kTarget, std::nullopt, {}, [&] { return ++asked > 1; });
    ASSERT_FALSE(mount);
    EXPECT_EQ(mount.error().to_string(), "Interrupted");
    EXPECT_EQ(proto->streams_dropped(), 1u);
}

TEST(OpenOperation, ReadyWithoutFsInfoIsRefused) {
    auto mount = mount_from_ready(
        kTarget, OpenStatus::Ready{testing::MemoryFs().root(), std::nullopt}, std::nullopt);
    ASSERT_FALSE(mount);
    EXPECT_EQ(mount.error(), FsError::invalid_argument("mount open missing fs-info"));
}

}  // namespace
}  // namespace orvane::vfs
