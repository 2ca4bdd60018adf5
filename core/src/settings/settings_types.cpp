/*
 * Gives the settings enums their lower-case text, and the stream operators print that same text
 * through to_string. Each switch names every enumerator and has no default; one case breaks out to
 * the return below it.
 */
#include "orvane/core/settings/settings_types.hpp"

#include <ostream>

namespace orvane::core {

std::string_view to_string(FastSearchMode mode) {
    switch (mode) {
        case FastSearchMode::Prefix:
            return "prefix";
        case FastSearchMode::Contains:
            return "contains";
        case FastSearchMode::Fuzzy:
            break;
    }
    // Reached for Fuzzy and also for a value outside the enumerators, so every call returns a
    // text. The other two overloads end the same way, with "left" and "always".
    return "fuzzy";
}

std::string_view to_string(GlyphIconDisplay display) {
    switch (display) {
        case GlyphIconDisplay::Overlay:
            return "overlay";
        case GlyphIconDisplay::Never:
            return "never";
        case GlyphIconDisplay::Left:
            break;
    }
    return "left";
}

std::string_view to_string(DockProgressMode mode) {
    switch (mode) {
        case DockProgressMode::Never:
            return "never";
        case DockProgressMode::QueuedOnly:
            return "queued_only";
        case DockProgressMode::Always:
            break;
    }
    return "always";
}

std::ostream& operator<<(std::ostream& os, FastSearchMode mode) {
    return os << to_string(mode);
}
std::ostream& operator<<(std::ostream& os, GlyphIconDisplay display) {
    return os << to_string(display);
}
std::ostream& operator<<(std::ostream& os, DockProgressMode mode) {
    return os << to_string(mode);
}

}  // namespace orvane::core
