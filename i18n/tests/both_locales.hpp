/*
 * Runs each listed accessor call once under English and once under Russian, and compares the
 * result with the text given for that language.
 */
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "locale_scope.hpp"

// One accessor call with its expected English and Russian results.
struct BothLocales {
    const char* what;
    std::function<std::string()> call;
    std::string_view en;
    std::string_view ru;
};

inline void expect_in_both(const std::vector<BothLocales>& cases) {
    using orvane::i18n::Locale;
    for (const auto locale : {Locale::En, Locale::Ru}) {
        // Lives for one pass of the loop, so English is current again when the function returns.
        LocaleScope scope(locale);
        for (const auto& c : cases) {
            EXPECT_EQ(c.call(), locale == Locale::En ? c.en : c.ru) << locale << " " << c.what;
        }
    }
}
