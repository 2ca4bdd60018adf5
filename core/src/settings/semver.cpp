/*
 * Parses, prints and orders semantic versions. SemVer::parse cuts the text from the back, build
 * first, then pre-release, then the three numbers, and gives nullopt at the first part that breaks
 * a rule. Numeric identifiers stay text, so their length has no limit and the compare helpers work
 * on digit strings instead of integers. compare_versions asks compare_precedence first and looks
 * at the build only to break a tie.
 */
#include "orvane/core/settings/semver.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <ostream>

namespace orvane::core {

namespace {

bool all_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

// A leading zero is refused, so 0 is accepted and 01 is not. A value above the 64-bit range makes
// from_chars report an error, which gives nullopt.
std::optional<std::uint64_t> number(std::string_view s) {
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), value);
    if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
    return value;
}

// One bad part rejects the whole list. Empty parts count as bad, so an empty text, a..b and a
// trailing dot give nullopt. Digits with a leading zero, such as 01, are refused in a pre-release
// but kept in a build.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool pre_release) {
    std::vector<std::string> out;
    for (std::size_t start = 0;;) {
        const std::size_t dot = std::min(s.find('.', start), s.size());
        const std::string_view part = s.substr(start, dot - start);
        if (!identifier_chars(part)) return std::nullopt;
        if (pre_release && all_digits(part) && part.size() > 1 && part[0] == '0')
            return std::nullopt;
        out.emplace_back(part);
        if (dot == s.size()) return out;
        start = dot + 1;
    }
}

// Two digit strings by value, whatever their length.
std::strong_ordering compare_digits(std::string_view a, std::string_view b) {
    // With the zeros gone the longer string is the larger number, and equal lengths compare digit
    // by digit: 007 becomes 7 and is less than 10. A string of zeros becomes empty, the smallest
    // value.
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_pre_release(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
    // A release ranks above its own pre-releases: 1.0.0 is greater than 1.0.0-rc.
    if (a.empty() != b.empty())
        return a.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const bool na = all_digits(a[i]);
        const bool nb = all_digits(b[i]);
        std::strong_ordering c =
            na && nb   ? compare_digits(a[i], b[i])
            : na != nb ? (na ? std::strong_ordering::less : std::strong_ordering::greater)
                       : compare_bytes(a[i], b[i]);
        if (c != 0) return c;
    }
    // All shared positions are equal, so the longer list wins: alpha is less than alpha.1.
    return a.size() <=> b.size();
}

std::strong_ordering compare_build(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const bool na = all_digits(a[i]);
        const bool nb = all_digits(b[i]);
        std::strong_ordering c = std::strong_ordering::equal;
        if (na && nb) {
            c = compare_digits(a[i], b[i]);
            // 1 and 01 have the same value but differ as text. The shorter one comes first, so
            // only identical build lists compare equal.
            if (c == 0) c = a[i].size() <=> b[i].size();
        } else if (na != nb) {
            c = na ? std::strong_ordering::less : std::strong_ordering::greater;
        } else {
            c = compare_bytes(a[i], b[i]);
        }
        if (c != 0) return c;
    }
    return a.size() <=> b.size();
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
    SemVer v;
    // The build goes first because it may contain dashes: in 1.0.0+a-b the dash must not start a
    // pre-release. A second plus lands in the build text and is refused there.
    const std::size_t plus = text.find('+');
    if (plus != std::string_view::npos) {
        auto build = identifiers(text.substr(plus + 1), false);
        if (!build) return std::nullopt;
        v.build = std::move(*build);
        text = text.substr(0, plus);
    }
    const std::size_t dash = text.find('-');
    if (dash != std::string_view::npos) {
        auto pre = identifiers(text.substr(dash + 1), true);
        if (!pre) return std::nullopt;
        v.pre_release = std::move(*pre);
        text = text.substr(0, dash);
    }
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t dot = i < 2 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) return std::nullopt;
        auto n = number(text.substr(0, dot));
        if (!n) return std::nullopt;
        *parts[i] = *n;
        text = i < 2 ? text.substr(dot + 1) : std::string_view();
    }
    return v;
}

std::string SemVer::to_string() const {
    std::string out = fmt::format("{}.{}.{}", major, minor, patch);
    for (std::size_t i = 0; i < pre_release.size(); ++i)
        out += (i == 0 ? "-" : ".") + pre_release[i];
    for (std::size_t i = 0; i < build.size(); ++i)
        out += (i == 0 ? "+" : ".") + build[i];
    return out;
}

std::ostream& operator<<(std::ostream& os, const SemVer& version) {
    return os << version.to_string();
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    return compare_pre_release(a.pre_release, b.pre_release);
}

std::strong_ordering compare_versions(const SemVer& a, const SemVer& b) {
    if (auto c = compare_precedence(a, b); c != 0) return c;
    return compare_build(a.build, b.build);
}

}  // namespace orvane::core
