#pragma once

// What views receive for the rows of a panel: one ListingRow per visible row, the target of
// a row (HostEntry) and the description of one row (EntryInfo). Plain values.

#include <cstdint>
#include <optional>
#include <string>

#include "orvane/core/panel/entry.hpp"
#include "orvane/ui_model/entry_decoration.hpp"
#include "orvane/vfs/path.hpp"
#include "orvane/vfs_types/types.hpp"

namespace orvane::core::panel {

// The target of a row, for views and host actions.
struct HostEntry {
    std::string display_path;
    // The target path on the host, for a mount of the scheme "file" only.
    std::optional<std::string> host_path;
    std::string name;
    std::optional<std::string> mime;
    bool is_dir = false;
    friend bool operator==(const HostEntry&, const HostEntry&) = default;
};

// One metadata value of a visible row: a value, absent from the cached metadata, or not
// loaded because nothing is cached for the row yet.
template <class T>
struct MetaValue {
    enum class State : std::uint8_t { Value, Absent, NotLoaded };
    State state = State::NotLoaded;
    std::optional<T> value;

    static MetaValue of(T v) { return {State::Value, std::move(v)}; }
    static MetaValue absent() { return {State::Absent, std::nullopt}; }
    static MetaValue not_loaded() { return {State::NotLoaded, std::nullopt}; }
    // A value when present, else absent.
    static MetaValue from(std::optional<T> v) { return v ? of(std::move(*v)) : absent(); }
    friend bool operator==(const MetaValue&, const MetaValue&) = default;
};

struct ListingRow {
    std::string name;
    HostEntry host;
    MetaValue<std::uint64_t> size;
    // Directories: the measured total of the directory.
    std::optional<std::uint64_t> dir_size;
    MetaValue<std::string> mime;
    MetaValue<std::uint32_t> permissions;
    MetaValue<vfs_types::Timestamp> modified;
    MetaValue<vfs_types::Timestamp> created;
    MetaValue<bool> symlink;
    bool is_dir = false;
    bool is_parent = false;
    bool selected = false;
    bool size_queued = false;
    bool size_scanning = false;
    std::optional<ui_model::EntryTone> tone;
};

struct EntryInfo {
    std::string name;
    HostEntry host;
    bool is_dir = false;
    bool is_parent = false;
    bool selected = false;
    friend bool operator==(const EntryInfo&, const EntryInfo&) = default;
};

// The target described: the mount's display path, the path text as host path on a "file"
// mount, and the row's name, MIME text and directory flag.
HostEntry host_entry(const vfs::Mount& mount, const vfs::VPath& path, const EntryLite& row);

}  // namespace orvane::core::panel
