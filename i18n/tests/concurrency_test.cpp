/*
 * Four reader threads build a handful of texts over and over while another thread flips the
 * current locale. A result that equals neither the English nor the Russian text is counted in an
 * atomic. The count is judged on the main thread once the others have been joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "orvane/i18n/action_text.hpp"
#include "orvane/i18n/locale.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/i18n/plural.hpp"

namespace orvane::i18n {
namespace {

// Readers race the first build of the catalogue and a thread that keeps
// switching the language; every text must come out wholly in one language.
TEST(Concurrency, TextsStayInOneLanguageWhileTheLocaleChanges) {
    // The last entry names its language in the call, so it must stay English whichever locale is
    // current.
    const struct {
        std::string (*make)();
        std::string_view en;
        std::string_view ru;
    } texts[] = {
        {[] { return status_bar(5, 2); }, "5 items · 2 selected", "5 элементов · 2 выделено"},
        {[] { return messages::transfer_copy_to("/d"); }, "Copying to /d", "Копирование в /d"},
        {[] { return messages::conflict_copy_suffix_numbered(3); }, " copy 3", " копия 3"},
        {[] { return action_name_n("action.file_list.jump_bookmark_slot", 2); }, "Bookmark 2",
         "Закладка 2"},
        {[] { return messages::conflict_copy_suffix_for_locale("en"); }, " copy", " copy"},
    };
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0};
    std::thread switcher([&] {
        for (int i = 0; !stop.load(); ++i)
            set_locale(i % 2 ? Locale::Ru : Locale::En);
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                for (const auto& text : texts) {
                    const std::string got = text.make();
                    if (got != text.en && got != text.ru) ++mixed;
                }
            }
        });
    }
    for (auto& reader : readers)
        reader.join();
    // Set only after the readers are done, so the switching covers their whole run; without it the
    // switcher would never leave its loop and join would hang.
    stop = true;
    switcher.join();
    set_locale(Locale::En);
    EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
}  // namespace orvane::i18n
