/*
 * Matches a name against a typed pattern and can report which characters matched, for callers that
 * need positions. The constructor folds the pattern once, into one character list for mode 0 or
 * into pieces between stars for the other modes. Both public queries go through run, which picks
 * the algorithm, and the free functions build a Matcher for a single name. Positions count
 * characters, not bytes.
 */
#include "orvane/core/panel/search.hpp"

#include <algorithm>

#include "orvane/core/text.hpp"

namespace orvane::core::panel::search {

Matcher::Matcher(std::string_view pattern, std::uint8_t mode) : mode_(mode) {
    if (mode_ == 0) {
        chars_ = text::fold_chars(pattern);
        return;
    }
    leading_star_ = !pattern.empty() && pattern.front() == '*';
    std::size_t from = 0;
    // The bound includes pattern.size() so that the text after the last star is handled too.
    // "*ab**c" sets leading_star_ and gives the pieces "ab" and "c"; empty stretches between stars
    // add nothing.
    while (from <= pattern.size()) {
        const std::size_t star = std::min(pattern.find('*', from), pattern.size());
        if (star > from) pieces_.push_back(text::fold_chars(pattern.substr(from, star - from)));
        from = star + 1;
    }
}

bool Matcher::matches(std::string_view name) {
    return run(name, nullptr);
}

std::optional<MatchIndices> Matcher::match_indices(std::string_view name) {
    MatchIndices out;
    if (!run(name, &out)) return std::nullopt;
    return out;
}

bool Matcher::run(std::string_view name, MatchIndices* out) {
    if (mode_ == 0) return subsequence(name, out);
    // name_ is a buffer kept between calls, so one Matcher must not be used by two threads at
    // once.
    name_.clear();
    for (std::size_t pos = 0; pos < name.size();)
        name_.push_back(text::fold_char(text::next_char(name, pos)));
    return wildcard(out);
}

// Greedy: each pattern character takes the earliest character left in the name, which finds a
// match whenever there is one. "abc" in "xaabc" gives 1, 3, 4. After a failure out may hold a
// partial result, which match_indices drops.
bool Matcher::subsequence(std::string_view name, MatchIndices* out) const {
    if (chars_.empty()) return false;
    std::size_t next = 0;
    std::size_t index = 0;
    for (std::size_t pos = 0; pos < name.size() && next < chars_.size(); ++index) {
        if (text::fold_char(text::next_char(name, pos)) == chars_[next]) {
            if (out) out->push_back(index);
            ++next;
        }
    }
    return next == chars_.size();
}

std::optional<std::size_t> Matcher::pieces_at(std::size_t start, MatchIndices* out) const {
    const std::size_t len = name_.size();
    const std::size_t kept = out ? out->size() : 0;
    const auto fail = [&]() -> std::optional<std::size_t> {
        // Takes back only what this attempt recorded; matches found earlier by wildcard stay.
        if (out) out->resize(kept);
        return std::nullopt;
    };
    const auto equal_at = [&](std::size_t at, const std::vector<char32_t>& piece) {
        return std::equal(piece.begin(), piece.end(),
                          name_.begin() + static_cast<std::ptrdiff_t>(at));
    };
    const auto record = [&](std::size_t at, std::size_t n) {
        if (!out) return;
        for (std::size_t i = 0; i < n; ++i)
            out->push_back(at + i);
    };
    const std::vector<char32_t>& first = pieces_.front();
    // The test of start comes first because len - start is unsigned and would wrap.
    if (start > len || first.size() > len - start || !equal_at(start, first)) return fail();
    record(start, first.size());
    std::size_t pos = start + first.size();
    for (std::size_t p = 1; p < pieces_.size(); ++p) {
        const std::vector<char32_t>& piece = pieces_[p];
        if (piece.size() > len - pos) return fail();
        std::size_t at = pos;
        // The leftmost place for each later piece leaves the most room for those after it, so no
        // backtracking is needed.
        while (at + piece.size() <= len && !equal_at(at, piece))
            ++at;
        if (at + piece.size() > len) return fail();
        record(at, piece.size());
        pos = at + piece.size();
    }
    return pos;
}

bool Matcher::wildcard(MatchIndices* out) {
    // A pattern of stars alone matches any name, with no indices.
    if (pieces_.empty()) return true;
    const std::size_t len = name_.size();
    if (mode_ == 1) {
        // Only the start is anchored: "a*b" matches "axbz", since nothing checks what follows the
        // last piece.
        if (!leading_star_) return pieces_at(0, out).has_value();
        for (std::size_t start = 0; start <= len; ++start) {
            if (pieces_at(start, out)) return true;
        }
        return false;
    }
    bool matched = false;
    std::size_t pos = 0;
    while (pos <= len) {
        std::optional<std::size_t> end;
        for (std::size_t start = pos; start <= len && !end; ++start)
            end = pieces_at(start, out);
        if (!end) break;
        matched = true;
        if (!out) return true;
        // Goes on after the match to collect the others: "a*b" in "abxab" gives 0, 1, 3, 4.
        pos = *end;
    }
    return matched;
}

std::optional<MatchIndices> search_match_indices(std::string_view name, std::string_view pattern,
                                                 std::uint8_t mode) {
    if (pattern.empty()) return std::nullopt;
    return Matcher(pattern, mode).match_indices(name);
}

std::optional<MatchIndices> subsequence_match_indices(std::string_view name,
                                                      std::string_view pattern) {
    return Matcher(pattern, 0).match_indices(name);
}

std::optional<MatchIndices> wildcard_match_indices(std::string_view name, std::string_view pattern,
                                                   bool anchored) {
    return Matcher(pattern, anchored ? 1 : 2).match_indices(name);
}

}  // namespace orvane::core::panel::search
