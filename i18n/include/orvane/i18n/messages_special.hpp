#pragma once

// Accessors that no catalogue row describes: they read a key in a locale
// other than the current one. Included by <orvane/i18n/messages.hpp>.

#include <string>
#include <string_view>

namespace orvane::i18n::messages {

// The text of conflict.copy_suffix looked up from `locale` ("en", "ru",
// "ru-RU"...) through the fallback chain; the current locale plays no part.
std::string conflict_copy_suffix_for_locale(std::string_view locale);

}  // namespace orvane::i18n::messages
