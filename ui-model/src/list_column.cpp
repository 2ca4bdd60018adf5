/*
 * Translates file-list columns to and from their settings ids and works out which ones to draw.
 * One table serves both directions: reading an id scans its rows, while writing one indexes it by
 * enumerator value, so the first seven rows must keep the enumerator order.
 */
#include "orvane/ui_model/list_column.hpp"

#include <algorithm>
#include <array>
#include <ostream>

namespace orvane::ui_model {
namespace {

struct ColumnId {
    std::string_view id;
    ListColumnId::Value column;
};

// The canonical id of each column comes first; later rows are accepted alternatives.
constexpr std::array<ColumnId, 9> kColumnIds{{
    {"name", ListColumnId::Name},
    {"size", ListColumnId::Size},
    {"modified", ListColumnId::Modified},
    {"created", ListColumnId::Created},
    {"permissions", ListColumnId::Permissions},
    {"mime", ListColumnId::Mime},
    {"symlink", ListColumnId::Symlink},
    {"date", ListColumnId::Modified},
    {"mime_type", ListColumnId::Mime},
}};

// Name is left out because effective_columns adds it unconditionally; a row here could draw it
// twice.
constexpr std::array<ListColumnId::Value, 6> kOptionalColumns{
    ListColumnId::Size,        ListColumnId::Modified, ListColumnId::Created,
    ListColumnId::Permissions, ListColumnId::Mime,     ListColumnId::Symlink,
};

bool contains(std::span<const ListColumnId> columns, ListColumnId column) {
    return std::find(columns.begin(), columns.end(), column) != columns.end();
}

}  // namespace

std::optional<ListColumnId> ListColumnId::from_id_str(std::string_view id) {
    for (const ColumnId& row : kColumnIds) {
        if (row.id == id) return ListColumnId(row.column);
    }
    return std::nullopt;
}

std::string_view ListColumnId::id_str() const {
    // Mime has the value 5 and so gives row 5, "mime".
    return kColumnIds[value_].id;
}

std::ostream& operator<<(std::ostream& os, ListColumnId column) {
    return os << column.id_str();
}

std::vector<ListColumnId> ListColumnLayout::effective_columns(
    std::span<const ListColumnId> supported) const {
    std::vector<ListColumnId> columns{ListColumnId::Name};
    // Walking this fixed list instead of `visible` settles order and repeats: visible {Modified,
    // Size, Size}, with both supported, gives Name, Size, Modified.
    for (ListColumnId::Value column : kOptionalColumns) {
        if (contains(visible, column) && contains(supported, column)) columns.push_back(column);
    }
    return columns;
}

}  // namespace orvane::ui_model
