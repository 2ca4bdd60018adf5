#pragma once

// The inline edit of a panel: a rename of a row or the name of a new folder.

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvane::core::panel {

enum class InlineEditKind : std::uint8_t { Rename, CreateDir };

struct InlineEdit {
    // Rename: the name to rename from; new folder: the proposed name.
    std::string text;
    // The edited row; for a new folder its placeholder row.
    std::size_t row = 0;
    InlineEditKind kind = InlineEditKind::Rename;
    friend bool operator==(const InlineEdit&, const InlineEdit&) = default;
};

}  // namespace orvane::core::panel
