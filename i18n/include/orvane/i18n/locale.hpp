#pragma once

// The interface language of the process.
//
// Threads: the current locale is one atomic byte; `set_locale` may be called
// from any thread and every reader takes one snapshot per text it builds.

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace orvane::i18n {

// The user's first preferred language as a tag such as "ru-RU", or none.
using SystemLocaleQuery = std::function<std::optional<std::string>()>;

class Locale {
  public:
    enum Value : std::uint8_t { En, Ru };

    constexpr Locale(Value value) : value_(value) {}

    // --- Parsing -------------------------------------------------------------

    // "en", "EN", "en-US" give En; "ru", "RU-ru" give Ru. Only a hyphen ends
    // the language part, so "en_US" is not recognised; anything else is none.
    static std::optional<Locale> from_tag(std::string_view tag);

    // The system's preferred language; En when it is neither English nor
    // Russian or cannot be read. The first form asks the process environment.
    static Locale from_system();
    static Locale from_system(const SystemLocaleQuery& query);

    // --- Reading -------------------------------------------------------------

    constexpr Value value() const { return value_; }

    // The catalogue table name: "en" or "ru".
    constexpr std::string_view tag() const { return value_ == Ru ? "ru" : "en"; }

    std::string to_string() const { return std::string(tag()); }

    friend constexpr bool operator==(Locale, Locale) = default;

  private:
    Value value_;
};

std::ostream& operator<<(std::ostream& out, Locale locale);

// --- The process-wide current locale ------------------------------------------

// Makes "en" or "ru" the current locale. Texts produced earlier keep their
// language; only later lookups see the change.
void set_locale(Locale locale);

// "ru" when the current locale is Russian, otherwise "en". A constant string.
std::string_view locale_tag();

// The current locale as one snapshot.
Locale current_locale();

}  // namespace orvane::i18n
