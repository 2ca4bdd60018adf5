#pragma once

// The rows of the built-in catalogue, in the order of the data file. The
// lookup tables are built from them; whole-catalogue checks read them too.

#include <cstdint>
#include <span>
#include <string_view>

namespace orvane::i18n {

struct CatalogueRow {
    std::string_view key;
    std::string_view en;
    std::string_view ru;
    // The accessor in `messages` that reads this key; empty when none does.
    std::string_view accessor;
    std::uint8_t argument_count;
};

std::span<const CatalogueRow> catalogue_rows();

}  // namespace orvane::i18n
