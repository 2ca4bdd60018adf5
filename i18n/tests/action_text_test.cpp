/*
 * Checks the action texts by label key, then the hand-written accessors against those same
 * lookups. Expected texts are literals from the catalogue, so rewording a row means changing them
 * here too. Checks outside a `LocaleScope` expect English, which is the initial value of the
 * current locale.
 */
#include "orvane/i18n/action_text.hpp"

#include <gtest/gtest.h>

#include "locale_scope.hpp"
#include "orvane/i18n/messages.hpp"

namespace orvane::i18n {
namespace {

TEST(ActionText, NamesAndDescriptionsByLabelKey) {
    EXPECT_EQ(action_name("action.file_list.copy"), "Copy");
    EXPECT_EQ(action_description("action.file_list.copy"),
              "Copy selected items to the clipboard buffer.");
    // The plain name leaves the placeholder unfilled; only `action_name_n` replaces it.
    EXPECT_EQ(action_name("action.file_list.assign_bookmark_slot"), "Assign bookmark %{n}");
    EXPECT_EQ(action_name_n("action.file_list.assign_bookmark_slot", 4), "Assign bookmark 4");
    EXPECT_EQ(action_name_n("action.file_list.jump_bookmark_slot", 3), "Bookmark 3");
    EXPECT_EQ(action_description("action.file_list.assign_bookmark_slot"), std::nullopt);
    EXPECT_EQ(action_description("action.file_list.jump_bookmark_slot"), std::nullopt);
    // An unknown label shows up as the built key, including the ".name" suffix. The numbered form
    // gives the same result, since the key has no placeholder to fill, while the description turns
    // the miss into none.
    EXPECT_EQ(action_name("action.file_list.no_such"), "action.file_list.no_such.name");
    EXPECT_EQ(action_name_n("action.file_list.no_such", 2), "action.file_list.no_such.name");
    EXPECT_EQ(action_description("action.file_list.no_such"), std::nullopt);
}

TEST(ActionText, FollowTheCurrentLocale) {
    LocaleScope ru(Locale::Ru);
    EXPECT_EQ(action_name("action.file_list.copy"), "Копировать");
    // Slot 10 is written "10" here because `action_name_n` formats the number directly, unlike the
    // bookmark notices, which write "0".
    EXPECT_EQ(action_name_n("action.file_list.assign_bookmark_slot", 10), "Назначить закладку 10");
    EXPECT_EQ(action_name_n("action.file_list.jump_bookmark_slot", 1), "Закладка 1");
    EXPECT_EQ(action_description("action.file_list.jump_bookmark_slot"), std::nullopt);
    EXPECT_EQ(action_description("action.panel.new_tab"),
              "Открыть новую вкладку в активной файловой панели.");
}

// The three labels share one visible name, so the name alone could not show a mix-up between keys;
// the differing descriptions can. Requiring each description to exist first matters, because a
// missing one would also differ from a present one.
TEST(ActionText, EachCancelIsReadUnderItsOwnKey) {
    for (const char* label :
         {"action.orvane.cancel", "action.text_preview.cancel", "action.transfer_dialog.cancel"}) {
        EXPECT_EQ(action_name(label), "Cancel") << label;
        EXPECT_NE(action_description(label), std::nullopt) << label;
    }
    EXPECT_NE(action_description("action.orvane.cancel"),
              action_description("action.text_preview.cancel"));
}

TEST(ActionAccessors, ReturnTheNameOfTheirAction) {
    using namespace messages;
    // Plain function pointers suffice because these accessors take no arguments. A new action
    // accessor needs its own row here to be covered.
    const struct {
        std::string (*accessor)();
        const char* label;
    } cases[] = {
        {action_orvane_help, "action.orvane.help"},
        {action_file_list_rename, "action.file_list.rename"},
        {action_file_list_view, "action.file_list.view"},
        {action_file_list_edit, "action.file_list.edit"},
        {action_file_list_copy, "action.file_list.copy"},
        {action_file_list_move, "action.file_list.move"},
        {action_file_list_new_folder, "action.file_list.new_folder"},
        {action_file_list_delete, "action.file_list.delete"},
        {action_text_preview_edit, "action.text_preview.edit"},
        {action_text_preview_save, "action.text_preview.save"},
        {action_text_preview_cancel, "action.text_preview.cancel"},
        {action_transfer_dialog_cancel, "action.transfer_dialog.cancel"},
        {action_transfer_dialog_proceed_in_queue, "action.transfer_dialog.proceed_in_queue"},
        {action_transfer_dialog_toggle_apply_to_all, "action.transfer_dialog.toggle_apply_to_all"},
        {action_transfer_dialog_toggle_preserve_attributes,
         "action.transfer_dialog.toggle_preserve_attributes"},
        {action_transfer_dialog_proceed_in_background,
         "action.transfer_dialog.proceed_in_background"},
    };
    for (const auto locale : {Locale::En, Locale::Ru}) {
        LocaleScope scope(locale);
        for (const auto& c : cases) {
            // Both sides go through `action_name`, so this checks which label an accessor uses,
            // not the wording. A label absent from the catalogue would give the same key on both
            // sides; the literal checks after the loop pin real texts.
            EXPECT_EQ(c.accessor(), action_name(c.label)) << locale << " " << c.label;
        }
    }
    // The last pass ran in Russian, so this English text also relies on the scope having put the
    // earlier locale back.
    EXPECT_EQ(action_file_list_copy(), "Copy");
    EXPECT_EQ(action_transfer_dialog_proceed_in_queue(), "Background");
    LocaleScope ru(Locale::Ru);
    EXPECT_EQ(action_file_list_copy(), "Копировать");
}

}  // namespace
}  // namespace orvane::i18n
