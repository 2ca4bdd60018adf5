/*
 * Picks a plural form for a count, looks up the text stored under that form and fills in the
 * number. The status line builds two such texts and puts them into a third template. The locale is
 * read at the outer call and passed down, so a concurrent `set_locale` cannot mix languages within
 * one text.
 */
#include "orvane/i18n/plural.hpp"

#include <array>

#include "lookup.hpp"
#include "orvane/i18n/translate.hpp"

namespace orvane::i18n {

std::string_view plural_category(Locale locale, std::uint64_t count) {
    if (locale == Locale::En) return count == 1 ? "one" : "other";
    const std::uint64_t r10 = count % 10;
    const std::uint64_t r100 = count % 100;
    // 1, 21 and 101 give "one"; 11 and 111 fall through to "many".
    if (r10 == 1 && r100 != 11) return "one";
    // 22 gives "few", but 12 to 14 and 112 to 114 give "many", as do 0 and 5.
    if (r10 >= 2 && r10 <= 4 && (r100 < 12 || r100 > 14)) return "few";
    return "many";
}

std::string plural_for(Locale locale, std::string_view base, std::uint64_t count,
                       std::optional<std::string_view> name) {
    std::string key;
    // Six is the dot plus the longest category, "other".
    key.reserve(base.size() + 6);
    key.append(base).append(".").append(plural_category(locale, count));
    const std::string_view text = detail::text_or_key(locale.tag(), key);
    const std::string digits = detail::decimal(count);
    static constexpr std::array<std::string_view, 2> names{"count", "name"};
    // Values pair with names by position, so the count must stay first.
    if (name) {
        const std::array<std::string_view, 2> values{digits, *name};
        return fill_placeholders(text, names, values);
    }
    const std::array<std::string_view, 1> values{digits};
    return fill_placeholders(text, names, values);
}

std::string plural(std::string_view base, std::uint64_t count) {
    return plural_for(current_locale(), base, count, std::nullopt);
}

std::string plural_named(std::string_view base, std::uint64_t count,
                         std::optional<std::string_view> name) {
    return plural_for(current_locale(), base, count, name);
}

std::string status_bar(std::uint64_t total, std::uint64_t selected) {
    const Locale locale = current_locale();
    const std::string items = plural_for(locale, "status.items", total, std::nullopt);
    const std::string chosen = plural_for(locale, "status.selected", selected, std::nullopt);
    static constexpr std::array<std::string_view, 2> names{"total", "selected"};
    const std::array<std::string_view, 2> values{items, chosen};
    return fill_placeholders(detail::text_or_key(locale.tag(), "status.bar"), names, values);
}

}  // namespace orvane::i18n
