#pragma once

// Lookup of message keys in the built-in catalogue, and "%{name}" filling.
//
// Threads: the catalogue is built once, on the first lookup of any thread,
// under a once-guard; afterwards it is read without locks. Every function
// here may be called from any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane::i18n {

// --- Lookup -------------------------------------------------------------------

// One exact lookup in the table named `locale` ("en" or "ru"); no fallback.
// Table names and keys match byte for byte, so "RU" names no table.
std::optional<std::string> translate_in(std::string_view locale, std::string_view key);

// Looks `key` up for `locale` with the fallback chain: the locale itself;
// then the locale cut before its last hyphen, with trailing "-x" removed,
// again and again; finally "en". None when no step holds the key.
std::optional<std::string> try_translate(std::string_view locale, std::string_view key);

// --- Filling ------------------------------------------------------------------

// Replaces every "%{name}" whose name equals one of `names` (only as many
// as there are `values`; the first equal name wins) by its value. Other
// placeholders stay as written; values are never scanned again; a "%" not
// followed by "{" is copied unchanged.
std::string fill_placeholders(std::string_view text, std::span<const std::string_view> names,
                              std::span<const std::string_view> values);

}  // namespace orvane::i18n
