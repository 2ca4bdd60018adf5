/*
 * Plain value types that carry plug-in interface data through the host, with no behaviour beyond
 * comparison. A variant becomes a struct around a std::variant of nested case structs, a flags
 * type becomes a uint32_t with named bit constants, and an optional field becomes std::optional.
 * Equality is defaulted member by member, so comparing two outer values compares what they hold
 * down to the leaves. The ORVANE_WIT_TYPE lines at the end hand the finished types to the macro
 * that codec.hpp brings in.
 */
#pragma once

// The plug-in interface's shared types: those of orvane:common and the WASI 0.3.0 types it
// takes from wasi:filesystem/types and wasi:clocks.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvane/plugin_host/wit/codec.hpp"

namespace orvane::plugin_host::wit {

// Makes an empty struct for a case without payload. A distinct type per case lets a std::variant
// be queried by type, and the defaulted comparison is needed because std::variant's own ==
// compares the alternatives it holds. The use supplies the closing semicolon.
#define ORVANE_WIT_CASE(Name)                         \
    struct Name {                                     \
        bool operator==(const Name&) const = default; \
    }

// ---- wasi:filesystem/types@0.3.0

struct ErrorCode {
    ORVANE_WIT_CASE(Access);
    ORVANE_WIT_CASE(Already);
    ORVANE_WIT_CASE(BadDescriptor);
    ORVANE_WIT_CASE(Busy);
    ORVANE_WIT_CASE(Deadlock);
    ORVANE_WIT_CASE(Quota);
    ORVANE_WIT_CASE(Exist);
    ORVANE_WIT_CASE(FileTooLarge);
    ORVANE_WIT_CASE(IllegalByteSequence);
    ORVANE_WIT_CASE(InProgress);
    ORVANE_WIT_CASE(Interrupted);
    ORVANE_WIT_CASE(Invalid);
    ORVANE_WIT_CASE(Io);
    ORVANE_WIT_CASE(IsDirectory);
    ORVANE_WIT_CASE(Loop);
    ORVANE_WIT_CASE(TooManyLinks);
    ORVANE_WIT_CASE(MessageSize);
    ORVANE_WIT_CASE(NameTooLong);
    ORVANE_WIT_CASE(NoDevice);
    ORVANE_WIT_CASE(NoEntry);
    ORVANE_WIT_CASE(NoLock);
    ORVANE_WIT_CASE(InsufficientMemory);
    ORVANE_WIT_CASE(InsufficientSpace);
    ORVANE_WIT_CASE(NotDirectory);
    ORVANE_WIT_CASE(NotEmpty);
    ORVANE_WIT_CASE(NotRecoverable);
    ORVANE_WIT_CASE(Unsupported);
    ORVANE_WIT_CASE(NoTty);
    ORVANE_WIT_CASE(NoSuchDevice);
    ORVANE_WIT_CASE(Overflow);
    ORVANE_WIT_CASE(NotPermitted);
    ORVANE_WIT_CASE(Pipe);
    ORVANE_WIT_CASE(ReadOnly);
    ORVANE_WIT_CASE(InvalidSeek);
    ORVANE_WIT_CASE(TextFileBusy);
    ORVANE_WIT_CASE(CrossDevice);
    // The one case here with data. An absent text and an empty text are different values and
    // compare unequal.
    struct Other {
        std::optional<std::string> value;
        bool operator==(const Other&) const = default;
    };
    // A default-constructed ErrorCode holds the first alternative, Access, so it can't stand for
    // "no error". Moving an alternative changes value.index() for those after it.
    std::variant<Access, Already, BadDescriptor, Busy, Deadlock, Quota, Exist, FileTooLarge,
                 IllegalByteSequence, InProgress, Interrupted, Invalid, Io, IsDirectory, Loop,
                 TooManyLinks, MessageSize, NameTooLong, NoDevice, NoEntry, NoLock,
                 InsufficientMemory, InsufficientSpace, NotDirectory, NotEmpty, NotRecoverable,
                 Unsupported, NoTty, NoSuchDevice, Overflow, NotPermitted, Pipe, ReadOnly,
                 InvalidSeek, TextFileBusy, CrossDevice, Other>
        value;
    bool operator==(const ErrorCode&) const = default;
};

struct DescriptorType {
    ORVANE_WIT_CASE(BlockDevice);
    ORVANE_WIT_CASE(CharacterDevice);
    ORVANE_WIT_CASE(Directory);
    ORVANE_WIT_CASE(Fifo);
    ORVANE_WIT_CASE(SymbolicLink);
    ORVANE_WIT_CASE(RegularFile);
    ORVANE_WIT_CASE(Socket);
    struct Other {
        std::optional<std::string> value;
        bool operator==(const Other&) const = default;
    };
    // The first alternative makes BlockDevice the default, so code that builds a DescriptorType
    // has to set the case it means.
    std::variant<BlockDevice, CharacterDevice, Directory, Fifo, SymbolicLink, RegularFile, Socket,
                 Other>
        value;
    bool operator==(const DescriptorType&) const = default;
};

// Flags keep every bit they arrive with, known or not.
struct DescriptorFlags {
    // Masks to be or-ed into bits: read and write together give 1 | 2 = 3.
    static constexpr uint32_t read = 1u << 0, write = 1u << 1, file_integrity_sync = 1u << 2,
                              data_integrity_sync = 1u << 3, requested_write_sync = 1u << 4,
                              mutate_directory = 1u << 5;
    uint32_t bits = 0;
    // Compares the raw word, so two values that differ in an unnamed bit alone are unequal.
    bool operator==(const DescriptorFlags&) const = default;
};

struct OpenFlags {
    // For example, create with exclusive is 1 | 4 = 5.
    static constexpr uint32_t create = 1u << 0, directory = 1u << 1, exclusive = 1u << 2,
                              truncate = 1u << 3;
    uint32_t bits = 0;
    bool operator==(const OpenFlags&) const = default;
};

// wasi:clocks/system-clock instant.
struct Datetime {
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
    // Compares the two fields as they stand, without carrying nanoseconds into seconds: 1 s + 0 ns
    // and 0 s + 1000000000 ns are unequal here.
    bool operator==(const Datetime&) const = default;
};

struct NewTimestamp {
    ORVANE_WIT_CASE(NoChange);
    ORVANE_WIT_CASE(Now);
    struct Timestamp {
        Datetime value;
        bool operator==(const Timestamp&) const = default;
    };
    // NoChange comes first so that a default-constructed value leaves the timestamp alone;
    // StatChange relies on this for its four times.
    std::variant<NoChange, Now, Timestamp> value;
    bool operator==(const NewTimestamp&) const = default;
};

// ---- orvane:common/types

enum class LogLevel : uint8_t { Debug, Info, Warn, Error };

// The cases share one payload type, a string, and are told apart by their struct: a PreopenDir and
// a Credential with the same text compare unequal.
struct PermissionKind {
    struct PreopenDir {
        std::string value;
        bool operator==(const PreopenDir&) const = default;
    };
    struct NetworkHost {
        std::string value;
        bool operator==(const NetworkHost&) const = default;
    };
    struct Credential {
        std::string value;
        bool operator==(const Credential&) const = default;
    };
    struct HostExec {
        std::string value;
        bool operator==(const HostExec&) const = default;
    };
    std::variant<PreopenDir, NetworkHost, Credential, HostExec> value;
    bool operator==(const PermissionKind&) const = default;
};

// Both access bits start false, so a permission asks for reading or writing just where its builder
// says so.
struct Permission {
    PermissionKind kind;
    bool read = false;
    bool write = false;
    std::string reason;
    bool operator==(const Permission&) const = default;
};

// Selects groups of stat fields. One times bit stands against four time members in FileStat; size
// with mime is 1 | 32 = 33.
struct StatFields {
    static constexpr uint32_t size = 1u << 0, times = 1u << 1, mode = 1u << 2, owner = 1u << 3,
                              group = 1u << 4, mime = 1u << 5, symlink_target = 1u << 6;
    uint32_t bits = 0;
    bool operator==(const StatFields&) const = default;
};

// The two bits are independent: recursive and trash together give 3.
struct RemoveFlags {
    static constexpr uint32_t recursive = 1u << 0, trash = 1u << 1;
    uint32_t bits = 0;
    bool operator==(const RemoveFlags&) const = default;
};

struct Principal {
    uint32_t id = 0;
    std::string name;
    bool operator==(const Principal&) const = default;
};

// Everything but size is optional, which keeps "not given" apart from a real zero: a chmod of 0 is
// a value, an empty chmod is none. A size of 0 has no such distinction.
struct FileStat {
    uint64_t size = 0;
    std::optional<Datetime> atime;
    std::optional<Datetime> mtime;
    std::optional<Datetime> btime;
    std::optional<Datetime> ctime;
    std::optional<uint32_t> chmod;
    std::optional<std::string> symlink_target;
    std::optional<std::string> mime_type;
    std::optional<Principal> owner;
    std::optional<Principal> group;
    bool operator==(const FileStat&) const = default;
};

// A default-constructed value asks for no change at all: the times hold NoChange and the numbers
// are empty. Ownership is given as bare numeric ids here, whereas FileStat pairs an id with a name
// in Principal.
struct StatChange {
    NewTimestamp atime;
    NewTimestamp mtime;
    NewTimestamp btime;
    NewTimestamp ctime;
    std::optional<uint32_t> chmod;
    std::optional<uint32_t> uid;
    std::optional<uint32_t> gid;
    bool operator==(const StatChange&) const = default;
};

enum class FsKind : uint8_t { Local, Remote, Virtual };

// Starts with everything false, so a file system has to claim a capability for it to count.
struct FsCapabilities {
    bool writable = false;
    bool atomic_rename = false;
    bool trash = false;
    bool chmod = false;
    bool set_times = false;
    bool chown = false;
    bool operator==(const FsCapabilities&) const = default;
};

// The enumerators number from 0 (PaginatedList) to 10 (RandomAccess); inserting one in the middle
// renumbers those after it.
enum class Hint : uint8_t {
    PaginatedList,
    LazyMetadata,
    MoveViaCopy,
    NoHostTrash,
    PreviewExport,
    NetworkStatus,
    ReadOnlyMount,
    StreamBacked,
    NestedContainer,
    SequentialRead,
    RandomAccess,
};

struct FsInfo {
    FsKind kind = FsKind::Local;
    FsCapabilities capabilities;
    std::vector<Hint> hints;
    // The hints compare as a sequence, so the same hints in another order, or one listed twice,
    // make two FsInfo values unequal.
    bool operator==(const FsInfo&) const = default;
};

struct OpenProgress {
    float progress = 0;
    std::optional<std::string> text_status;
    bool operator==(const OpenProgress&) const = default;
};

enum class OpenIntent : uint8_t { Volume, ContainerFile };

// The parent fields are optional on their own, so the type can hold a path without a mount id;
// intent does not constrain them here.
struct OpenRequest {
    OpenIntent intent = OpenIntent::Volume;
    std::optional<std::string> parent_mount_id;
    std::optional<std::string> parent_path;
    bool operator==(const OpenRequest&) const = default;
};

// An empty list means that no permission is required.
struct ProbeResult {
    std::vector<Permission> required_permissions;
    bool operator==(const ProbeResult&) const = default;
};

struct MountTarget {
    std::string id;
    std::string uri;
    bool operator==(const MountTarget&) const = default;
};

struct ProtoInfo {
    std::string id;
    bool operator==(const ProtoInfo&) const = default;
};

// ---- orvane:common/chrome

struct ChromeIcon {
    ORVANE_WIT_CASE(None);
    ORVANE_WIT_CASE(Directory);
    ORVANE_WIT_CASE(File);
    struct Icon {
        std::string value;
        bool operator==(const Icon&) const = default;
    };
    struct Svg {
        std::string value;
        bool operator==(const Svg&) const = default;
    };
    // None is the default. Icon and Svg both carry a string, so the case, not the text, tells how
    // it is to be read.
    std::variant<None, Directory, File, Icon, Svg> value;
    bool operator==(const ChromeIcon&) const = default;
};

struct ChromeTitle {
    std::string title;
    ChromeIcon icon;
    bool operator==(const ChromeTitle&) const = default;
};

// Top-level types are named here; the nested case structs are not, as they belong to their
// enclosing type.
ORVANE_WIT_TYPE(ErrorCode);
ORVANE_WIT_TYPE(DescriptorType);
ORVANE_WIT_TYPE(DescriptorFlags);
ORVANE_WIT_TYPE(OpenFlags);
ORVANE_WIT_TYPE(Datetime);
ORVANE_WIT_TYPE(NewTimestamp);
ORVANE_WIT_TYPE(LogLevel);
ORVANE_WIT_TYPE(PermissionKind);
ORVANE_WIT_TYPE(Permission);
ORVANE_WIT_TYPE(StatFields);
ORVANE_WIT_TYPE(RemoveFlags);
ORVANE_WIT_TYPE(Principal);
ORVANE_WIT_TYPE(FileStat);
ORVANE_WIT_TYPE(StatChange);
ORVANE_WIT_TYPE(FsKind);
ORVANE_WIT_TYPE(FsCapabilities);
ORVANE_WIT_TYPE(Hint);
ORVANE_WIT_TYPE(FsInfo);
ORVANE_WIT_TYPE(OpenProgress);
ORVANE_WIT_TYPE(OpenIntent);
ORVANE_WIT_TYPE(OpenRequest);
ORVANE_WIT_TYPE(ProbeResult);
ORVANE_WIT_TYPE(MountTarget);
ORVANE_WIT_TYPE(ProtoInfo);
ORVANE_WIT_TYPE(ChromeIcon);
ORVANE_WIT_TYPE(ChromeTitle);

}  // namespace orvane::plugin_host::wit
