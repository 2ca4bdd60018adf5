// The built-in catalogue as two hash maps over constant data, and the
// process-wide current locale.
//
// Threads: the maps are built once under the function-local static's guard
// and only read afterwards; the current locale is an atomic byte.

#include <atomic>
#include <charconv>
#include <unordered_map>

#include "lookup.hpp"
#include "orvane/i18n/catalogue.hpp"
#include "orvane/i18n/locale.hpp"
#include "orvane/i18n/translate.hpp"

namespace orvane::i18n {
namespace {

using Table = std::unordered_map<std::string_view, std::string_view>;

// Keys and texts are views, so the tables own no characters and the row data must outlive them.
struct Catalogue {
    Table en;
    Table ru;
};

const Catalogue& catalogue() {
    static const Catalogue built = [] {
        const auto rows = catalogue_rows();
        Catalogue c;
        // Room for every row up front, so filling never rehashes.
        c.en.reserve(rows.size());
        // `emplace` keeps the entry already present, so for a repeated key the first row wins, in
        // both tables.
        for (const auto& row : rows)
            c.en.emplace(row.key, row.en);
        c.ru.reserve(rows.size());
        for (const auto& row : rows)
            c.ru.emplace(row.key, row.ru);
        return c;
    }();
    return built;
}

// Relaxed order is enough because no other data is published through this byte; a reader needs
// only a whole old or new value.
std::atomic<std::uint8_t> current{Locale::En};

}  // namespace

void set_locale(Locale locale) {
    current.store(locale.value(), std::memory_order_relaxed);
}

Locale current_locale() {
    return current.load(std::memory_order_relaxed) == Locale::Ru ? Locale::Ru : Locale::En;
}

std::string_view locale_tag() {
    return current_locale().tag();
}

namespace detail {

std::optional<std::string_view> find_in(std::string_view locale, std::string_view key) {
    const Catalogue& c = catalogue();
    // An unknown table name is an ordinary miss, which lets the fallback chain try names such as
    // "ru-RU" directly.
    const Table* table = locale == "en" ? &c.en : locale == "ru" ? &c.ru : nullptr;
    if (table == nullptr) return std::nullopt;
    const auto it = table->find(key);
    if (it == table->end()) return std::nullopt;
    return it->second;
}

// "ru-RU" misses, is cut to "ru" and hits there. "ru-x-foo" is cut to "ru-x", loses its "-x" and
// is next tried as "ru". Each cut shortens the name, so the loop ends.
std::optional<std::string_view> find_with_fallback(std::string_view locale, std::string_view key) {
    if (auto hit = find_in(locale, key)) return hit;
    std::string_view cut = locale;
    for (auto hyphen = cut.rfind('-'); hyphen != std::string_view::npos; hyphen = cut.rfind('-')) {
        cut = cut.substr(0, hyphen);
        while (cut.ends_with("-x"))
            cut.remove_suffix(2);
        if (auto hit = find_in(cut, key)) return hit;
    }
    // Reached when every cut has missed; for a locale of "en" this repeats the first miss and
    // gives none.
    return find_in("en", key);
}

// The view points either into the catalogue or at the caller's `key`. A caller that builds its key
// in a local string must copy the result before that string is destroyed.
std::string_view text_or_key(std::string_view locale, std::string_view key) {
    return find_with_fallback(locale, key).value_or(key);
}

std::string decimal(std::uint64_t value) {
    // Twenty digits hold the largest 64-bit value, 18446744073709551615, so the conversion cannot
    // run out of room and its error code is not read.
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return std::string(digits, end);
}

std::string text_of(std::string_view key) {
    return std::string(text_or_key(locale_tag(), key));
}

// Names and values pair by position. The spans refer to the lists' backing arrays, which live
// until the caller's full expression ends; the filled text is an owned string, so nothing refers
// to them afterwards.
std::string formatted(std::string_view key, std::initializer_list<std::string_view> names,
                      std::initializer_list<std::string_view> values) {
    return fill_placeholders(text_or_key(locale_tag(), key), {names.begin(), names.size()},
                             {values.begin(), values.size()});
}

}  // namespace detail

std::optional<std::string> translate_in(std::string_view locale, std::string_view key) {
    if (auto hit = detail::find_in(locale, key)) return std::string(*hit);
    return std::nullopt;
}

std::optional<std::string> try_translate(std::string_view locale, std::string_view key) {
    if (auto hit = detail::find_with_fallback(locale, key)) return std::string(*hit);
    return std::nullopt;
}

}  // namespace orvane::i18n
