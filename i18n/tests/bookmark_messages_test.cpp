/*
 * Checks the bookmark and keymap messages in English and Russian, mostly on details that are easy
 * to lose in an edit: how slot 10 is written, values that look like placeholders, and the exact
 * ellipsis characters. Each case holds a label, a callable and the two expected texts. Passing a
 * callable rather than a finished string matters, because an accessor reads the current locale
 * when it is called.
 */
#include <gtest/gtest.h>

#include "both_locales.hpp"
#include "orvane/i18n/messages.hpp"

namespace orvane::i18n {
namespace {

using namespace messages;

// The notices pass the slot through `slot_text`, which turns 10 into "0" and leaves 9 as it is;
// the menu entry keeps the number.
TEST(BookmarkMessages, NoticesWriteSlotTenAsZeroAndTheMenuAsTen) {
    expect_in_both({
        {"empty 3", [] { return bookmarks_slot_empty(3); }, "Bookmark slot 3 is empty",
         "Слот закладки 3 пуст"},
        {"empty 10", [] { return bookmarks_slot_empty(10); }, "Bookmark slot 0 is empty",
         "Слот закладки 0 пуст"},
        {"taken 10", [] { return bookmarks_slot_taken(10); }, "Bookmark slot 0 is already assigned",
         "Слот закладки 0 уже занят"},
        {"taken 9", [] { return bookmarks_slot_taken(9); }, "Bookmark slot 9 is already assigned",
         "Слот закладки 9 уже занят"},
        {"confirm 10", [] { return bookmarks_slot_confirm(10, "Home"); },
         "Slot 0 is assigned to «Home». Replace it?", "Слот 0 занят «Home». Заменить?"},
        {"menu 10", [] { return bookmarks_assign_slot(10); }, "Slot 10", "Слот 10"},
        {"menu 1", [] { return bookmarks_assign_slot(1); }, "Slot 1", "Слот 1"},
        {"menu title", bookmarks_assign_slots_menu, "Slot", "Слот"},
    });
}

// The label holds the template's own placeholder names. If inserted values were scanned again,
// "%{n}" inside it would become "2". The empty keymap value shows that an empty string still
// replaces its placeholder, leaving the trailing space.
TEST(BookmarkMessages, FilledValuesAreNotFilledAgain) {
    expect_in_both({
        {"confirm label", [] { return bookmarks_slot_confirm(2, "%{n} and %{label}"); },
         "Slot 2 is assigned to «%{n} and %{label}». Replace it?",
         "Слот 2 занят «%{n} and %{label}». Заменить?"},
        {"group title", [] { return bookmarks_delete_group_title("Work"); }, "Delete \"Work\"?",
         "Удалить «Work»?"},
        {"load failed", [] { return bookmarks_load_failed("bad yaml"); },
         "Bookmarks disabled: bad yaml", "Закладки отключены: bad yaml"},
        {"keymap conflict", [] { return keymap_conflict(""); }, "already used for ",
         "уже используется для "},
        {"keymap conflict", [] { return keymap_conflict("Copy, Move"); },
         "already used for Copy, Move", "уже используется для Copy, Move"},
    });
}

// "..." is three characters and "…" is one, so the texts compare unequal if one is swapped for the
// other.
TEST(BookmarkMessages, EllipsisAndThreeFullStopsAreKeptApart) {
    expect_in_both({
        {"new group row", bookmarks_new_group_row, "New group...", "Новая группа..."},
        {"search", bookmarks_palette_search_placeholder, "Search bookmarks…", "Поиск закладок…"},
        {"keymap edit", keymap_edit, "Edit…", "Редактировать…"},
    });
}

}  // namespace
}  // namespace orvane::i18n
