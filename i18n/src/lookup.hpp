#pragma once

// Lookups that hand out views into the constant catalogue, for the texts
// built inside this library (one copy at the end instead of one per step).

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::i18n::detail {

std::optional<std::string_view> find_in(std::string_view locale, std::string_view key);
std::optional<std::string_view> find_with_fallback(std::string_view locale, std::string_view key);

// The found text, or the key itself when no step of the chain holds it.
std::string_view text_or_key(std::string_view locale, std::string_view key);

std::string decimal(std::uint64_t value);

// A plain accessor: the key's text in the current locale.
std::string text_of(std::string_view key);

// A formatted accessor: the key's text in the current locale, filled.
std::string formatted(std::string_view key, std::initializer_list<std::string_view> names,
                      std::initializer_list<std::string_view> values);

}  // namespace orvane::i18n::detail
