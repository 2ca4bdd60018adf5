/*
 * Gives each entry tone a fixed lower-case name, which the stream operator prints too.
 */
#include "orvane/ui_model/entry_decoration.hpp"

#include <ostream>

namespace orvane::ui_model {

std::string_view to_string(EntryTone tone) {
    switch (tone) {
        case EntryTone::Untracked:
            return "untracked";
        case EntryTone::Modified:
            return "modified";
        case EntryTone::Staged:
            return "staged";
        case EntryTone::Conflict:
            return "conflict";
        case EntryTone::Ignored:
            return "ignored";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, EntryTone tone) {
    return os << to_string(tone);
}

}  // namespace orvane::ui_model
