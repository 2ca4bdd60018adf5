// The conversions between the plug-in interface's values and the host's descriptor
// types: every error case both ways, stats and times (before the epoch, carries and the
// edge of the host's range), entries, stat changes, open statuses and the flag packing.

#include <gtest/gtest.h>

#include <limits>

#include "orvane/plugin_host/vfs/convert.hpp"

namespace orvane::plugin_host::vfs::convert {
namespace {

using vfs_types::ErrorCode;
using vfs_types::Timestamp;
using G = wit::ErrorCode;

// The ends of the seconds range. They sit in the tables to show that conversion saturates there
// instead of overflowing a signed integer.
constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinSeconds = std::numeric_limits<int64_t>::min();

// Conversion from the guest loses no case: one without a host counterpart becomes Other carrying
// its own name, so the user can still see what happened.
TEST(VfsConvert, EveryGuestErrorCaseHasItsHostCase) {
    struct Case {
        G guest;
        ErrorCode host;
    };
    // Other has three rows (no text, a text, an empty text) because absent and empty must stay
    // distinct. That is why the size check below adds 2 to the number of variant alternatives: 39
    // rows for 37 cases. A guest case added without a row here fails that check.
    const Case cases[] = {
        {{G::Access{}}, ErrorCode::Access},
        {{G::Already{}}, ErrorCode::Already},
        {{G::BadDescriptor{}}, ErrorCode::BadDescriptor},
        {{G::Busy{}}, ErrorCode::Busy},
        {{G::Exist{}}, ErrorCode::Exist},
        {{G::FileTooLarge{}}, ErrorCode::FileTooLarge},
        {{G::Interrupted{}}, ErrorCode::Interrupted},
        {{G::Invalid{}}, ErrorCode::Invalid},
        {{G::Io{}}, ErrorCode::Io},
        {{G::IsDirectory{}}, ErrorCode::IsDirectory},
        {{G::Loop{}}, ErrorCode::Loop},
        {{G::NameTooLong{}}, ErrorCode::NameTooLong},
        {{G::NoEntry{}}, ErrorCode::NoEntry},
        {{G::NotDirectory{}}, ErrorCode::NotDirectory},
        {{G::NotEmpty{}}, ErrorCode::NotEmpty},
        {{G::Unsupported{}}, ErrorCode::NotSupported},
        {{G::NotPermitted{}}, ErrorCode::NotPermitted},
        {{G::ReadOnly{}}, ErrorCode::ReadOnly},
        {{G::Other{std::nullopt}}, ErrorCode::other(std::nullopt)},
        {{G::Other{"quota of the remote"}}, ErrorCode::other("quota of the remote")},
        {{G::Other{""}}, ErrorCode::other("")},
        // Cases the host has none for travel as Other with the case's name.
        {{G::Deadlock{}}, ErrorCode::other("ErrorCode::Deadlock")},
        {{G::Quota{}}, ErrorCode::other("ErrorCode::Quota")},
        {{G::IllegalByteSequence{}}, ErrorCode::other("ErrorCode::IllegalByteSequence")},
        {{G::InProgress{}}, ErrorCode::other("ErrorCode::InProgress")},
        {{G::TooManyLinks{}}, ErrorCode::other("ErrorCode::TooManyLinks")},
        {{G::MessageSize{}}, ErrorCode::other("ErrorCode::MessageSize")},
        {{G::NoDevice{}}, ErrorCode::other("ErrorCode::NoDevice")},
        {{G::NoLock{}}, ErrorCode::other("ErrorCode::NoLock")},
        {{G::InsufficientMemory{}}, ErrorCode::other("ErrorCode::InsufficientMemory")},
        {{G::InsufficientSpace{}}, ErrorCode::other("ErrorCode::InsufficientSpace")},
        {{G::NotRecoverable{}}, ErrorCode::other("ErrorCode::NotRecoverable")},
        {{G::NoTty{}}, ErrorCode::other("ErrorCode::NoTty")},
        {{G::NoSuchDevice{}}, ErrorCode::other("ErrorCode::NoSuchDevice")},
        {{G::Overflow{}}, ErrorCode::other("ErrorCode::Overflow")},
        {{G::Pipe{}}, ErrorCode::other("ErrorCode::Pipe")},
        {{G::InvalidSeek{}}, ErrorCode::other("ErrorCode::InvalidSeek")},
        {{G::TextFileBusy{}}, ErrorCode::other("ErrorCode::TextFileBusy")},
        {{G::CrossDevice{}}, ErrorCode::other("ErrorCode::CrossDevice")},
    };
    // Every guest case is in the table once.
    ASSERT_EQ(std::size(cases), std::variant_size_v<decltype(G::value)> + 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host.debug_string());
        EXPECT_EQ(error_code_from_guest(c.guest), c.host);
    }
}

TEST(VfsConvert, EveryHostErrorCaseGoesBackToTheGuestCaseThatMapsToIt) {
    // Walks the enumerators by number, so it relies on the kinds being consecutive from 0 with
    // Other as the last one. A kind placed after Other would not be visited.
    for (int k = 0; k <= ErrorCode::Other; ++k) {
        const ErrorCode host(static_cast<ErrorCode::Kind>(k));
        SCOPED_TRACE(host.debug_string());
        const G guest = error_code_to_guest(host);
        // Only the host's Other may become the guest's Other. Any different kind doing so would
        // lose its meaning on the way to the plug-in.
        EXPECT_FALSE(std::holds_alternative<G::Other>(guest.value) && k != ErrorCode::Other);
        EXPECT_EQ(error_code_from_guest(guest), host);
    }
    // Checked by name because the two sides spell this case differently; a round trip alone would
    // not say which guest case was used. The next two lines do the same for the optional text of
    // Other.
    EXPECT_EQ(error_code_to_guest(ErrorCode::NotSupported), G{G::Unsupported{}});
    EXPECT_EQ(error_code_to_guest(ErrorCode::other(std::nullopt)), G{G::Other{std::nullopt}});
    EXPECT_EQ(error_code_to_guest(ErrorCode::other("gone")), G{G::Other{"gone"}});
}

TEST(VfsConvert, GuestTimesBecomeHostTimes) {
    struct Case {
        wit::Datetime guest;
        Timestamp host;
        const char* what;
    };
    // A normalised time has nanoseconds below 1,000,000,000, and they count forward even before
    // the epoch: half a second before it is {-1, 500'000'000}. Larger values carry: 4,294,967,295
    // ns is 4 s and 294,967,295 ns. Where the carry would pass the last second, both fields stop
    // at their largest value, so the result is the latest time and not a wrapped one.
    const Case cases[] = {
        {{0, 0}, {0, 0}, "the epoch"},
        {{1'700'000'000, 123}, {1'700'000'000, 123}, "a recent time"},
        {{-1, 500'000'000}, {-1, 500'000'000}, "half a second before the epoch"},
        {{-86'400 * 365, 0}, {-86'400 * 365, 0}, "a year before the epoch"},
        {{10, 1'500'000'000}, {11, 500'000'000}, "nanoseconds carry into seconds"},
        {{-2, 1'500'000'000}, {-1, 500'000'000}, "a carry before the epoch"},
        {{0, std::numeric_limits<uint32_t>::max()}, {4, 294'967'295}, "the largest carry"},
        {{kMinSeconds, 0}, {kMinSeconds, 0}, "the earliest time"},
        {{kMaxSeconds, 999'999'999}, {kMaxSeconds, 999'999'999}, "the latest time"},
        {{kMaxSeconds, 1'000'000'000}, {kMaxSeconds, 999'999'999}, "a carry past the end"},
        {{kMaxSeconds - 1, 3'000'000'000}, {kMaxSeconds, 999'999'999}, "a carry past the end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Timestamp got = host_time_from_guest(c.guest);
        // The fields are compared one by one so that a failure shows whether the carry or the
        // remainder is wrong.
        EXPECT_EQ(got.seconds, c.host.seconds);
        EXPECT_EQ(got.nanoseconds, c.host.nanoseconds);
    }
}

TEST(VfsConvert, TimesRoundTripThroughAStatChangeAndAStat) {
    // Before the epoch and at both ends of the range a time comes back as it went.
    const Timestamp times[] = {{0, 0},
                               {-1, 500'000'000},
                               {-1, 0},
                               {-31'536'000, 999'999'999},
                               {1'700'000'000, 1},
                               {kMinSeconds, 0},
                               {kMaxSeconds, 999'999'999}};
    // Each time goes out to the guest inside a stat change, and the stamp that was sent is then
    // put into a guest stat and read back. Both directions must agree on the same normalised form
    // for the final comparison to hold.
    for (const Timestamp& t : times) {
        SCOPED_TRACE(std::to_string(t.seconds) + "." + std::to_string(t.nanoseconds));
        vfs_types::StatChange change;
        change.mtime = vfs_types::NewTimestamp::at(t);
        const wit::StatChange sent = stat_change_to_guest(change);
        const auto* stamp = std::get_if<wit::NewTimestamp::Timestamp>(&sent.mtime.value);
        // Stops the test here if the change was sent as Now or NoChange, since `stamp` would then
        // be null and is dereferenced next.
        ASSERT_TRUE(stamp);
        EXPECT_EQ(stamp->value.seconds, t.seconds);
        EXPECT_EQ(stamp->value.nanoseconds, t.nanoseconds);

        wit::FileStat stat;
        stat.mtime = stamp->value;
        EXPECT_EQ(descriptor_stat_from_guest(stat, false).mtime, t);
    }
    // A host time whose nanoseconds spill over is sent normalised, and saturates at the end.
    vfs_types::StatChange spill;
    // Worked through: 2,500,000,000 ns is 2 s and 500,000,000 ns, so -3 s becomes -1 s. The ctime
    // below would pass the last second and is held at the latest time instead.
    spill.atime = vfs_types::NewTimestamp::at({-3, 2'500'000'000});
    spill.ctime = vfs_types::NewTimestamp::at({kMaxSeconds, 1'000'000'000});
    const wit::StatChange sent = stat_change_to_guest(spill);
    EXPECT_EQ(sent.atime, (wit::NewTimestamp{wit::NewTimestamp::Timestamp{{-1, 500'000'000}}}));
    EXPECT_EQ(sent.ctime,
              (wit::NewTimestamp{wit::NewTimestamp::Timestamp{{kMaxSeconds, 999'999'999}}}));
}

TEST(VfsConvert, AStatChangeKeepsItsKindsAndIds) {
    // mtime and ctime are left unset on purpose. They must reach the guest as an explicit
    // NoChange, not as a zero time, which would be a real request to set the epoch.
    vfs_types::StatChange change;
    change.atime = vfs_types::NewTimestamp::now();
    change.btime = vfs_types::NewTimestamp::at({-100, 7});
    change.chmod = 0644;
    change.gid = 20;
    wit::StatChange want;
    want.atime = {wit::NewTimestamp::Now{}};
    want.mtime = {wit::NewTimestamp::NoChange{}};
    want.btime = {wit::NewTimestamp::Timestamp{{-100, 7}}};
    want.ctime = {wit::NewTimestamp::NoChange{}};
    want.chmod = 0644;
    want.gid = 20;
    EXPECT_EQ(stat_change_to_guest(change), want);
}

TEST(VfsConvert, AStatCopiesItsFieldsAndADirectoryHasNoSize) {
    wit::FileStat stat;
    stat.size = 4096;
    stat.atime = wit::Datetime{5, 6};
    stat.btime = wit::Datetime{-7, 8};
    // The value has a bit above the permission bits, so the comparison would fail if the
    // conversion masked the mode.
    stat.chmod = 0100755;
    // Present but empty, which must not turn into absent. The group's empty name below is kept in
    // the same way.
    stat.symlink_target = "";
    stat.mime_type = "text/plain";
    stat.owner = wit::Principal{501, "ann"};
    stat.group = wit::Principal{20, ""};

    vfs_types::DescriptorStat file;
    file.size = 4096;
    file.atime = Timestamp{5, 6};
    file.btime = Timestamp{-7, 8};
    file.chmod = 0100755;
    file.symlink_target = "";
    file.mime_type = "text/plain";
    file.owner = vfs_types::IdName{501, "ann"};
    file.group = vfs_types::IdName{20, ""};
    EXPECT_EQ(descriptor_stat_from_guest(stat, false), file);

    vfs_types::DescriptorStat dir = file;
    // The guest reported 4096 here too, but a directory's size is dropped. The second argument
    // decides this, since the guest stat is the same in both calls.
    dir.size.reset();
    dir.is_dir = true;
    EXPECT_EQ(descriptor_stat_from_guest(stat, true), dir);

    // Absent stays absent.
    vfs_types::DescriptorStat empty_dir;
    empty_dir.is_dir = true;
    EXPECT_EQ(descriptor_stat_from_guest(wit::FileStat{}, true), empty_dir);
}

TEST(VfsConvert, AnEntryIsADirectoryExactlyWhenItsTypeIsDirectory) {
    struct Case {
        wit::DescriptorType type;
        bool is_dir;
    };
    // The last row carries the text "directory" inside Other and must still be false: only the
    // variant's case counts, not its description.
    const Case cases[] = {
        {{wit::DescriptorType::Directory{}}, true},
        {{wit::DescriptorType::RegularFile{}}, false},
        {{wit::DescriptorType::SymbolicLink{}}, false},
        {{wit::DescriptorType::Other{"directory"}}, false},
    };
    for (const Case& c : cases) {
        wit::FileStat stat;
        stat.size = 12;
        // The name ends in a byte that is not valid UTF-8. Names must come through byte for byte,
        // without being rejected or repaired.
        wit::DirectoryEntry entry{"näme\xff", c.type, stat};
        const vfs_types::DirectoryEntry got = directory_entry_from_guest(entry);
        EXPECT_EQ(got.name, "näme\xff");
        EXPECT_EQ(got.is_dir, c.is_dir);
        ASSERT_TRUE(got.stat);
        // The stat inside the entry takes its directory flag from the entry's type, so the two
        // cannot disagree. For the directory row the size of 12 disappears as well.
        EXPECT_EQ(got.stat->is_dir, c.is_dir);
        EXPECT_EQ(got.stat->size, c.is_dir ? std::nullopt : std::optional<uint64_t>(12));
    }
    // Without a stat the type alone still answers is_dir, and no empty stat is made up.
    const auto bare = directory_entry_from_guest({"x", {wit::DescriptorType::Directory{}}, {}});
    EXPECT_TRUE(bare.is_dir);
    EXPECT_FALSE(bare.stat);
}

TEST(VfsConvert, OpenStatusesConvertAndOnlyReadyMakesADescriptor) {
    int made = 0;
    uint32_t made_for = 0;
    // Records how often it is called and with which handle. Returning a null descriptor is enough,
    // because the test looks only at the calls and at the rest of the status.
    const ReadyDescriptorFn make = [&](wit::Own<wit::FsDescriptorResource> d) {
        ++made;
        made_for = d.handle;
        return std::shared_ptr<const vfs_types::Descriptor>();
    };

    auto progress =
        open_status_from_guest({wit::OpenStatus::InProgress{{0.25f, "fetching index"}}}, make);
    const auto* p = std::get_if<vfs_types::OpenStatus::InProgress>(&progress.value);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->progress, 0.25f);
    EXPECT_EQ(p->text_status, "fetching index");

    // The code inside a failure goes through the same error mapping as elsewhere, so a case the
    // host lacks arrives as Other with its name.
    auto failed = open_status_from_guest({wit::OpenStatus::Failed{{G::Deadlock{}}}}, make);
    const auto* f = std::get_if<vfs_types::OpenStatus::Failed>(&failed.value);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->code, ErrorCode::other("ErrorCode::Deadlock"));

    auto cancelled = open_status_from_guest({wit::OpenStatus::Cancelled{}}, make);
    EXPECT_TRUE(std::holds_alternative<vfs_types::OpenStatus::Cancelled>(cancelled.value));
    // Still zero after the progress, failed and cancelled statuses. None of them carries a handle,
    // so nothing may be made from them.
    EXPECT_EQ(made, 0);

    auto bare = open_status_from_guest({wit::OpenStatus::Ready{{{7}, std::nullopt}}}, make);
    const auto* r = std::get_if<vfs_types::OpenStatus::Ready>(&bare.value);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->fs_info);
    EXPECT_EQ(made, 1);
    // The handle from the status must reach the callback unchanged. The later Ready uses 9 instead
    // of 7, so a stale value would be noticed.
    EXPECT_EQ(made_for, 7u);

    // The capability flags alternate between true and false, so swapping two neighbours would
    // show. The hints are compared as a list, which makes their order count too.
    wit::FsInfo info{wit::FsKind::Virtual,
                     {true, false, true, false, true, false},
                     {wit::Hint::RandomAccess, wit::Hint::PaginatedList, wit::Hint::StreamBacked}};
    auto described = open_status_from_guest({wit::OpenStatus::Ready{{{9}, info}}}, make);
    r = std::get_if<vfs_types::OpenStatus::Ready>(&described.value);
    // Checks both the status and its optional info before `r->fs_info` is dereferenced below.
    ASSERT_TRUE(r && r->fs_info);
    EXPECT_EQ(*r->fs_info,
              (vfs_types::FsInfo{vfs_types::FsKind::Virtual,
                                 {true, false, true, false, true, false},
                                 {vfs_types::FsHint::RandomAccess, vfs_types::FsHint::PaginatedList,
                                  vfs_types::FsHint::StreamBacked}}));
    EXPECT_EQ(made_for, 9u);
}

TEST(VfsConvert, EveryHintAndKindKeepsItsMeaning) {
    // Treats RandomAccess as the last hint and compares the name found for each number on both
    // sides, so the two enumerations must list their hints in the same order. A hint added after
    // RandomAccess would not be covered.
    for (int h = 0; h <= int(wit::Hint::RandomAccess); ++h) {
        const auto info = fs_info_from_guest({wit::FsKind::Remote, {}, {wit::Hint(h)}});
        EXPECT_EQ(info.kind, vfs_types::FsKind::Remote);
        ASSERT_EQ(info.hints.size(), 1u);
        EXPECT_EQ(vfs_types::fs_hint_name(info.hints[0]),
                  vfs_types::fs_hint_name(vfs_types::FsHint(h)));
    }
    // Ties one hint to a literal name. The loop above compares only host names with each other and
    // would not notice if the naming itself changed.
    EXPECT_EQ(vfs_types::fs_hint_name(
                  fs_info_from_guest({{}, {}, {wit::Hint::NestedContainer}}).hints[0]),
              "nested-container");
    EXPECT_EQ(fs_info_from_guest({wit::FsKind::Local, {}, {}}).kind, vfs_types::FsKind::Local);
}

TEST(VfsConvert, FlagsPackIntoTheirBitsInOrder) {
    // One flag at a time shows which bit each field owns; the combined value 0xF then shows that
    // they add up without overlapping.
    EXPECT_EQ(open_flags_to_guest({true, false, false, false}).bits, 1u);
    EXPECT_EQ(open_flags_to_guest({false, true, false, false}).bits, 2u);
    EXPECT_EQ(open_flags_to_guest({false, false, true, false}).bits, 4u);
    EXPECT_EQ(open_flags_to_guest({false, false, false, true}).bits, 8u);
    EXPECT_EQ(open_flags_to_guest({true, true, true, true}).bits, 0xFu);

    // Entry k has only its k-th field set, which lets the loop below derive the expected bit from
    // the index: entry 4 must give 1 << 4, or 16.
    const vfs_types::DescriptorFlags single[] = {
        {true, false, false, false, false, false}, {false, true, false, false, false, false},
        {false, false, true, false, false, false}, {false, false, false, true, false, false},
        {false, false, false, false, true, false}, {false, false, false, false, false, true},
    };
    for (uint32_t k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(descriptor_flags_to_guest(single[k]).bits, 1u << k);
        // The same pairs are read backwards, so packing and unpacking cannot drift apart.
        EXPECT_EQ(descriptor_flags_from_guest({1u << k}), single[k]);
    }
    // Unknown bits from a guest are ignored.
    EXPECT_EQ(descriptor_flags_from_guest({0xFFFFFFC0u}), vfs_types::DescriptorFlags{});
    // 0x3F is the low six bits, all the known flags. Together with 0xFFFFFFC0 above, which is
    // everything else, this covers the full 32-bit word.
    EXPECT_EQ(descriptor_flags_from_guest({0x3Fu}),
              (vfs_types::DescriptorFlags{true, true, true, true, true, true}));

    // The two arguments are both plain bools and easy to swap. The single-flag lines fix the first
    // to bit 0 and the second to bit 1.
    EXPECT_EQ(remove_flags_to_guest(false, false).bits, 0u);
    EXPECT_EQ(remove_flags_to_guest(true, false).bits, 1u);
    EXPECT_EQ(remove_flags_to_guest(false, true).bits, 2u);
    EXPECT_EQ(remove_flags_to_guest(true, true).bits, 3u);

    EXPECT_EQ(stat_fields_to_guest(vfs_types::stat_mask::all).bits, 0x7Fu);
    // 0xFF has one bit more than the seven known fields, and it must be cut off before it reaches
    // the guest.
    EXPECT_EQ(stat_fields_to_guest(0xFF).bits, 0x7Fu);
    // Compares masks named on the host with the same names on the guest side, so the groups must
    // cover the same fields in both.
    EXPECT_EQ(stat_fields_to_guest(vfs_types::stat_mask::times | vfs_types::stat_mask::mime).bits,
              wit::StatFields::times | wit::StatFields::mime);
}

}  // namespace
}  // namespace orvane::plugin_host::vfs::convert
