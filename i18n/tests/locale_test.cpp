/*
 * Follows a language choice from the environment to the current locale.
 * locale_tag_from_environment turns POSIX variables into a hyphenated tag, Locale::from_system
 * falls back to English when the tag is absent or not supported, and set_locale makes a choice
 * current. The environment is a map handed in by the test, so the variables of the machine play no
 * part.
 */
#include "orvane/i18n/locale.hpp"

#include <gtest/gtest.h>

#include <map>

#include "locale_scope.hpp"
#include "orvane/i18n/system_locale.hpp"

namespace orvane::i18n {
namespace {

// Gives both sides of a comparison a readable form, with "none" for an absent locale.
std::string describe(std::optional<Locale> locale) {
    return locale ? locale->to_string() : std::string("none");
}

// Letter case is ignored, but the part before the hyphen must be exactly "en" or "ru". An
// underscore does not split, so "en_US" is taken as one unknown language.
TEST(LocaleFromTag, ParsesOnlyTheLanguageBeforeTheFirstHyphen) {
    const struct {
        const char* tag;
        std::optional<Locale> expected;
    } cases[] = {
        {"en", Locale::En},         {"EN", Locale::En},           {"En-gb", Locale::En},
        {"en-US", Locale::En},      {"ru", Locale::Ru},           {"RU-ru", Locale::Ru},
        {"ru-Cyrl-RU", Locale::Ru}, {"", std::nullopt},           {"-en", std::nullopt},
        {"eng", std::nullopt},      {"english", std::nullopt},    {"e", std::nullopt},
        {"en_US", std::nullopt},    {"ru_RU", std::nullopt},      {"de", std::nullopt},
        {"fr-FR", std::nullopt},    {"en\xC3\xA9", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(Locale::from_tag(c.tag)), describe(c.expected))
            << "tag \"" << c.tag << '"';
    }
}

TEST(LocaleFromSystem, MapsTheQueriedTag) {
    const struct {
        std::optional<std::string> reported;
        Locale expected;
    } cases[] = {
        {std::nullopt, Locale::En}, {"de-DE", Locale::En}, {"zh-Hans-CN", Locale::En},
        {"ru", Locale::Ru},         {"ru-RU", Locale::Ru}, {"en-GB", Locale::En},
        {"ru_RU", Locale::En},  // from_tag itself never splits at an underscore
    };
    for (const auto& c : cases) {
        const auto query = [&] { return c.reported; };
        EXPECT_EQ(Locale::from_system(query), c.expected)
            << "reported " << c.reported.value_or("none");
    }
    // A default-constructed query has no tag to offer, and the result is English again.
    EXPECT_EQ(Locale::from_system(SystemLocaleQuery{}), Locale::En);
}

using Environment = std::map<std::string, std::string>;

// Stands in for getenv: a null pointer means the variable is not set, which differs from one set
// to an empty string. The pointer refers to the string inside env, which outlives the call.
std::optional<std::string> tag_for(const Environment& env) {
    return locale_tag_from_environment([&](const char* name) -> const char* {
        const auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    });
}

// LANGUAGE comes first, with the first entry of its colon list that is not empty, then LC_ALL,
// LC_MESSAGES and LANG. An empty value is passed over, but "C" in LC_ALL ends the search without a
// tag, even with LANG set. The encoding after the dot and the modifier after @ are dropped, and
// the underscore becomes a hyphen: "de_DE.ISO-8859-1@euro" gives "de-DE".
TEST(SystemLocaleQuery, ReadsThePosixEnvironmentInOrder) {
    const struct {
        Environment env;
        std::optional<std::string> tag;
    } cases[] = {
        {{}, std::nullopt},
        {{{"LANG", "ru_RU.UTF-8"}}, "ru-RU"},
        {{{"LANG", "de_DE.ISO-8859-1@euro"}}, "de-DE"},
        {{{"LANG", "ru_RU@cyrillic"}}, "ru-RU"},
        {{{"LANG", "C"}}, std::nullopt},
        {{{"LANG", "C.UTF-8"}}, std::nullopt},
        {{{"LANG", "POSIX"}}, std::nullopt},
        {{{"LANG", ""}}, std::nullopt},
        {{{"LC_MESSAGES", "ru_RU.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "ru-RU"},
        {{{"LC_ALL", "en_GB.UTF-8"}, {"LC_MESSAGES", "ru_RU.UTF-8"}}, "en-GB"},
        {{{"LC_ALL", ""}, {"LC_MESSAGES", "ru_RU.UTF-8"}}, "ru-RU"},
        {{{"LC_ALL", "C"}, {"LANG", "ru_RU.UTF-8"}}, std::nullopt},
        {{{"LANGUAGE", "ru:en"}, {"LC_ALL", "en_US.UTF-8"}}, "ru"},
        {{{"LANGUAGE", "::ru_RU:en"}, {"LANG", "en_US.UTF-8"}}, "ru-RU"},
        {{{"LANGUAGE", ":"}, {"LANG", "ru_RU.UTF-8"}}, "ru-RU"},
        {{{"LANGUAGE", ""}, {"LANG", "en_US.UTF-8"}}, "en-US"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& [k, v] : c.env)
            shown += k + "=" + v + " ";
        EXPECT_EQ(tag_for(c.env).value_or("none"), c.tag.value_or("none"))
            << "environment " << shown;
    }
}

TEST(SystemLocaleQuery, FeedsFromSystem) {
    // The inner lambda keeps its own copy of the environment, so the query does not depend on the
    // argument's lifetime.
    const auto from_env = [](Environment env) {
        return Locale::from_system([env] { return tag_for(env); });
    };
    EXPECT_EQ(from_env({{"LANG", "ru_RU.UTF-8"}}), Locale::Ru);
    EXPECT_EQ(from_env({{"LC_ALL", "ru_UA.KOI8-U"}}), Locale::Ru);
    EXPECT_EQ(from_env({{"LANG", "de_DE.UTF-8"}}), Locale::En);
    EXPECT_EQ(from_env({}), Locale::En);
}

// The first checks hold only if tests run earlier in the same process have put English back, which
// is what LocaleScope is for.
TEST(CurrentLocale, IsEnglishUntilSetAndFollowsSetLocale) {
    EXPECT_EQ(locale_tag(), "en");
    EXPECT_EQ(current_locale(), Locale::En);
    {
        LocaleScope ru(Locale::Ru);
        EXPECT_EQ(locale_tag(), "ru");
        EXPECT_EQ(current_locale(), Locale::Ru);
    }
    EXPECT_EQ(locale_tag(), "en");
}

}  // namespace
}  // namespace orvane::i18n
