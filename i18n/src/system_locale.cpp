/*
 * Reads the user's language from environment variables and reshapes it into a hyphenated tag that
 * `Locale::from_tag` can parse. Until the tag is copied near the end, the work is done on views of
 * the strings the lookup returned, so those must stay valid through the call.
 */
#include "orvane/i18n/system_locale.hpp"

#include <cstdlib>
#include <string_view>

namespace orvane::i18n {
namespace {

// Skips empty items: "::ru:en" drops two leading colons and gives "ru".
std::string_view first_item(std::string_view list) {
    while (!list.empty()) {
        const auto colon = list.find(':');
        const auto item = list.substr(0, colon);
        if (!item.empty()) return item;
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
    return {};
}

std::string_view first_setting(const EnvironmentLookup& lookup) {
    const auto value = [&](const char* name) -> std::string_view {
        const char* v = lookup(name);
        return v != nullptr ? std::string_view(v) : std::string_view();
    };
    if (auto language = first_item(value("LANGUAGE")); !language.empty()) return language;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto v = value(name); !v.empty()) return v;
    }
    return {};
}

}  // namespace

std::optional<std::string> locale_tag_from_environment(const EnvironmentLookup& lookup) {
    std::string_view setting = first_setting(lookup);
    // "ru_RU.UTF-8@euro": the codeset and the modifier say nothing of the language.
    setting = setting.substr(0, setting.find_first_of(".@"));
    // Tested after the codeset is cut, so "C.UTF-8" gives none too. The search has already stopped
    // at this variable: LC_ALL=C hides a LANG of "ru_RU".
    if (setting.empty() || setting == "C" || setting == "POSIX") return std::nullopt;
    std::string tag(setting);
    for (char& c : tag) {
        if (c == '_') c = '-';
    }
    return tag;
}

SystemLocaleQuery environment_locale_query() {
    // The environment is read when the query runs, not when it is created.
    return [] {
        return locale_tag_from_environment([](const char* name) { return std::getenv(name); });
    };
}

}  // namespace orvane::i18n
