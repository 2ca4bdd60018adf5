/*
 * Covers translation from table lookup to finished text. translate_in looks in one named table,
 * try_translate moves on through fallback tables, and fill_placeholders puts values into a text
 * without any lookup. The constants below give the first two a key that both tables hold with
 * different texts, so the result tells which table answered.
 */
#include "orvane/i18n/translate.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace orvane::i18n {
namespace {

constexpr std::string_view kKey = "transfer.copy_to";
constexpr std::string_view kEnglish = "Copying to %{dest}";
constexpr std::string_view kRussian = "Копирование в %{dest}";

TEST(TranslateIn, MatchesTableNamesAndKeysExactly) {
    EXPECT_EQ(translate_in("en", kKey), std::string(kEnglish));
    EXPECT_EQ(translate_in("ru", kKey), std::string(kRussian));
    // No fallback happens at this level: "ru-RU" finds nothing here, though try_translate resolves
    // it to Russian.
    for (const char* locale : {"RU", "ru-RU", "de", "", "en "}) {
        EXPECT_EQ(translate_in(locale, kKey), std::nullopt) << "locale \"" << locale << '"';
    }
    EXPECT_EQ(translate_in("en", "Transfer.copy_to"), std::nullopt);
    EXPECT_EQ(translate_in("en", "no.such.key"), std::nullopt);
}

// A hyphenated tag can fall back to its first part: "ru-Cyrl-RU" reaches "ru". When that part
// names no table, as in "zh-Hant-TW" or "x-ru", the chain ends at English.
TEST(TryTranslate, WalksTheFallbackChain) {
    const struct {
        const char* locale;
        std::string_view expected;
    } cases[] = {
        {"ru", kRussian},
        {"ru-RU", kRussian},
        {"ru-Cyrl-RU", kRussian},
        {"ru-x-abc", kRussian},
        {"ru-x-x-abc", kRussian},
        {"ru-", kRussian},
        {"en", kEnglish},
        {"en-x-abc", kEnglish},
        {"zh-Hant-TW", kEnglish},
        {"de", kEnglish},
        {"", kEnglish},
        {"x-ru", kEnglish},
        // Table names match exactly: "RU" has no hyphen and goes straight to "en".
        {"RU", kEnglish},
        {"ru_RU", kEnglish},
        {"RU-ru", kEnglish},
    };
    for (const auto& c : cases) {
        // "none" matches no expected text, so a missing translation fails the row.
        EXPECT_EQ(try_translate(c.locale, kKey).value_or("none"), c.expected)
            << "locale \"" << c.locale << '"';
    }
}

TEST(TryTranslate, IsNoneWhenNoTableHoldsTheKey) {
    EXPECT_EQ(try_translate("ru", "no.such.key"), std::nullopt);
    EXPECT_EQ(try_translate("en", "no.such.key"), std::nullopt);
    EXPECT_EQ(try_translate("ru-RU", ""), std::nullopt);
}

// Filling is a single pass: with a set to "%{b}" and b to "x", "%{a} %{b}" becomes "%{b} x", not
// "x x". The first of two equal names wins. A placeholder with an unknown name, no matching value
// or no closing brace stays as written, whereas an empty value removes it.
TEST(FillPlaceholders, FollowsTheFillingRules) {
    using Names = std::vector<std::string_view>;
    const struct {
        std::string_view text;
        Names names;
        Names values;
        std::string_view expected;
    } cases[] = {
        {"%{count} of %{total}", {"count"}, {"3"}, "3 of %{total}"},
        {"%{count} of %{total}", {"count", "total"}, {"3"}, "3 of %{total}"},
        {"%{n} and %{n}", {"n"}, {"7"}, "7 and 7"},
        {"%{a} %{b}", {"a", "b"}, {"%{b}", "x"}, "%{b} x"},
        {"%{a}", {"a", "a"}, {"first", "second"}, "first"},
        {"%{value}%", {"value"}, {"42"}, "42%"},
        {"100% of %{x}", {"x"}, {"y"}, "100% of y"},
        {"%%{x}", {"x"}, {"y"}, "%y"},
        {"% {x}", {"x"}, {"y"}, "% {x}"},
        {"Error: %{msg}", {"msg"}, {""}, "Error: "},
        {"%{other}", {"x"}, {"y"}, "%{other}"},
        {"%{x", {"x"}, {"y"}, "%{x"},
        {"plain text", {"x"}, {"y"}, "plain text"},
        {"", {"x"}, {"y"}, ""},
        {"%{date} at %{time}", {"date", "time"}, {"Mon", "10:00"}, "Mon at 10:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fill_placeholders(c.text, c.names, c.values), c.expected)
            << "text \"" << c.text << '"';
    }
}

}  // namespace
}  // namespace orvane::i18n
