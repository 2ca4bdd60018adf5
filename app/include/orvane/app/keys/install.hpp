#pragma once

// Turning the built-in key map and the user's keymap.json into registered key bindings,
// and the keystroke that currently triggers an action.
//
// Keystroke texts of keymap.json are read in their canonical spelling, so a chord stored
// as "alt-cmd-p" replaces or masks the default "cmd-alt-p" (the file is not rewritten).
// UI thread, apart from `effective_keystroke`, which may be called from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/app/keymap/apply.hpp"
#include "orvane/core/settings/keymap_store.hpp"
#include "orvane/ui/binding_table.hpp"

namespace orvane::app::keys {

// ---- Key-map rows

// One row per default-table row, in table order, with its first three default keystrokes.
std::vector<core::KeymapBinding> builtin_keymap();

// The key map with every keystroke that parses written canonically. When two spellings of
// one chord meet in a context, the one already written canonically wins.
core::KeymapFile canonical_keymap(const core::KeymapFile& file);

// The effective rows for a user key map (spelt in any order): `core::effective` over the
// built-in rows and the canonical key map.
std::vector<core::KeymapBinding> effective_keymap(const core::KeymapFile& file);

// ---- Installing

// Appends a binding of the keystroke to the named action in the context; appends nothing
// when the context does not parse, the action is not registered or the keystroke is invalid.
void make_key_binding(std::string_view context, std::string_view keystroke,
                      std::string_view action_name, std::vector<ui::KeyBinding>& list);

// Registers the bindings of the effective key map after all earlier ones, followed by the
// masks `apply_keymap` asks for, so that afterwards exactly the effective bindings act.
void install_keymap(ui::KeyBindingTable& table, keymap::InstalledPairs& last,
                    const core::KeymapFile& file);

// `install_keymap` with the stored keymap.json (an unusable or missing file is empty).
void install_key_bindings(ui::KeyBindingTable& table, keymap::InstalledPairs& last);

// ---- Queries

// The first keystroke of the effective row of the context and action, following
// keymap.json as last saved; none when there is no such row or it has no keystroke.
std::optional<std::string> effective_keystroke(std::string_view context,
                                               std::string_view action_name);

}  // namespace orvane::app::keys
