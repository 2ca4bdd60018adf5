#pragma once

// The marks a UI plug-in puts on the entries of a listing.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace orvane::ui_model {

// Case for case the tones of the plug-in interface's entry decoration.
enum class EntryTone : std::uint8_t {
    Untracked,
    Modified,
    Staged,
    Conflict,
    Ignored,
};

std::string_view to_string(EntryTone tone);
std::ostream& operator<<(std::ostream& os, EntryTone tone);

struct EntryDecoration {
    std::string name;  // the entry's name within the listed directory
    EntryTone tone = EntryTone::Untracked;

    friend bool operator==(const EntryDecoration&, const EntryDecoration&) = default;
};

}  // namespace orvane::ui_model
