/*
 * Pins the settings texts in both languages, then sweeps the catalogue for rules that hold across
 * the settings keys. The first tests name single accessors with their English and Russian texts;
 * the last reads the rows directly, so a newly added settings key is checked without being listed
 * here.
 */
#include <gtest/gtest.h>

#include "both_locales.hpp"
#include "orvane/i18n/catalogue.hpp"
#include "orvane/i18n/messages.hpp"

namespace orvane::i18n {
namespace {

using namespace messages;

TEST(SettingsMessages, NamesAndAbbreviationsStayInRussian) {
    // A row gives a label, the accessor itself rather than its result, then the English and the
    // Russian text.
    expect_in_both({
        {"language.en", settings_language_en, "English", "English"},
        {"language.ru", settings_language_ru, "Russian", "Русский"},
        {"vfs", settings_plugins_vfs, "VFS", "VFS"},
        {"ui", settings_plugins_ui, "UI", "UI"},
        {"check_updates", settings_check_updates, "Check for updates", "Проверить обновления"},
        {"empty", settings_plugins_empty, "No plugins registered.",
         "Нет зарегистрированных плагинов."},
    });
}

// Progress shows where this desktop has it: on the launcher entry and the window icon.
TEST(SettingsMessages, TheProgressSettingNamesTheLauncherAndTheWindowIcon) {
    expect_in_both({
        {"dock", settings_appearance_dock, "Launcher and window icon",
         "Панель запуска и значок окна"},
        {"dock.progress", settings_appearance_dock_progress,
         "Show progress on the launcher entry and the window icon",
         "Показывать прогресс на значке в панели запуска и на значке окна"},
    });
}

TEST(SettingsMessages, OnlyTheEmptyPluginListEndsInAFullStop) {
    for (const auto& row : catalogue_rows()) {
        if (!row.key.starts_with("settings")) continue;
        // Compared both ways: this key must end in a full stop, and the other settings keys must
        // not.
        const bool expected = row.key == "settings.plugins.empty";
        EXPECT_EQ(row.en.ends_with('.'), expected) << row.key << ": " << row.en;
        EXPECT_EQ(row.ru.ends_with('.'), expected) << row.key << ": " << row.ru;
        // Settings texts are fixed strings, so neither a digit nor an opening placeholder may
        // appear in either language.
        for (const auto text : {row.en, row.ru}) {
            EXPECT_EQ(text.find_first_of("0123456789"), std::string_view::npos) << row.key;
            EXPECT_EQ(text.find("%{"), std::string_view::npos) << row.key;
        }
    }
}

}  // namespace
}  // namespace orvane::i18n
