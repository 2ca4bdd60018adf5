#pragma once

#include "orvane/i18n/locale.hpp"

// Makes a locale current for one test and puts English back afterwards, so
// the order of tests never matters.
class LocaleScope {
  public:
    explicit LocaleScope(orvane::i18n::Locale locale) { orvane::i18n::set_locale(locale); }
    ~LocaleScope() { orvane::i18n::set_locale(orvane::i18n::Locale::En); }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;
};
