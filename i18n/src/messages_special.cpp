// The accessors whose names or logic do not follow the catalogue's rule; the
// generated header declares them from their rows.

#include "lookup.hpp"
#include "orvane/i18n/action_text.hpp"
#include "orvane/i18n/messages.hpp"

namespace orvane::i18n::messages {
namespace {

// Notices about a bookmark slot name slot 10 by its key, "0".
std::string slot_text(std::uint8_t slot) {
    return slot == 10 ? "0" : detail::decimal(slot);
}

}  // namespace

std::string conflict_copy_suffix_for_locale(std::string_view locale) {
    return std::string(detail::text_or_key(locale, "conflict.copy_suffix"));
}

// The side names are Russian accusatives, made to follow context.copy_to_panel.
std::string panel_side_name_left() {
    return detail::text_of("context.panel_left");
}
std::string panel_side_name_right() {
    return detail::text_of("context.panel_right");
}

std::string bookmarks_assign_slots_menu() {
    return detail::text_of("bookmarks.assign_slots");
}

std::string bookmarks_slot_empty(std::uint8_t n) {
    return detail::formatted("bookmarks.slot.empty", {"n"}, {slot_text(n)});
}
std::string bookmarks_slot_taken(std::uint8_t n) {
    return detail::formatted("bookmarks.slot.taken", {"n"}, {slot_text(n)});
}
std::string bookmarks_slot_confirm(std::uint8_t n, std::string_view label) {
    return detail::formatted("bookmarks.slot.confirm", {"n", "label"}, {slot_text(n), label});
}

// Action names, read by the function-key bar, the text preview and the
// transfer dialog.
std::string action_orvane_help() {
    return action_name("action.orvane.help");
}
std::string action_file_list_rename() {
    return action_name("action.file_list.rename");
}
std::string action_file_list_view() {
    return action_name("action.file_list.view");
}
std::string action_file_list_edit() {
    return action_name("action.file_list.edit");
}
std::string action_file_list_copy() {
    return action_name("action.file_list.copy");
}
std::string action_file_list_move() {
    return action_name("action.file_list.move");
}
std::string action_file_list_new_folder() {
    return action_name("action.file_list.new_folder");
}
std::string action_file_list_delete() {
    return action_name("action.file_list.delete");
}
std::string action_text_preview_edit() {
    return action_name("action.text_preview.edit");
}
std::string action_text_preview_save() {
    return action_name("action.text_preview.save");
}
std::string action_text_preview_cancel() {
    return action_name("action.text_preview.cancel");
}
std::string action_transfer_dialog_cancel() {
    return action_name("action.transfer_dialog.cancel");
}
std::string action_transfer_dialog_proceed_in_queue() {
    return action_name("action.transfer_dialog.proceed_in_queue");
}
std::string action_transfer_dialog_toggle_apply_to_all() {
    return action_name("action.transfer_dialog.toggle_apply_to_all");
}
std::string action_transfer_dialog_toggle_preserve_attributes() {
    return action_name("action.transfer_dialog.toggle_preserve_attributes");
}
std::string action_transfer_dialog_proceed_in_background() {
    return action_name("action.transfer_dialog.proceed_in_background");
}

}  // namespace orvane::i18n::messages
