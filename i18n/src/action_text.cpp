/*
 * Each function here joins a label key to a fixed suffix, looks the result up for the current
 * locale and returns an owned string. The lookup may hand back a view of the local key itself, so
 * the text is copied or filled before that key goes out of scope.
 */
#include "orvane/i18n/action_text.hpp"

#include <array>

#include "lookup.hpp"
#include "orvane/i18n/locale.hpp"
#include "orvane/i18n/translate.hpp"

namespace orvane::i18n {
namespace {

std::string suffixed(std::string_view label_key, std::string_view suffix) {
    std::string key;
    key.reserve(label_key.size() + suffix.size());
    key.append(label_key).append(suffix);
    return key;
}

}  // namespace

std::string action_name(std::string_view label_key) {
    const std::string key = suffixed(label_key, ".name");
    return std::string(detail::text_or_key(locale_tag(), key));
}

std::string action_name_n(std::string_view label_key, std::uint32_t n) {
    const std::string key = suffixed(label_key, ".name");
    static constexpr std::array<std::string_view, 1> names{"n"};
    const std::string digits = detail::decimal(n);
    const std::array<std::string_view, 1> values{digits};
    return fill_placeholders(detail::text_or_key(locale_tag(), key), names, values);
}

std::optional<std::string> action_description(std::string_view label_key) {
    const std::string key = suffixed(label_key, ".description");
    const std::string_view candidate = detail::text_or_key(locale_tag(), key);
    // A failed lookup comes back as the key, so a candidate equal to the key means no description
    // is stored.
    if (candidate.empty() || candidate == key) return std::nullopt;
    return std::string(candidate);
}

}  // namespace orvane::i18n
