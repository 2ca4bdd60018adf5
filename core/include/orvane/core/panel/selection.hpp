#pragma once

// Selection: the selected rows of a panel as a growable bit set with a maintained count,
// so that select-all and range toggles stay linear, the count is O(1), and indices come
// out in ascending order by construction. A plain value, owned by one thread.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane::core::panel {

class Selection {
  public:
    bool contains(std::size_t index) const {
        const std::size_t w = index / 64;
        return w < words_.size() && (words_[w] >> (index % 64) & 1) != 0;
    }
    void insert(std::size_t index);
    void erase(std::size_t index);
    // Removes the index when present, else adds it.
    void toggle(std::size_t index);
    // Toggles every index from first to last, both included, except skip (when given).
    void toggle_range(std::size_t first, std::size_t last, std::size_t skip = SIZE_MAX);
    // Adds every index from first to last, both included, except skip.
    void insert_range(std::size_t first, std::size_t last, std::size_t skip = SIZE_MAX);
    void clear();
    // Keeps only the indices below limit.
    void truncate(std::size_t limit);
    // Drops index and lowers every larger index by one.
    void remove_and_shift(std::size_t index);

    std::size_t size() const { return count_; }
    // How many indices are at or above first; costs the words from there on only.
    std::size_t count_from(std::size_t first) const;
    bool empty() const { return count_ == 0; }

    // Calls fn(index) for every index, ascending.
    template <class Fn>
    void for_each(Fn&& fn) const {
        for (std::size_t w = 0; w < words_.size(); ++w) {
            for (std::uint64_t bits = words_[w]; bits != 0; bits &= bits - 1)
                fn(w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits)));
        }
    }
    // Every index, ascending.
    std::vector<std::size_t> indices() const;

    friend bool operator==(const Selection& a, const Selection& b);

  private:
    void trim();

    std::vector<std::uint64_t> words_;
    std::size_t count_ = 0;
};

}  // namespace orvane::core::panel
