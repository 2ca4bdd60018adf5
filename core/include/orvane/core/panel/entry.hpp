#pragma once

// The rows of a listing and the counts that come with it. Plain values.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/core/panel/mime_text.hpp"

namespace orvane::vfs {
class Mount;
}

namespace orvane::core::panel {

// Panels, tabs and jobs share mounts through this handle.
using MountRef = std::shared_ptr<const vfs::Mount>;

// One row of a listing: an entry of the directory, or the synthetic parent row "..".
// Rows carry no size, dates or permissions; those live in the panel's metadata cache.
struct EntryLite {
    std::string name;
    // From the directory read's stat, else guessed from the name; absent on the parent row.
    MimeText mime;
    bool is_dir = false;
    bool is_parent = false;
    // The name's full lower-case mapping, the key of the Name order, computed once when the
    // row is made. Kept only for a name that is not ASCII and that the mapping changes; an
    // ASCII name is lowered on the fly (A to Z only), so most rows hold no second copy.
    std::string lower_name;

    // A row with its lower-case key.
    static EntryLite make(std::string name, MimeText mime, bool is_dir);
    // The ".." row: a directory without MIME text.
    static EntryLite parent_row();

    // The lower-case key up to ASCII case: lowering its letters A to Z gives the name's
    // full lower-case mapping.
    std::string_view sort_name() const { return lower_name.empty() ? name : lower_name; }
    // Whether the name's lower-case mapping begins with lower_prefix.
    bool lower_starts_with(std::string_view lower_prefix) const;
};

// The lower-case mapping of name when name is not ASCII and the mapping differs from it,
// else the empty text.
std::string lower_name_key(std::string_view name);

// Counts and timings of a listing.
struct ListingSummary {
    std::optional<std::uint64_t> total_bytes;
    std::optional<std::uint64_t> stat_elapsed_ms;
    std::uint64_t file_count = 0;
    std::uint64_t dir_count = 0;
    std::uint64_t load_elapsed_ms = 0;
    friend bool operator==(const ListingSummary&, const ListingSummary&) = default;
};

// One entry of a panel's volume list.
struct VolumeEntry {
    std::uint64_t kind = 1;
    std::string uri;
    std::string label;
    std::string display_uri;
    friend bool operator==(const VolumeEntry&, const VolumeEntry&) = default;
};

}  // namespace orvane::core::panel
