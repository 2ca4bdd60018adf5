/*
 * Keeps a set of row indexes as a bitmap of 64-bit words, index i being bit i % 64 of word i / 64,
 * with the number of set bits cached in count_. Single changes adjust the count as they go, while
 * bulk ones may recount the words. Words past the end of the vector stand for unselected rows, so
 * it grows on insertion and trim shortens it after removals.
 */
#include "orvane/core/panel/selection.hpp"

#include <algorithm>
#include <bit>

namespace orvane::core::panel {

void Selection::insert(std::size_t index) {
    const std::size_t w = index / 64;
    if (w >= words_.size()) words_.resize(w + 1, 0);
    const std::uint64_t bit = std::uint64_t{1} << (index % 64);
    // Inserting an index twice must not count it twice.
    if ((words_[w] & bit) == 0) {
        words_[w] |= bit;
        ++count_;
    }
}

void Selection::erase(std::size_t index) {
    const std::size_t w = index / 64;
    if (w >= words_.size()) return;
    const std::uint64_t bit = std::uint64_t{1} << (index % 64);
    if ((words_[w] & bit) != 0) {
        words_[w] &= ~bit;
        --count_;
        trim();
    }
}

void Selection::toggle(std::size_t index) {
    if (contains(index)) {
        erase(index);
    } else {
        insert(index);
    }
}

// Flips both ends and all between, in either order of arguments, except skip. A skip outside the
// range has no effect.
void Selection::toggle_range(std::size_t first, std::size_t last, std::size_t skip) {
    if (first > last) std::swap(first, last);
    if (last / 64 >= words_.size()) words_.resize(last / 64 + 1, 0);
    for (std::size_t i = first; i <= last; ++i) {
        if (i == skip) continue;
        const std::uint64_t bit = std::uint64_t{1} << (i % 64);
        std::uint64_t& word = words_[i / 64];
        if ((word & bit) != 0) {
            --count_;
        } else {
            ++count_;
        }
        word ^= bit;
    }
    trim();
}

void Selection::insert_range(std::size_t first, std::size_t last, std::size_t skip) {
    if (first > last) std::swap(first, last);
    if (last / 64 >= words_.size()) words_.resize(last / 64 + 1, 0);
    for (std::size_t i = first; i <= last; ++i) {
        if (i == skip) continue;
        words_[i / 64] |= std::uint64_t{1} << (i % 64);
    }
    // Some bits may have been set before, so the count is taken afresh from the words.
    count_ = 0;
    for (const std::uint64_t w : words_)
        count_ += static_cast<std::size_t>(std::popcount(w));
}

void Selection::clear() {
    words_.clear();
    count_ = 0;
}

std::size_t Selection::count_from(std::size_t first) const {
    std::size_t w = first / 64;
    if (w >= words_.size()) return 0;
    std::size_t n = static_cast<std::size_t>(
        __builtin_popcountll(words_[w] & ~((std::uint64_t{1} << (first % 64)) - 1)));
    for (++w; w < words_.size(); ++w)
        n += static_cast<std::size_t>(__builtin_popcountll(words_[w]));
    return n;
}

// Keeps the indexes below limit. With 70, word 0 stays whole and word 1 keeps its low 6 bits, for
// 64 to 69.
void Selection::truncate(std::size_t limit) {
    const std::size_t full = limit / 64;
    if (full >= words_.size()) return;
    words_.resize(full + 1);
    if (limit % 64 == 0) {
        words_.pop_back();
    } else {
        words_.back() &= (std::uint64_t{1} << (limit % 64)) - 1;
    }
    count_ = 0;
    for (const std::uint64_t w : words_)
        count_ += static_cast<std::size_t>(std::popcount(w));
    trim();
}

// Follows the removal of a row from the list: its own bit goes and each higher index drops by one,
// so {3, 5, 64} without 3 becomes {4, 63}.
void Selection::remove_and_shift(std::size_t index) {
    const std::size_t w = index / 64;
    if (w >= words_.size()) return;
    erase(index);
    // erase may have trimmed this word away, in which case nothing above index is selected.
    if (w >= words_.size()) return;
    // Shift the bits above index down by one, word by word.
    const std::size_t b = index % 64;
    const std::uint64_t low = b == 0 ? 0 : words_[w] & ((std::uint64_t{1} << b) - 1);
    // Bit 63 has nothing above it in its word, and a shift by 64 would be undefined.
    const std::uint64_t high = b == 63 ? 0 : (words_[w] >> (b + 1)) << b;
    words_[w] = low | high;
    for (std::size_t i = w + 1; i < words_.size(); ++i) {
        // The lowest bit of each word crosses into the top of the one before, which its own shift
        // has already left clear.
        words_[i - 1] |= (words_[i] & 1) << 63;
        words_[i] >>= 1;
    }
    trim();
}

std::vector<std::size_t> Selection::indices() const {
    std::vector<std::size_t> out;
    out.reserve(count_);
    for_each([&](std::size_t i) { out.push_back(i); });
    return out;
}

bool operator==(const Selection& a, const Selection& b) {
    return a.count_ == b.count_ && a.words_ == b.words_;
}

// Drops zero words at the end, which would make operator== tell apart two selections of the same
// rows.
void Selection::trim() {
    while (!words_.empty() && words_.back() == 0)
        words_.pop_back();
}

}  // namespace orvane::core::panel
