/*
 * Runs the inline name field for renaming an entry and creating a directory. A begin method checks
 * that the listing is writable and fills inline_edit; commit_inline_edit or cancel_inline_edit
 * then ends the edit. Creating a directory also puts a placeholder row into entries, which must be
 * taken out again whichever way the edit ends. A refused commit sets a status message and keeps
 * inline_edit, so the name can be corrected and committed again.
 */
#include "orvane/core/panel/panel_state.hpp"
#include "orvane/core/text.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/vfs/mount.hpp"
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::core::panel {

namespace {

// Whether a row other than skip and the parent row has the name, ignoring ASCII case.
bool name_taken(const std::vector<EntryLite>& rows, std::string_view name, std::size_t skip) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i != skip && !rows[i].is_parent && text::eq_ignore_ascii_case(rows[i].name, name))
            return true;
    }
    return false;
}

// Returns the message to show for a name that cannot be used, or nullopt when these checks pass.
// The explicit length of 3 keeps the NUL character in the searched set, where a plain C string
// would end before it.
std::optional<std::string> invalid_name_message(std::string_view name) {
    if (name.empty()) return i18n::messages::edit_empty_name();
    if (name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
        return i18n::messages::edit_invalid_name();
    return std::nullopt;
}

}  // namespace

bool PanelState::edit_failed(std::string message) {
    set_status(std::move(message));
    return false;
}

// Refuses while another edit is open, on a listing that cannot be written, and on the parent row.
// The row index is stored with the old name, so that the commit can leave this row out of the
// duplicate check.
void PanelState::begin_rename() {
    if (inline_edit) return;
    if (!active_tab_is_listing() || !mount->fs_info().capabilities.writable) {
        set_status(i18n::messages::error_read_only());
        return;
    }
    if (cursor >= entries.size() || entries[cursor].is_parent) {
        set_status(i18n::messages::error_nothing_to_rename());
        return;
    }
    status_message.reset();
    selection.clear();
    extending_selection = false;
    anchor = cursor;
    inline_edit = InlineEdit{entries[cursor].name.str(), cursor, InlineEditKind::Rename};
}

void PanelState::begin_create_dir() {
    if (inline_edit) return;
    if (!active_tab_is_listing() || !mount->fs_info().capabilities.writable) {
        set_status(i18n::messages::error_read_only());
        return;
    }
    const std::string base = i18n::messages::edit_new_folder_name();
    std::string name = base;
    // Numbering starts at 2: when the base name and the base name with 2 are both taken, the
    // result ends in 3.
    for (unsigned n = 2; name_taken(entries, name, SIZE_MAX); ++n)
        name = base + " " + std::to_string(n);
    // The placeholder goes first, but below the parent row, which has to stay at index 0 because
    // other methods look for it there.
    const std::size_t row = !entries.empty() && entries.front().is_parent ? 1 : 0;
    std::vector<EntryLite>& rows = entries.edit();
    rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(row),
                EntryLite::make(name, MimeText(), true));
    // The insertion shifts the rows after it, so the cursor and the anchor are set afresh and the
    // selection is emptied.
    cursor = anchor = row;
    status_message.reset();
    selection.clear();
    extending_selection = false;
    inline_edit = InlineEdit{std::move(name), row, InlineEditKind::CreateDir};
    scroll_cursor_into_view();
}

// Does nothing without an open edit. For a rename there is no row to remove, so only the edit and
// the status message are dropped.
void PanelState::cancel_inline_edit() {
    std::optional<InlineEdit> edit = std::exchange(inline_edit, std::nullopt);
    if (!edit) return;
    if (edit->kind == InlineEditKind::CreateDir && edit->row < entries.size()) {
        const std::size_t row = edit->row;
        std::vector<EntryLite>& rows = entries.edit();
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(row));
        selection.remove_and_shift(row);
        // Rows below the removed one move up: with row 1 removed, a cursor on 4 becomes 3. A
        // cursor on the removed row itself stays at that index, now the following entry, or falls
        // back to the last row.
        if (cursor > row) {
            --cursor;
        } else if (cursor == row) {
            cursor = entries.empty() ? 0 : std::min(cursor, entries.size() - 1);
        }
        if (anchor > row) {
            --anchor;
        } else if (anchor == row) {
            // Relies on the cursor having been adjusted above.
            anchor = cursor;
        }
    }
    status_message.reset();
}

// Returns true once the edit is finished, also when a rename leaves the name as it was. White
// space around the typed name is trimmed before the checks.
bool PanelState::commit_inline_edit(std::string typed) {
    if (!inline_edit) return false;
    const std::string name(text::trim_white_space(typed));
    if (auto message = invalid_name_message(name)) return edit_failed(std::move(*message));
    // Copied because inline_edit is reset below while the row is still needed.
    const InlineEdit edit = *inline_edit;

    if (edit.kind == InlineEditKind::CreateDir) {
        // The placeholder's own row is skipped, or keeping the suggested name would count as a
        // duplicate.
        if (name_taken(entries, name, edit.row))
            return edit_failed(i18n::messages::error_already_exists());
        auto target = path.join(name);
        if (!target) return edit_failed(i18n::messages::edit_invalid_name());
        if (auto made = mount->create_dir(*target, false, std::nullopt); !made) {
            // The directory may exist on the mount without being in the loaded rows, so this
            // answer gets the same message as the check above.
            if (made.error().kind() == vfs::FsError::AlreadyExists)
                return edit_failed(i18n::messages::error_already_exists());
            return edit_failed(i18n::messages::error_generic(made.error().to_string()));
        }
        inline_edit.reset();
        // The placeholder is removed before the reload, since a background reload would leave it
        // in the list until the rows arrive.
        if (edit.row < entries.size()) {
            std::vector<EntryLite>& rows = entries.edit();
            rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(edit.row));
        }
    } else {
        // The field was given the name as text: a name that is not UTF-8 comes back in
        // that form when it is left as it was.
        if (name == edit.text || name == vfs_types::utf8_lossy(edit.text)) {
            inline_edit.reset();
            status_message.reset();
            return true;
        }
        // Skipping the edited row lets a rename change only the case, such as `readme` to
        // `README`.
        if (name_taken(entries, name, edit.row))
            return edit_failed(i18n::messages::error_already_exists());
        auto from = path.join(edit.text);
        auto to = path.join(name);
        if (!from || !to) return edit_failed(i18n::messages::edit_invalid_name());
        if (auto renamed = mount->rename(*from, *to); !renamed) {
            if (renamed.error().kind() == vfs::FsError::AlreadyExists)
                return edit_failed(i18n::messages::error_already_exists());
            return edit_failed(i18n::messages::error_generic(renamed.error().to_string()));
        }
        inline_edit.reset();
    }
    // A background reload brings the rows later: the name waits for them, as navigation's
    // does; a reload at once has already placed it, and the search below finds it again.
    pending_focus_name = name;
    reload();
    place_cursor_on_name(name);
    return true;
}

// The comparison is exact and the first match wins. When no row has the name, the cursor is left
// alone.
void PanelState::place_cursor_on_name(std::string_view name) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].name != name) continue;
        cursor = anchor = i;
        scroll_cursor_into_view();
        request_meta_window();
        return;
    }
}

}  // namespace orvane::core::panel
