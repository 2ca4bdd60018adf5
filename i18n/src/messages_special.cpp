// The accessors whose names or logic do not follow the catalogue's rule; the
// generated header declares them from their rows.

#include "lookup.hpp"
#include "orvane/i18n/action_text.hpp"
#include "orvane/i18n/messages.hpp"

namespace orvane::i18n::messages {

std::string conflict_copy_suffix_for_locale(std::string_view locale) {
    return std::string(detail::text_or_key(locale, "conflict.copy_suffix"));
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
