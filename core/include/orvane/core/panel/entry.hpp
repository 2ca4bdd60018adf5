#pragma once

// The rows of a listing and the counts that come with it. Plain values.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/panel/mime_text.hpp"

namespace orvane::vfs {
class Mount;
}

namespace orvane::core::panel {

// Panels, tabs and jobs share mounts through this handle.
using MountRef = std::shared_ptr<const vfs::Mount>;

// A row's name: bytes in a block that the rows of one listing share (for the local disk,
// the listing's own buffer of names), so a large listing makes no allocation per name. A
// copy of a name keeps its block alive; a name made from a text gets a block of its own.
class RowName {
  public:
    RowName() = default;
    RowName(std::string_view text);
    RowName(const std::string& text) : RowName(std::string_view(text)) {}
    RowName(const char* text) : RowName(std::string_view(text)) {}
    // text lies in the block that owner keeps alive.
    RowName(std::shared_ptr<const void> owner, std::string_view text)
        : owner_(std::move(owner)), data_(text.data()), size_(text.size()) {}

    std::string_view view() const { return std::string_view(data_, size_); }
    // What keeps the bytes alive (null for the empty name).
    const std::shared_ptr<const void>& owner() const { return owner_; }
    operator std::string_view() const { return view(); }
    // A copy, for the places that keep a name of their own.
    operator std::string() const { return str(); }
    std::string str() const { return std::string(view()); }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    char front() const { return data_[0]; }

    friend bool operator==(const RowName& a, const RowName& b) { return a.view() == b.view(); }
    friend bool operator==(const RowName& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const RowName& a, const std::string& b) { return a.view() == b; }
    friend bool operator==(const RowName& a, const char* b) { return a.view() == b; }
    friend std::ostream& operator<<(std::ostream& out, const RowName& name);
    friend std::string operator+(const RowName& a, std::string_view b) {
        return a.str().append(b);
    }
    friend std::string operator+(std::string_view a, const RowName& b) {
        return std::string(a).append(b.view());
    }

  private:
    std::shared_ptr<const void> owner_;
    const char* data_ = "";
    std::size_t size_ = 0;
};

// A row's lower-case key when it is not the name itself: its own copy of the text, behind
// one pointer, as all but a few rows hold none.
class LowerKey {
  public:
    LowerKey() = default;
    LowerKey(std::string_view text) { assign(text); }
    LowerKey(const std::string& text) : LowerKey(std::string_view(text)) {}
    LowerKey(const char* text) : LowerKey(std::string_view(text)) {}
    LowerKey(const LowerKey& other) : LowerKey(other.view()) {}
    LowerKey(LowerKey&&) noexcept = default;
    LowerKey& operator=(const LowerKey& other) {
        if (this != &other) assign(other.view());
        return *this;
    }
    LowerKey& operator=(LowerKey&&) noexcept = default;

    std::string_view view() const { return text_ ? std::string_view(*text_) : std::string_view(); }
    operator std::string_view() const { return view(); }
    bool empty() const { return !text_; }

    friend bool operator==(const LowerKey& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const LowerKey& a, const std::string& b) { return a.view() == b; }
    friend bool operator==(const LowerKey& a, const char* b) { return a.view() == b; }
    friend bool operator==(const LowerKey& a, const LowerKey& b) { return a.view() == b.view(); }
    friend std::ostream& operator<<(std::ostream& out, const LowerKey& key);

  private:
    void assign(std::string_view text) {
        text_ = text.empty() ? nullptr : std::make_unique<const std::string>(text);
    }

    std::unique_ptr<const std::string> text_;
};

// One row of a listing: an entry of the directory, or the synthetic parent row "..".
// Rows carry no size, dates or permissions; those live in the panel's metadata cache.
struct EntryLite {
    RowName name;
    // From the directory read's stat, else guessed from the name; absent on the parent row.
    MimeText mime;
    bool is_dir = false;
    bool is_parent = false;
    // The name's full lower-case mapping, the key of the Name order, computed once when the
    // row is made. Kept only for a name that is not ASCII and that the mapping changes; an
    // ASCII name is lowered on the fly (A to Z only), so most rows hold no second copy.
    LowerKey lower_name;

    // A row with its lower-case key.
    static EntryLite make(RowName name, MimeText mime, bool is_dir);
    // The ".." row: a directory without MIME text.
    static EntryLite parent_row();

    // The lower-case key up to ASCII case: lowering its letters A to Z gives the name's
    // full lower-case mapping.
    std::string_view sort_name() const {
        return lower_name.empty() ? name.view() : lower_name.view();
    }
    // Whether the name's lower-case mapping begins with lower_prefix.
    bool lower_starts_with(std::string_view lower_prefix) const;
};

// The rows of a panel. Panels showing one read share its list: a copy shares it, and the
// first change through edit() gives the changing side a list of its own, so a change in
// one panel never shows in another. Shared rows never change, so lists that share them may
// live on different threads.
class RowList {
  public:
    using value_type = EntryLite;
    using const_iterator = const EntryLite*;
    using iterator = const EntryLite*;

    RowList() = default;
    RowList(std::vector<EntryLite> rows);

    const std::vector<EntryLite>& rows() const { return rows_ ? *rows_ : none(); }
    operator const std::vector<EntryLite>&() const { return rows(); }

    std::size_t size() const { return rows_ ? rows_->size() : 0; }
    bool empty() const { return size() == 0; }
    const EntryLite& operator[](std::size_t i) const { return (*rows_)[i]; }
    const EntryLite& at(std::size_t i) const { return rows().at(i); }
    const EntryLite& front() const { return rows_->front(); }
    const EntryLite& back() const { return rows_->back(); }
    const EntryLite* data() const { return rows().data(); }
    const EntryLite* begin() const { return data(); }
    const EntryLite* end() const { return data() + size(); }

    // The rows to change, copied first when another list shares them.
    std::vector<EntryLite>& edit();
    // The rows when no other list shares them, this list left empty; else none, and this
    // list keeps them.
    std::vector<EntryLite> take_unshared();
    void clear() { rows_.reset(); }
    // Whether both lists hold the very same rows.
    bool shares_with(const RowList& other) const { return rows_ && rows_ == other.rows_; }

  private:
    static const std::vector<EntryLite>& none();

    std::shared_ptr<std::vector<EntryLite>> rows_;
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
