#pragma once

// The records of the descriptor interface: node kinds, flags, stat records with their
// field mask, directory entries, stat changes, titles, open progress and what a file
// system says about itself. Field names follow the plug-in interface.

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/vfs_types/error_code.hpp"

namespace orvane::vfs_types {

class Descriptor;

// A point in time: seconds and nanoseconds since the Unix epoch (seconds may be negative).
struct Timestamp {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;

    friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

// The kind of a node.
class DescriptorType {
  public:
    enum Kind : std::uint8_t {
        BlockDevice,
        CharacterDevice,
        Directory,
        Fifo,
        SymbolicLink,
        RegularFile,
        Socket,
        Other,
    };
    DescriptorType(Kind kind) : kind_(kind) {}  // NOLINT: implicit on purpose
    static DescriptorType other(std::optional<std::string> text) {
        DescriptorType t(Other);
        t.text_ = std::move(text);
        return t;
    }
    Kind kind() const { return kind_; }
    const std::optional<std::string>& other_text() const { return text_; }
    friend bool operator==(const DescriptorType&, const DescriptorType&) = default;

  private:
    Kind kind_;
    std::optional<std::string> text_;
};

struct DescriptorFlags {
    bool read = false;
    bool write = false;
    bool file_integrity_sync = false;
    bool data_integrity_sync = false;
    bool requested_write_sync = false;
    bool mutate_directory = false;
    friend bool operator==(const DescriptorFlags&, const DescriptorFlags&) = default;
};

struct OpenFlags {
    bool create = false;
    bool directory = false;
    bool exclusive = false;
    bool truncate = false;
    friend bool operator==(const OpenFlags&, const OpenFlags&) = default;
};

// Which stat fields a listing wants; bits 7 and up mean nothing.
using StatMask = std::uint8_t;
namespace stat_mask {
inline constexpr StatMask size = 0x01;            // size
inline constexpr StatMask times = 0x02;           // atime, mtime, btime, ctime
inline constexpr StatMask mode = 0x04;            // chmod
inline constexpr StatMask owner = 0x08;           // owner
inline constexpr StatMask group = 0x10;           // group
inline constexpr StatMask mime = 0x20;            // mime_type
inline constexpr StatMask symlink_target = 0x40;  // symlink_target
inline constexpr StatMask all = 0x7F;
}  // namespace stat_mask

// A user or group: its numeric id and its name (empty when the host has no name for it).
struct IdName {
    std::uint32_t id = 0;
    std::string name;
    friend bool operator==(const IdName&, const IdName&) = default;
};

struct DescriptorStat {
    std::optional<std::uint64_t> size;  // absent for directories
    std::optional<Timestamp> atime;
    std::optional<Timestamp> mtime;
    std::optional<Timestamp> btime;
    std::optional<Timestamp> ctime;
    std::optional<std::uint32_t> chmod;         // the mode word, file-type bits included
    std::optional<std::string> symlink_target;  // present for a symbolic link; may be empty
    std::optional<std::string> mime_type;
    std::optional<IdName> owner;
    std::optional<IdName> group;
    bool is_dir = false;
    friend bool operator==(const DescriptorStat&, const DescriptorStat&) = default;
};

// The record with every field whose mask bit is clear made absent; is_dir is kept.
DescriptorStat filter_descriptor_stat(DescriptorStat stat, StatMask mask);

struct DirectoryEntry {
    std::string name;  // one path segment, exact: not UTF-8 where the host name is not
    bool is_dir = false;
    // Null when the listing asked for no fields or the stat failed. Shared and immutable,
    // so listings of many entries stay small.
    std::shared_ptr<const DescriptorStat> stat;
};

// One timestamp of a StatChange.
class NewTimestamp {
  public:
    enum class Kind : std::uint8_t { NoChange, Now, Timestamp };
    NewTimestamp() = default;
    static NewTimestamp no_change() { return {}; }
    static NewTimestamp now() { return NewTimestamp(Kind::Now, {}); }
    static NewTimestamp at(vfs_types::Timestamp time) {
        return NewTimestamp(Kind::Timestamp, time);
    }

    Kind kind() const { return kind_; }
    bool is_no_change() const { return kind_ == Kind::NoChange; }
    // The time of a Timestamp change.
    vfs_types::Timestamp time() const { return time_; }
    friend bool operator==(const NewTimestamp&, const NewTimestamp&) = default;

  private:
    NewTimestamp(Kind kind, vfs_types::Timestamp time) : kind_(kind), time_(time) {}
    Kind kind_ = Kind::NoChange;
    vfs_types::Timestamp time_;
};

// Attributes to change; absent and NoChange parts are left as they are.
struct StatChange {
    NewTimestamp atime;
    NewTimestamp mtime;
    NewTimestamp btime;
    NewTimestamp ctime;
    std::optional<std::uint32_t> chmod;
    std::optional<std::uint32_t> uid;
    std::optional<std::uint32_t> gid;

    // True when chmod, uid or gid is present or a timestamp is other than NoChange.
    bool changes_something() const;
    friend bool operator==(const StatChange&, const StatChange&) = default;
};

struct ChromeTitle {
    std::string title;
    std::optional<std::string> icon;  // an SVG document
    friend bool operator==(const ChromeTitle&, const ChromeTitle&) = default;
};

enum class FsKind : std::uint8_t { Local, Remote, Virtual };

struct FsCapabilities {
    bool writable = false;
    bool atomic_rename = false;
    bool trash = false;
    bool chmod = false;
    bool set_times = false;
    bool chown = false;
    static FsCapabilities all() { return {true, true, true, true, true, true}; }
    friend bool operator==(const FsCapabilities&, const FsCapabilities&) = default;
};

enum class FsHint : std::uint8_t {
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

// The hint's text form: "paginated-list", "lazy-metadata", ...
std::string_view fs_hint_name(FsHint hint);
// The hint whose text form is exactly name.
std::optional<FsHint> fs_hint_from_name(std::string_view name);

struct FsInfo {
    FsKind kind = FsKind::Local;
    FsCapabilities capabilities;
    std::vector<FsHint> hints;
    friend bool operator==(const FsInfo&, const FsInfo&) = default;
};

// One item of an open-status stream. The stream ends after Ready, Failed or Cancelled;
// any number of InProgress items may come first.
struct OpenStatus {
    struct InProgress {
        float progress = 0;
        std::optional<std::string> text_status;
    };
    struct Ready {
        std::shared_ptr<const Descriptor> descriptor;
        std::optional<FsInfo> fs_info;
    };
    struct Failed {
        ErrorCode code;
    };
    struct Cancelled {};

    std::variant<InProgress, Ready, Failed, Cancelled> value;
};

}  // namespace orvane::vfs_types
