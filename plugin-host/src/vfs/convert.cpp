/*
 * Converts errors, times, stat records, directory entries, flags and open results between the
 * plug-in interface and the host's file system types. The larger conversions are built from the
 * smaller ones: an open result may carry file system information or an error, a directory entry
 * may carry a stat, and a stat carries times and owners. Times are normalised in both directions,
 * so each side receives nanoseconds below one second. Guest errors that the host has no kind for
 * survive as text.
 */
#include "orvane/plugin_host/vfs/convert.hpp"

#include <limits>
#include <string>
#include <type_traits>
#include <utility>

namespace orvane::plugin_host::vfs::convert {

using vfs_types::ErrorCode;
using G = wit::ErrorCode;

namespace {

constexpr uint32_t kNanosPerSecond = 1'000'000'000;

// Joins lambdas into one callable for std::visit, which then chooses by the type of the
// alternative.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};

// The text of a guest case the host has no case for: "ErrorCode::" and the case's name.
template <class Case>
constexpr const char* unmapped_name() {
    // A case missing from this list gives null, which error_code_from_guest turns into a compile
    // error.
    if constexpr (std::is_same_v<Case, G::Deadlock>)
        return "Deadlock";
    else if constexpr (std::is_same_v<Case, G::Quota>)
        return "Quota";
    else if constexpr (std::is_same_v<Case, G::IllegalByteSequence>)
        return "IllegalByteSequence";
    else if constexpr (std::is_same_v<Case, G::InProgress>)
        return "InProgress";
    else if constexpr (std::is_same_v<Case, G::TooManyLinks>)
        return "TooManyLinks";
    else if constexpr (std::is_same_v<Case, G::MessageSize>)
        return "MessageSize";
    else if constexpr (std::is_same_v<Case, G::NoDevice>)
        return "NoDevice";
    else if constexpr (std::is_same_v<Case, G::NoLock>)
        return "NoLock";
    else if constexpr (std::is_same_v<Case, G::InsufficientMemory>)
        return "InsufficientMemory";
    else if constexpr (std::is_same_v<Case, G::InsufficientSpace>)
        return "InsufficientSpace";
    else if constexpr (std::is_same_v<Case, G::NotRecoverable>)
        return "NotRecoverable";
    else if constexpr (std::is_same_v<Case, G::NoTty>)
        return "NoTty";
    else if constexpr (std::is_same_v<Case, G::NoSuchDevice>)
        return "NoSuchDevice";
    else if constexpr (std::is_same_v<Case, G::Overflow>)
        return "Overflow";
    else if constexpr (std::is_same_v<Case, G::Pipe>)
        return "Pipe";
    else if constexpr (std::is_same_v<Case, G::InvalidSeek>)
        return "InvalidSeek";
    else if constexpr (std::is_same_v<Case, G::TextFileBusy>)
        return "TextFileBusy";
    else if constexpr (std::is_same_v<Case, G::CrossDevice>)
        return "CrossDevice";
    else
        return nullptr;
}

// The host kind for a guest case, or none when the host lacks one. It is evaluated at compile
// time, so that error_code_from_guest can choose its branch per case. The names agree on both
// sides except for Unsupported, which is NotSupported on the host. A case belongs either here or
// in unmapped_name; if it were in both, this table would win.
template <class Case>
constexpr std::optional<ErrorCode::Kind> mapped_kind() {
    if constexpr (std::is_same_v<Case, G::Access>)
        return ErrorCode::Access;
    else if constexpr (std::is_same_v<Case, G::Already>)
        return ErrorCode::Already;
    else if constexpr (std::is_same_v<Case, G::BadDescriptor>)
        return ErrorCode::BadDescriptor;
    else if constexpr (std::is_same_v<Case, G::Busy>)
        return ErrorCode::Busy;
    else if constexpr (std::is_same_v<Case, G::Exist>)
        return ErrorCode::Exist;
    else if constexpr (std::is_same_v<Case, G::FileTooLarge>)
        return ErrorCode::FileTooLarge;
    else if constexpr (std::is_same_v<Case, G::Interrupted>)
        return ErrorCode::Interrupted;
    else if constexpr (std::is_same_v<Case, G::Invalid>)
        return ErrorCode::Invalid;
    else if constexpr (std::is_same_v<Case, G::Io>)
        return ErrorCode::Io;
    else if constexpr (std::is_same_v<Case, G::IsDirectory>)
        return ErrorCode::IsDirectory;
    else if constexpr (std::is_same_v<Case, G::Loop>)
        return ErrorCode::Loop;
    else if constexpr (std::is_same_v<Case, G::NameTooLong>)
        return ErrorCode::NameTooLong;
    else if constexpr (std::is_same_v<Case, G::NoEntry>)
        return ErrorCode::NoEntry;
    else if constexpr (std::is_same_v<Case, G::NotDirectory>)
        return ErrorCode::NotDirectory;
    else if constexpr (std::is_same_v<Case, G::NotEmpty>)
        return ErrorCode::NotEmpty;
    else if constexpr (std::is_same_v<Case, G::Unsupported>)
        return ErrorCode::NotSupported;
    else if constexpr (std::is_same_v<Case, G::NotPermitted>)
        return ErrorCode::NotPermitted;
    else if constexpr (std::is_same_v<Case, G::ReadOnly>)
        return ErrorCode::ReadOnly;
    else
        return std::nullopt;
}

vfs_types::IdName id_name_from_guest(wit::Principal p) {
    return vfs_types::IdName{p.id, std::move(p.name)};
}

// An absent time stays absent and does not turn into second 0.
std::optional<vfs_types::Timestamp> time_from_guest(const std::optional<wit::Datetime>& t) {
    if (!t) return std::nullopt;
    return host_time_from_guest(*t);
}

// Keeps the three choices of a time change apart: leave it, use the current time, or set a given
// one. The stored time is read only for the last.
wit::NewTimestamp new_timestamp_to_guest(const vfs_types::NewTimestamp& t) {
    using K = vfs_types::NewTimestamp::Kind;
    switch (t.kind()) {
        case K::NoChange:
            return {wit::NewTimestamp::NoChange{}};
        case K::Now:
            return {wit::NewTimestamp::Now{}};
        case K::Timestamp:
            break;
    }
    return {wit::NewTimestamp::Timestamp{guest_time_from_host(t.time())}};
}

// Whole seconds plus nanoseconds, the nanoseconds in [0, 1e9); a carry past the last
// representable second saturates there.
vfs_types::Timestamp normalised(int64_t seconds, uint32_t nanoseconds) {
    // At most 4, since a uint32_t ends at 4,294,967,295. For 10 s and 2,500,000,000 ns the carry
    // is 2 and 500,000,000 ns remain, which gives 12 s. Negative seconds work the same way: -1 s
    // and 1,500,000,000 ns give 0 s and 500,000,000 ns.
    const int64_t carry = nanoseconds / kNanosPerSecond;
    const uint32_t nanos = nanoseconds % kNanosPerSecond;
    // The carry is subtracted from the limit because seconds + carry could overflow, which is
    // undefined for signed integers. With a carry of 0 the test cannot be true, so the last second
    // with nanoseconds in range passes unchanged.
    if (seconds > std::numeric_limits<int64_t>::max() - carry)
        return {std::numeric_limits<int64_t>::max(), kNanosPerSecond - 1};
    return {seconds + carry, nanos};
}

}  // namespace

// Chooses among three routes for each guest case at compile time: Other keeps its text, a mapped
// case becomes the host kind, and the rest become Other with a text such as "ErrorCode::Quota".
ErrorCode error_code_from_guest(wit::ErrorCode code) {
    return std::visit(
        [](auto&& c) -> ErrorCode {
            using Case = std::decay_t<decltype(c)>;
            // Must be tested first: Other is in neither table and would otherwise run into the
            // static_assert below.
            if constexpr (std::is_same_v<Case, G::Other>) {
                return ErrorCode::other(std::move(c.value));
            } else if constexpr (mapped_kind<Case>().has_value()) {
                return ErrorCode(*mapped_kind<Case>());
            } else {
                // The condition depends on Case, so it is checked just for the cases that reach
                // this branch. A guest case added to the interface has to be entered in one of the
                // two tables before this compiles.
                static_assert(unmapped_name<Case>() != nullptr, "a guest case without a mapping");
                return ErrorCode::other(std::string("ErrorCode::") + unmapped_name<Case>());
            }
        },
        std::move(code.value));
}

// The reverse of mapped_kind, so a mapped kind survives a round trip. An unmapped guest case does
// not: Quota came in as Other and goes back as Other with the text "ErrorCode::Quota". A new host
// kind needs a case here and, if the guest can send it, an entry in mapped_kind.
wit::ErrorCode error_code_to_guest(ErrorCode code) {
    switch (code.kind()) {
        case ErrorCode::Access:
            return {G::Access{}};
        case ErrorCode::Already:
            return {G::Already{}};
        case ErrorCode::BadDescriptor:
            return {G::BadDescriptor{}};
        case ErrorCode::Busy:
            return {G::Busy{}};
        case ErrorCode::Exist:
            return {G::Exist{}};
        case ErrorCode::FileTooLarge:
            return {G::FileTooLarge{}};
        case ErrorCode::Interrupted:
            return {G::Interrupted{}};
        case ErrorCode::Invalid:
            return {G::Invalid{}};
        case ErrorCode::Io:
            return {G::Io{}};
        case ErrorCode::IsDirectory:
            return {G::IsDirectory{}};
        case ErrorCode::Loop:
            return {G::Loop{}};
        case ErrorCode::NameTooLong:
            return {G::NameTooLong{}};
        case ErrorCode::NoEntry:
            return {G::NoEntry{}};
        case ErrorCode::NotDirectory:
            return {G::NotDirectory{}};
        case ErrorCode::NotEmpty:
            return {G::NotEmpty{}};
        case ErrorCode::NotSupported:
            return {G::Unsupported{}};
        case ErrorCode::NotPermitted:
            return {G::NotPermitted{}};
        case ErrorCode::ReadOnly:
            return {G::ReadOnly{}};
        case ErrorCode::Other:
            break;
    }
    // Reached by Other, whose message is all that describes the error. A kind without a case above
    // would end here too.
    return {G::Other{code.message()}};
}

vfs_types::Timestamp host_time_from_guest(wit::Datetime time) {
    return normalised(time.seconds, time.nanoseconds);
}

// Host times are normalised too, so the guest does not receive a nanosecond part of a full second
// or more.
wit::Datetime guest_time_from_host(vfs_types::Timestamp time) {
    const vfs_types::Timestamp t = normalised(time.seconds, time.nanoseconds);
    return wit::Datetime{t.seconds, t.nanoseconds};
}

// Whether this is a directory comes from the caller, because the entry's type and not the stat
// record decides it.
vfs_types::DescriptorStat descriptor_stat_from_guest(wit::FileStat stat, bool is_directory) {
    vfs_types::DescriptorStat out;
    // A size reported for a directory is dropped, and the field keeps its default.
    if (!is_directory) out.size = stat.size;
    out.atime = time_from_guest(stat.atime);
    out.mtime = time_from_guest(stat.mtime);
    out.btime = time_from_guest(stat.btime);
    out.ctime = time_from_guest(stat.ctime);
    out.chmod = stat.chmod;
    out.symlink_target = std::move(stat.symlink_target);
    out.mime_type = std::move(stat.mime_type);
    // Owner and group are independent: either may be missing, and a missing one is left unset.
    if (stat.owner) out.owner = id_name_from_guest(std::move(*stat.owner));
    if (stat.group) out.group = id_name_from_guest(std::move(*stat.group));
    out.is_dir = is_directory;
    return out;
}

vfs_types::DirectoryEntry directory_entry_from_guest(wit::DirectoryEntry entry) {
    vfs_types::DirectoryEntry out;
    // Worked out before the stat, whose conversion needs it. Every other type, a symbolic link
    // included, counts as not a directory.
    out.is_dir = std::holds_alternative<wit::DescriptorType::Directory>(entry.type.value);
    // Without a guest stat the pointer stays null, so readers of the entry must test it.
    if (entry.stat)
        out.stat = std::make_shared<const vfs_types::DescriptorStat>(
            descriptor_stat_from_guest(std::move(*entry.stat), out.is_dir));
    out.name = std::move(entry.name);
    return out;
}

// Each of the four times carries its own instruction, so one can be set while the others stay
// untouched. The mode and the ids are passed on as they are.
wit::StatChange stat_change_to_guest(const vfs_types::StatChange& change) {
    wit::StatChange out;
    out.atime = new_timestamp_to_guest(change.atime);
    out.mtime = new_timestamp_to_guest(change.mtime);
    out.btime = new_timestamp_to_guest(change.btime);
    out.ctime = new_timestamp_to_guest(change.ctime);
    out.chmod = change.chmod;
    out.uid = change.uid;
    out.gid = change.gid;
    return out;
}

vfs_types::FsInfo fs_info_from_guest(const wit::FsInfo& info) {
    vfs_types::FsInfo out;
    // There is no default branch: a kind outside these three would leave out.kind at its initial
    // value.
    switch (info.kind) {
        case wit::FsKind::Local:
            out.kind = vfs_types::FsKind::Local;
            break;
        case wit::FsKind::Remote:
            out.kind = vfs_types::FsKind::Remote;
            break;
        case wit::FsKind::Virtual:
            out.kind = vfs_types::FsKind::Virtual;
            break;
    }
    const wit::FsCapabilities& c = info.capabilities;
    // Filled by position, so the order must follow the host struct's members. All six are flags,
    // and a swapped pair would compile without complaint.
    out.capabilities = {c.writable, c.atomic_rename, c.trash, c.chmod, c.set_times, c.chown};
    out.hints.reserve(info.hints.size());
    // Both enumerations list the hints in the interface's order.
    for (wit::Hint h : info.hints)
        out.hints.push_back(static_cast<vfs_types::FsHint>(h));
    return out;
}

// make_descriptor is called once for a Ready status and not at all for the others, so a descriptor
// is made only when the guest hands one over.
vfs_types::OpenStatus open_status_from_guest(wit::OpenStatus status,
                                             const ReadyDescriptorFn& make_descriptor) {
    using Out = vfs_types::OpenStatus;
    return std::visit(
        Overload{
            [](wit::OpenStatus::InProgress& s) -> Out {
                return {Out::InProgress{s.value.progress, std::move(s.value.text_status)}};
            },
            [&](wit::OpenStatus::Ready& s) -> Out {
                Out::Ready ready;
                ready.descriptor = make_descriptor(s.value.descriptor);
                // The file system information is optional even when the open has finished; without
                // it the field stays unset.
                if (s.value.fs_info) ready.fs_info = fs_info_from_guest(*s.value.fs_info);
                return {std::move(ready)};
            },
            [](wit::OpenStatus::Failed& s) -> Out {
                return {Out::Failed{error_code_from_guest(std::move(s.value))}};
            },
            [](wit::OpenStatus::Cancelled&) -> Out { return {Out::Cancelled{}}; },
        },
        status.value);
}

wit::OpenFlags open_flags_to_guest(const vfs_types::OpenFlags& f) {
    using W = wit::OpenFlags;
    // Each flag adds its own interface bit: create and truncate together give W::create |
    // W::truncate, and no flags give 0.
    return {(f.create ? W::create : 0u) | (f.directory ? W::directory : 0u) |
            (f.exclusive ? W::exclusive : 0u) | (f.truncate ? W::truncate : 0u)};
}

wit::DescriptorFlags descriptor_flags_to_guest(const vfs_types::DescriptorFlags& f) {
    using W = wit::DescriptorFlags;
    // Lists the same six flags as descriptor_flags_from_guest. A flag added to just one of the two
    // would be lost in the other direction.
    return {(f.read ? W::read : 0u) | (f.write ? W::write : 0u) |
            (f.file_integrity_sync ? W::file_integrity_sync : 0u) |
            (f.data_integrity_sync ? W::data_integrity_sync : 0u) |
            (f.requested_write_sync ? W::requested_write_sync : 0u) |
            (f.mutate_directory ? W::mutate_directory : 0u)};
}

vfs_types::DescriptorFlags descriptor_flags_from_guest(wit::DescriptorFlags flags) {
    using W = wit::DescriptorFlags;
    const uint32_t b = flags.bits;
    // Filled by position in the order of the host struct's members. Bits other than these six are
    // ignored.
    return {(b & W::read) != 0,
            (b & W::write) != 0,
            (b & W::file_integrity_sync) != 0,
            (b & W::data_integrity_sync) != 0,
            (b & W::requested_write_sync) != 0,
            (b & W::mutate_directory) != 0};
}

wit::RemoveFlags remove_flags_to_guest(bool recursive, bool trash) {
    // The two flags are independent, so both bits may be set at once.
    return {(recursive ? wit::RemoveFlags::recursive : 0u) |
            (trash ? wit::RemoveFlags::trash : 0u)};
}

wit::StatFields stat_fields_to_guest(vfs_types::StatMask mask) {
    // Passes the low seven bits and drops the rest, so 0xFF is sent as 0x7F. The bits are not
    // translated, which means that both sides must number the fields alike, and a new field needs
    // a wider mask here.
    return {uint32_t(mask) & 0x7Fu};
}

}  // namespace orvane::plugin_host::vfs::convert
