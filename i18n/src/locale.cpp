/*
 * Maps language tags and the system's preference onto the two supported locales, with English
 * standing in for whatever is missing or unrecognised.
 */
#include "orvane/i18n/locale.hpp"

#include "orvane/i18n/system_locale.hpp"

namespace orvane::i18n {

std::optional<Locale> Locale::from_tag(std::string_view tag) {
    // Only a hyphen separates the language: "en_US" stays whole and fails.
    std::string_view language = tag.substr(0, tag.find('-'));
    // Without a hyphen the whole tag is kept, so "en_US" has five characters and stops here, as
    // does an empty tag.
    if (language.size() != 2) return std::nullopt;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    const char first = lower(language[0]);
    const char second = lower(language[1]);
    if (first == 'e' && second == 'n') return Locale::En;
    if (first == 'r' && second == 'u') return Locale::Ru;
    return std::nullopt;
}

Locale Locale::from_system() {
    return from_system(environment_locale_query());
}

Locale Locale::from_system(const SystemLocaleQuery& query) {
    // Calling an empty std::function would throw, so one counts as no answer.
    const auto tag = query ? query() : std::nullopt;
    if (!tag) return Locale::En;
    const auto parsed = from_tag(*tag);
    return parsed == Locale::Ru ? Locale::Ru : Locale::En;
}

std::ostream& operator<<(std::ostream& out, Locale locale) {
    return out << locale.tag();
}

}  // namespace orvane::i18n
