#pragma once

// Plural forms and the panel status line.
//
// Threads: any. Each function reads the current locale once, so the parts
// of one text are always in one language.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/i18n/locale.hpp"

namespace orvane::i18n {

// The key segment of the plural form for `count`: "one" or "other" in
// English; "one", "few" or "many" in Russian.
std::string_view plural_category(Locale locale, std::uint64_t count);

// The text of base + "." + category, looked up from the locale's own table,
// with "%{count}" filled and, when a name is given, "%{name}" too. A missing
// key comes back as the key.
std::string plural_for(Locale locale, std::string_view base, std::uint64_t count,
                       std::optional<std::string_view> name);

// `plural_for` in the current locale, without and with a name.
std::string plural(std::string_view base, std::uint64_t count);
std::string plural_named(std::string_view base, std::uint64_t count,
                         std::optional<std::string_view> name);

// "10 items · 2 selected": the counted entries and selected entries joined by
// the "status.bar" template; both parts are always present.
std::string status_bar(std::uint64_t total, std::uint64_t selected);

}  // namespace orvane::i18n
