/*
 * Checks feedback, update and agreement texts in both languages. Limits and the disclaimer are
 * tested by their features, the numbers and the line layout, so their wording may change freely.
 * Short texts are compared whole, down to the apostrophe and the ellipsis.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "both_locales.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/i18n/translate.hpp"

namespace orvane::i18n {
namespace {

using namespace messages;

// Returns the runs of digits in order: "3 of 15" gives "3" and "15". A run is stored when a
// character that is no digit follows, so one that ends the text is added after the loop.
std::vector<std::string> numbers_in(std::string_view text) {
    std::vector<std::string> numbers;
    std::string current;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            current += c;
        } else if (!current.empty()) {
            numbers.push_back(std::exchange(current, {}));
        }
    }
    if (!current.empty()) numbers.push_back(current);
    return numbers;
}

TEST(FeedbackMessages, LimitsAreTheSameNumbersInBothLanguages) {
    const struct {
        const char* key;
        std::vector<std::string> numbers;
    } cases[] = {
        {"feedback.description_placeholder", {"50"}},
        {"feedback.description_too_short", {"50"}},
        {"feedback.attachment_too_large", {"5"}},
        {"feedback.attachment_limit", {"3", "5"}},
    };
    for (const auto& c : cases) {
        for (const char* locale : {"en", "ru"}) {
            // A missing key turns into an empty text, which holds no numbers and so fails the
            // comparison.
            EXPECT_EQ(numbers_in(translate_in(locale, c.key).value_or("")), c.numbers)
                << locale << " " << c.key;
        }
    }
}

TEST(FeedbackMessages, DisclaimerIsSixLinesWithOneAgreementLink) {
    for (const auto locale : {Locale::En, Locale::Ru}) {
        LocaleScope scope(locale);
        const std::string text = eula_gate_disclaimer_text();
        EXPECT_TRUE(text.ends_with('\n')) << locale;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6) << locale;
        const auto link = text.find("(/EULA.md)");
        EXPECT_NE(link, std::string::npos) << locale;
        // The slash of the link found above is at link + 1; starting at link + 2 steps past it, so
        // only a second mention can match.
        EXPECT_EQ(text.find("/EULA.md", link + 2), std::string::npos) << locale;
        EXPECT_NE(text.find("\n\n- "), std::string::npos) << locale << ": an empty second line";
    }
}

TEST(FeedbackMessages, TextsKeptAsWritten) {
    expect_in_both({
        {"product", eula_gate_product_name, "Orvane 🚧 Early Preview", "Orvane 🚧 Early Preview"},
        {"changelog", update_dialog_changelog_title, "What's new", "Что нового"},
        {"email", feedback_email_placeholder, "Email (if you'd like a reply)",
         "Эл. почта (если хотите получить ответ)"},
        {"sending", feedback_sending, "Sending…", "Отправка…"},
        {"checking", update_dialog_checking, "Checking for updates…", "Проверка обновлений…"},
    });
    // The locale is English again here, so these calls check that the English texts use the plain
    // apostrophe and not the curly one.
    EXPECT_EQ(update_dialog_changelog_title().find("\u2019"), std::string::npos);
    EXPECT_EQ(feedback_email_placeholder().find("\u2019"), std::string::npos);
}

}  // namespace
}  // namespace orvane::i18n
