/*
 * Checks stat filtering, hint names and change detection. The filter tests start from a stat with
 * its fields filled in and compare whole structs, so a field wrongly kept or wrongly dropped shows
 * up either way.
 */
#include "orvane/vfs_types/types.hpp"

#include <gtest/gtest.h>

namespace orvane::vfs_types {
namespace {

// The four times differ, so a filter that mixed them up would not compare equal.
DescriptorStat full_stat() {
    DescriptorStat s;
    s.size = 10;
    s.atime = Timestamp{1, 0};
    s.mtime = Timestamp{2, 0};
    s.btime = Timestamp{3, 0};
    s.ctime = Timestamp{4, 0};
    s.chmod = 0100644;
    s.symlink_target = "t";
    s.mime_type = "text/plain";
    s.owner = IdName{501, "me"};
    s.group = IdName{20, "staff"};
    s.is_dir = true;
    return s;
}

TEST(FilterDescriptorStat, KeepsExactlyTheMaskedFields) {
    const DescriptorStat full = full_stat();

    // The directory flag is the one thing left under mask 0, so it is the baseline for the later
    // expectations.
    DescriptorStat only_dir;
    only_dir.is_dir = true;
    EXPECT_EQ(filter_descriptor_stat(full, 0), only_dir);
    EXPECT_EQ(filter_descriptor_stat(full, stat_mask::all), full);
    EXPECT_EQ(filter_descriptor_stat(full, 0xFF), full);

    DescriptorStat times = only_dir;
    times.atime = full.atime;
    times.mtime = full.mtime;
    times.btime = full.btime;
    times.ctime = full.ctime;
    EXPECT_EQ(filter_descriptor_stat(full, stat_mask::times), times);

    DescriptorStat rest = only_dir;
    rest.size = full.size;
    rest.chmod = full.chmod;
    rest.owner = full.owner;
    rest.group = full.group;
    rest.mime_type = full.mime_type;
    rest.symlink_target = full.symlink_target;
    EXPECT_EQ(filter_descriptor_stat(full, stat_mask::all & ~stat_mask::times), rest);
}

TEST(FsHint, TextFormsRoundTrip) {
    // The loop relies on hints being numbered from 0 without gaps and RandomAccess being the last.
    for (int i = 0; i <= static_cast<int>(FsHint::RandomAccess); ++i) {
        const auto hint = static_cast<FsHint>(i);
        EXPECT_EQ(fs_hint_from_name(fs_hint_name(hint)), hint) << fs_hint_name(hint);
    }
    EXPECT_EQ(fs_hint_name(FsHint::NoHostTrash), "no-host-trash");
    // Lookup is case-sensitive, and an unknown name gives none.
    EXPECT_FALSE(fs_hint_from_name("No-Host-Trash"));
}

TEST(StatChange, ChangesSomething) {
    EXPECT_FALSE(StatChange{}.changes_something());
    StatChange c;
    c.atime = NewTimestamp::now();
    EXPECT_TRUE(c.changes_something());
    StatChange g;
    // 0 is a real group id, so setting it must count as a change.
    g.gid = 0;
    EXPECT_TRUE(g.changes_something());
}

}  // namespace
}  // namespace orvane::vfs_types
