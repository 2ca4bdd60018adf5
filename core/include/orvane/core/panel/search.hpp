#pragma once

// Quick-search matchers: whether an entry name matches what the user typed, and which
// characters to highlight. Characters are compared after folding each one to the first
// character of its lower-case mapping; indices count characters (Unicode scalar values, an
// invalid byte one character), ascending.
//
// Match modes: 0 fuzzy (the pattern's characters in order), 1 prefix (pieces split at "*"
// from the start of the name), any other value contains (pieces anywhere, every occurrence).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orvane::core::panel::search {

using MatchIndices = std::vector<std::size_t>;

// None for an empty pattern; otherwise the mode's matcher.
std::optional<MatchIndices> search_match_indices(std::string_view name, std::string_view pattern,
                                                 std::uint8_t mode);

// The greedy leftmost positions of the pattern's characters in the name, in order; none when
// some character is left over or the pattern is empty.
std::optional<MatchIndices> subsequence_match_indices(std::string_view name,
                                                      std::string_view pattern);

// The pattern's pieces between "*"s. Anchored: they match from the start (after a leading
// "*" from the first position where they do). Not anchored: every non-overlapping
// occurrence, left to right. A pattern of stars only matches with no indices.
std::optional<MatchIndices> wildcard_match_indices(std::string_view name, std::string_view pattern,
                                                   bool anchored);

// A pattern prepared once for testing many names without allocating per name.
class Matcher {
  public:
    Matcher(std::string_view pattern, std::uint8_t mode);
    // Whether the name matches, as search_match_indices would answer.
    bool matches(std::string_view name);
    // The positions, as search_match_indices gives them.
    std::optional<MatchIndices> match_indices(std::string_view name);

  private:
    bool run(std::string_view name, MatchIndices* out);
    bool subsequence(std::string_view name, MatchIndices* out) const;
    bool wildcard(MatchIndices* out);
    // The end of the pieces matched from start, or none.
    std::optional<std::size_t> pieces_at(std::size_t start, MatchIndices* out) const;

    std::uint8_t mode_;
    bool leading_star_ = false;
    std::vector<char32_t> chars_;                // fuzzy: the folded pattern
    std::vector<std::vector<char32_t>> pieces_;  // wildcards: the folded pieces
    std::vector<char32_t> name_;                 // scratch: the folded name
};

}  // namespace orvane::core::panel::search
