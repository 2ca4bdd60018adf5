#pragma once

// The system-locale query on Linux: the process's language environment.
//
// Threads: reads the environment only; safe wherever getenv is.

#include <functional>
#include <optional>
#include <string>

#include "orvane/i18n/locale.hpp"

namespace orvane::i18n {

// Looks one environment variable up; nullptr when it is unset.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// The first non-empty of LANGUAGE (its first non-empty item), LC_ALL,
// LC_MESSAGES and LANG, with ".codeset" and "@modifier" dropped and "_"
// turned into "-": "ru_RU.UTF-8" gives "ru-RU". "C" and "POSIX", or nothing
// set, give none.
std::optional<std::string> locale_tag_from_environment(const EnvironmentLookup& lookup);

// The query `Locale::from_system()` uses: the environment of this process.
SystemLocaleQuery environment_locale_query();

}  // namespace orvane::i18n
