#pragma once

// Semantic Versioning 2.0.0 versions: parsing and order. Plain values.

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::core {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // identifiers after "-"
    std::vector<std::string> build;        // identifiers after "+"

    // "MAJOR.MINOR.PATCH[-PRE][+BUILD]" and nothing else: numbers without leading zeros,
    // identifiers non-empty and of [0-9A-Za-z-], numeric pre-release identifiers without
    // leading zeros. None for any other text.
    static std::optional<SemVer> parse(std::string_view text);

    std::string to_string() const;

    friend bool operator==(const SemVer&, const SemVer&) = default;
};

std::ostream& operator<<(std::ostream& os, const SemVer& version);

// Precedence: the three numbers, then a version without pre-release above one with it,
// then the pre-release identifiers one by one (numeric ones numerically and below
// alphanumeric ones, which compare byte-wise; a shorter list is lower). Build metadata
// takes no part.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

// Precedence, and for equal precedence the build metadata: identifiers one by one, two
// all-digit ones by value (leading zeros ignored, then fewer digits lower), an all-digit
// one below any other, others byte-wise; fewer identifiers lower; none lowest.
std::strong_ordering compare_versions(const SemVer& a, const SemVer& b);

}  // namespace orvane::core
