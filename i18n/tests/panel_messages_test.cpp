/*
 * Checks texts of the file panel, its menus, tabs and preview in both languages through
 * expect_in_both. Accessors without arguments are passed by name, while those with arguments are
 * wrapped in lambdas, so that they run only once the locale for the pass is set. Action names and
 * descriptions are looked up by key instead of through an accessor of their own.
 */
#include <gtest/gtest.h>

#include "both_locales.hpp"
#include "orvane/i18n/action_text.hpp"
#include "orvane/i18n/messages.hpp"

namespace orvane::i18n {
namespace {

using namespace messages;

// The Russian side names are in the accusative because they complete "Копировать на"; in the
// nominative the joined entry would be ungrammatical. The lambdas fetch the side name and the
// entry within one call, so both come from the same locale.
TEST(PanelMessages, SideNamesFitTheCopyToPanelEntry) {
    expect_in_both({
        {"left", panel_side_name_left, "Left", "Левую"},
        {"right", panel_side_name_right, "Right", "Правую"},
        {"copy to left", [] { return context_copy_to_panel(panel_side_name_left()); },
         "Copy to Left", "Копировать на Левую"},
        {"copy to right", [] { return context_copy_to_panel(panel_side_name_right()); },
         "Copy to Right", "Копировать на Правую"},
    });
}

// The swapped call shows that arguments are placed by position and their content is not looked at:
// a time given as the date is printed first. The empty search keeps the space after the colon, and
// "%{msg}" passed as a value comes out unchanged. The quotes around the file name belong to the
// text, straight in English and angled in Russian.
TEST(PanelMessages, FormattedAccessorsFillTheirArgumentsInOrder) {
    expect_in_both({
        {"date_at", [] { return list_date_date_at("3 May", "10:15"); }, "3 May at 10:15",
         "3 May в 10:15"},
        {"date_at swapped", [] { return list_date_date_at("10:15", "3 May"); }, "10:15 at 3 May",
         "10:15 в 3 May"},
        {"today_at", [] { return list_date_today_at("09:00"); }, "Today at 09:00",
         "Сегодня в 09:00"},
        {"yesterday_at", [] { return list_date_yesterday_at("23:59"); }, "Yesterday at 23:59",
         "Вчера в 23:59"},
        {"search empty", [] { return search_prefix(""); }, "Search: ", "Поиск: "},
        {"search", [] { return search_prefix("abc"); }, "Search: abc", "Поиск: abc"},
        {"close title", [] { return tab_close_modified_title("notes.txt"); },
         "Close \"notes.txt\" without saving?", "Закрыть «notes.txt» без сохранения?"},
        {"volume", [] { return volume_connect("sftp"); }, "Connect: sftp", "Подключить: sftp"},
        {"export_to", [] { return preview_export_to("/tmp/p"); }, "Store to /tmp/p...",
         "Сохранение в /tmp/p..."},
        {"export_failed", [] { return preview_export_failed("%{msg}"); },
         "Preview export failed: %{msg}", "Ошибка экспорта для просмотра: %{msg}"},
    });
}

// "Markdown" is a name and stays the same in both languages; EnglishAndRussian texts that agree
// like this are also listed in SeventeenTextsAreTheSameInBothLanguages.
TEST(PanelMessages, PlainTexts) {
    expect_in_both({
        {"new folder", edit_new_folder_name, "New folder", "Новая папка"},
        {"column.name", column_name, "Name", "Имя"},
        {"column.mime", column_mime, "Type", "Тип"},
        {"open_with_other", context_open_with_other, "Other…", "Другое…"},
        {"markdown", preview_viewer_markdown, "Markdown", "Markdown"},
        {"discard", tab_close_discard, "Don't save", "Не сохранять"},
    });
}

// What the desktop's stand-ins do, in the words of this desktop: the file manager's
// properties window, the system preview, entering a .app folder in the panel.
TEST(PanelMessages, TheDesktopsStandInsSayWhatTheyDo) {
    // The menu entry and the action reach their text by different keys and must both say
    // "Properties". action_description may return nothing; the empty string put in its place then
    // fails the comparison instead of stopping the test.
    expect_in_both({
        {"row menu", context_get_info, "Properties", "Свойства"},
        {"action", [] { return action_name("action.file_list.get_info"); }, "Properties",
         "Свойства"},
        {"viewer", preview_viewer_quick_look, "System preview", "Системный просмотр"},
        {"browse content",
         [] { return action_description("action.file_list.browse_bundle").value_or(""); },
         "Enter a .app folder in the panel instead of handing it to the desktop to open.",
         "Войти в папку .app в панели, а не передавать её рабочему столу для открытия."},
        {"no file manager", error_no_file_manager_properties,
         "No file manager to show the properties",
         "Нет файлового менеджера, чтобы показать свойства"},
    });
}

}  // namespace
}  // namespace orvane::i18n
