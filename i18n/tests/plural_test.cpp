/*
 * Checks how a count picks a plural category and how that category picks the text shown. The
 * category tests pin the number rules alone; the later ones go through the catalogue, first with
 * an explicit locale, then with the current one that LocaleScope sets.
 */
#include "orvane/i18n/plural.hpp"

#include <gtest/gtest.h>

#include "locale_scope.hpp"

namespace orvane::i18n {
namespace {

// The last two digits decide before the last one: 21 ends in 1 and is "one", but 111 ends in 11
// and is "many". UINT64_MAX ends in 15, so it is "many" too.
TEST(PluralCategory, RussianRule) {
    const struct {
        std::uint64_t n;
        std::string_view category;
    } cases[] = {
        {0, "many"},  {1, "one"},    {2, "few"},     {4, "few"},           {5, "many"},
        {11, "many"}, {12, "many"},  {14, "many"},   {21, "one"},          {22, "few"},
        {25, "many"}, {101, "one"},  {104, "few"},   {111, "many"},        {112, "many"},
        {122, "few"}, {1001, "one"}, {1011, "many"}, {UINT64_MAX, "many"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plural_category(Locale::Ru, c.n), c.category) << "count " << c.n;
    }
}

TEST(PluralCategory, EnglishRule) {
    const struct {
        std::uint64_t n;
        std::string_view category;
    } cases[] = {{0, "other"},  {1, "one"},    {2, "other"},
                 {11, "other"}, {21, "other"}, {101, "other"}};
    for (const auto& c : cases) {
        EXPECT_EQ(plural_category(Locale::En, c.n), c.category) << "count " << c.n;
    }
}

// Counts are written without digit grouping, and a name is dropped when the text has no place for
// it. An unknown base comes back as base plus category, so 5 gives "other" in English but "many"
// in Russian.
TEST(PluralFor, FillsTheFormOfTheGivenLocale) {
    const struct {
        Locale locale;
        std::string_view base;
        std::uint64_t n;
        std::optional<std::string_view> name;
        std::string_view expected;
    } cases[] = {
        {Locale::Ru, "status.items", 21, {}, "21 элемент"},
        {Locale::Ru, "status.items", 3, {}, "3 элемента"},
        {Locale::Ru, "status.items", 11, {}, "11 элементов"},
        {Locale::En, "status.items", 1, {}, "1 item"},
        {Locale::En, "status.items", 0, {}, "0 items"},
        {Locale::En, "transfer.files", 1234567, {}, "1234567 files"},
        {Locale::Ru, "transfer.delete_items", 2, {}, "Удалить 2 объекта?"},
        {Locale::En, "transfer.delete_items", 1, "ignored", "Delete 1 item?"},
        {Locale::En, "no.such.base", 5, {}, "no.such.base.other"},
        {Locale::Ru, "no.such.base", 5, {}, "no.such.base.many"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plural_for(c.locale, c.base, c.n, c.name), c.expected)
            << c.locale << " " << c.base << " " << c.n;
    }
}

TEST(PluralFor, DoesNotDependOnTheCurrentLocale) {
    LocaleScope ru(Locale::Ru);
    EXPECT_EQ(plural_for(Locale::En, "transfer.files", 2, std::nullopt), "2 files");
    EXPECT_EQ(plural("transfer.files", 2), "2 файла");
    EXPECT_EQ(plural_named("transfer.delete_items", 5, std::nullopt), "Удалить 5 объектов?");
}

TEST(StatusBar, JoinsBothCountsInOneLanguage) {
    // These two run before the scope below and rely on English being current.
    EXPECT_EQ(status_bar(10, 2), "10 items · 2 selected");
    EXPECT_EQ(status_bar(1, 0), "1 item · 0 selected");
    LocaleScope ru(Locale::Ru);
    EXPECT_EQ(status_bar(5, 2), "5 элементов · 2 выделено");
    // Each count takes its own form: 21 and 1 are both "one" here.
    EXPECT_EQ(status_bar(21, 1), "21 элемент · 1 выделен");
    EXPECT_EQ(status_bar(0, 0), "0 элементов · 0 выделено");
}

}  // namespace
}  // namespace orvane::i18n
