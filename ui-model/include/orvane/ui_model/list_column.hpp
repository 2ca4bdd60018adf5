#pragma once

// The columns of the file list and which of them a panel shows. Plain values.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::ui_model {

// One column of the file list, also a sort key. The enumerator order is the canonical
// order: the order in which columns are shown and stored.
class ListColumnId {
  public:
    enum Value : std::uint8_t {
        Name,
        Size,
        Modified,
        Created,
        Permissions,
        Mime,
        Symlink,
    };

    constexpr ListColumnId() = default;
    constexpr ListColumnId(Value value) : value_(value) {}  // NOLINT: implicit on purpose
    constexpr operator Value() const { return value_; }

    // The column stored under id: exact, case-sensitive, untrimmed comparison against the
    // settings ids ("name", "size", "modified", "created", "permissions", "mime",
    // "symlink") and the alternatives "date" (Modified) and "mime_type" (Mime); any other
    // text gives none.
    static std::optional<ListColumnId> from_id_str(std::string_view id);

    // The settings id under which the column is stored ("modified", never "date").
    std::string_view id_str() const;

    // The position in the canonical order, 0 for Name.
    constexpr std::size_t position() const { return value_; }

    std::string to_string() const { return std::string(id_str()); }

  private:
    Value value_ = Name;
};

std::ostream& operator<<(std::ostream& os, ListColumnId column);

// Which optional columns the file list shows. Name is always shown, whether listed or
// not. A layout read from the settings keeps the file's order and may repeat ids, so
// nothing here relies on order or uniqueness of `visible`.
struct ListColumnLayout {
    // The default layout shows Size and Modified besides Name.
    std::vector<ListColumnId> visible = {ListColumnId::Size, ListColumnId::Modified};

    // The columns to draw, in canonical order: Name first, then every other column that
    // occurs in `visible` and in `supported`, each once.
    std::vector<ListColumnId> effective_columns(std::span<const ListColumnId> supported) const;

    friend bool operator==(const ListColumnLayout&, const ListColumnLayout&) = default;
};

}  // namespace orvane::ui_model
