/*
 * Reads key bindings from JSON text, writes them back, and converts between full binding rows and
 * the smaller set of differences from a default table. Incoming text passes a UTF-8 check, a
 * table-driven read, a version check and normalize_keymap; writing normalises too, so saved files
 * have contexts and chords in map order without empty names. effective lays stored bindings over
 * the default rows, and delta goes the other way, from edited rows to what has to be stored. A
 * chord stored without an action is unbound.
 */
#include "orvane/core/settings/keymap_store.hpp"

#include <algorithm>
#include <ostream>
#include <set>
#include <utility>

#include "orvane/core/settings/app_data.hpp"
#include "orvane/core/settings/atomic_file.hpp"
#include "orvane/core/settings/pretty_json.hpp"
#include "orvane/vfs/json_strict.hpp"
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::core {

namespace json = vfs::json;

namespace {

// A row counts with at most this many chords.
constexpr std::size_t kMaxChords = 3;

using ContextChord = std::pair<std::string, std::string>;
using Bindings = std::map<std::string, std::optional<std::string>>;

// Walking the map yields the contexts in byte order, each name once. The name is a const map key
// and is copied, while the bindings are moved out.
KeymapFile from_map(std::map<std::string, Bindings> contexts) {
    KeymapFile out;
    for (auto& [name, bindings] : contexts)
        out.keymap.push_back(KeymapContext{name, std::move(bindings)});
    return out;
}

// The non-empty chords among the row's first three.
std::vector<std::string> counted_chords(const KeymapBinding& row) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < row.chords.size() && i < kMaxChords; ++i)
        if (!row.chords[i].empty()) out.push_back(row.chords[i]);
    return out;
}

}  // namespace

// ---- Reading

bool json_read(json::Reader& r, KeymapContext& out) {
    static const auto table = json::Record<KeymapContext>("KeymapContext")
                                  .required("context", &KeymapContext::context)
                                  .required("bindings", &KeymapContext::bindings);
    return table.read(r, out);
}

bool json_read(json::Reader& r, KeymapFile& out) {
    static const auto table = json::Record<KeymapFile>("KeymapFile")
                                  .required("version", &KeymapFile::version)
                                  .defaulted("keymap", &KeymapFile::keymap)
                                  .min_elements(1);
    return table.read(r, out);
}

// Entries with the same context are merged, and for a repeated chord the later entry wins. An
// empty action is stored as no action, so "ctrl-k" bound to "" comes out the same as "ctrl-k"
// bound to null.
KeymapFile normalize_keymap(const KeymapFile& file) {
    std::map<std::string, Bindings> contexts;
    for (const auto& entry : file.keymap) {
        if (entry.context.empty()) continue;
        Bindings& bindings = contexts[entry.context];
        for (const auto& [chord, action] : entry.bindings) {
            if (chord.empty()) continue;
            bindings.insert_or_assign(chord, action && !action->empty() ? action : std::nullopt);
        }
    }
    return from_map(std::move(contexts));
}

// Nothing partial is returned: bad UTF-8, a failed read and a version other than kKeymapVersion
// all give nullopt.
std::optional<KeymapFile> parse_keymap(std::string_view text) {
    if (!vfs_types::is_valid_utf8(text)) return std::nullopt;
    auto file = json::read_document<KeymapFile>(text);
    if (!file || file->version != kKeymapVersion) return std::nullopt;
    return normalize_keymap(*file);
}

// Absent text and text that does not parse both give a default KeymapFile, so the caller cannot
// tell the two cases apart.
KeymapFile load_keymap(const std::optional<std::filesystem::path>& override_path) {
    auto text = read_store_text(keymap_path(override_path));
    if (!text) return {};
    return parse_keymap(*text).value_or(KeymapFile{});
}

// ---- Writing

namespace {

// Returns the writer, not its text, so that each caller can choose how to treat a recorded UTF-8
// error. The version written is kKeymapVersion, whatever file.version holds.
PrettyJsonWriter rendered(const KeymapFile& file) {
    const KeymapFile normalized = normalize_keymap(file);
    PrettyJsonWriter w;
    w.begin_object();
    w.key("version");
    w.unsigned_value(kKeymapVersion);
    w.key("keymap");
    w.begin_array();
    for (const auto& entry : normalized.keymap) {
        w.begin_object();
        w.key("context");
        w.string_value(entry.context);
        w.key("bindings");
        w.begin_object();
        for (const auto& [chord, action] : entry.bindings) {
            w.key(chord);
            if (action)
                w.string_value(*action);
            else
                w.null_value();
        }
        w.end_object();
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return w;
}

}  // namespace

std::string keymap_text(const KeymapFile& file) {
    return rendered(file).take();
}

std::ostream& operator<<(std::ostream& os, const KeymapFile& file) {
    return os << keymap_text(file);
}

std::expected<void, vfs_types::IoError> save_keymap(
    const KeymapFile& file, const std::optional<std::filesystem::path>& override_path) {
    const auto path = keymap_path(override_path);
    // Without a path the save reports success and writes nothing.
    if (!path) return {};
    // finish() comes before the write, so a name or action that is not UTF-8 stops the save while
    // the stored file is still untouched.
    auto text = rendered(file).finish();
    if (!text) return std::unexpected(std::move(text.error()));
    return write_store_file(path, *text);
}

// ---- Key maps in use

KeymapFile delta(std::span<const KeymapBinding> defaults, std::span<const KeymapBinding> edited) {
    // Chords are collected from all edited rows, so that a default chord taken over by another
    // action is not stored as unbound. With defaults copy=c, paste=v and edits copy=x, paste=c,
    // the result is c=paste, v=null, x=copy: c gets no null because paste now uses it.
    std::set<ContextChord> in_use;
    for (const auto& row : edited)
        for (auto& chord : counted_chords(row))
            in_use.emplace(row.context, std::move(chord));

    std::map<std::string, Bindings> out;
    for (const auto& base : defaults) {
        auto match = std::find_if(edited.begin(), edited.end(), [&](const KeymapBinding& row) {
            return row.context == base.context && row.action == base.action;
        });
        // A default row with no edited counterpart stores nothing, not even unbound chords. Edited
        // rows without a default are not stored either, though their chords count as in use.
        if (match == edited.end()) continue;
        // An empty default chord is no binding, so there is nothing to unbind.
        std::set<std::string> base_chords;
        for (const auto& chord : base.chords)
            if (!chord.empty()) base_chords.insert(chord);
        const auto counted = counted_chords(*match);
        const std::set<std::string> now(counted.begin(), counted.end());

        for (const auto& chord : base_chords)
            if (!in_use.contains({base.context, chord})) out[base.context][chord] = std::nullopt;
        for (const auto& chord : now)
            if (!base_chords.contains(chord)) out[base.context][chord] = base.action;
    }
    return from_map(std::move(out));
}

std::vector<KeymapBinding> effective(std::span<const KeymapBinding> defaults,
                                     const KeymapFile& file) {
    // Keyed by context, then chord, which serves both the lookup of one default chord and the scan
    // over a whole context below.
    std::map<ContextChord, std::optional<std::string>> stored;
    for (const auto& entry : file.keymap)
        for (const auto& [chord, action] : entry.bindings)
            stored.insert_or_assign({entry.context, chord}, action);
    // Known actions are gathered over all contexts. The views point into the strings of defaults,
    // which outlive this set.
    std::set<std::string_view> default_actions;
    for (const auto& row : defaults)
        default_actions.insert(row.action);

    std::vector<KeymapBinding> out;
    for (const auto& base : defaults) {
        std::vector<std::string> chords;
        auto add = [&chords](const std::string& chord) {
            if (!chord.empty() && std::find(chords.begin(), chords.end(), chord) == chords.end())
                chords.push_back(chord);
        };
        for (const auto& chord : base.chords) {
            auto it = stored.find({base.context, chord});
            if (it != stored.end()) {
                const auto& action = it->second;
                if (!action) continue;
                // Moved to another known action; an unknown action leaves the chord here.
                if (*action != base.action && default_actions.contains(*action)) continue;
            }
            add(chord);
        }
        // Chords stored for this action, in byte order (the map's order within the context).
        for (auto it = stored.lower_bound({base.context, std::string()});
             it != stored.end() && it->first.first == base.context; ++it) {
            // The scan starts at the empty chord, which sorts before any other, so it covers the
            // whole context. An unbound chord has no action and never equals base.action.
            if (it->second == base.action) add(it->first.second);
        }
        // Default chords were added first, so surplus stored chords are the ones cut: defaults a,
        // b with stored c, d leave a, b, c.
        if (chords.size() > kMaxChords) chords.resize(kMaxChords);
        out.push_back(KeymapBinding{base.context, base.action, std::move(chords)});
    }
    return out;
}

// Reports, for each wanted chord, the other actions that hold it in the same context. The row's
// own action is skipped, so keeping a chord where it is does not conflict with itself, and chords
// nobody else holds are left out.
std::vector<KeyConflict> chord_conflicts(std::span<const KeymapBinding> rows,
                                         std::string_view context, std::string_view action,
                                         std::span<const std::string> chords) {
    std::vector<KeyConflict> out;
    for (const auto& chord : chords) {
        if (chord.empty()) continue;
        KeyConflict conflict{chord, {}};
        for (const auto& row : rows) {
            if (row.context != context || row.action == action) continue;
            if (std::find(row.chords.begin(), row.chords.end(), chord) != row.chords.end())
                conflict.actions.push_back(row.action);
        }
        if (!conflict.actions.empty()) out.push_back(std::move(conflict));
    }
    return out;
}

}  // namespace orvane::core
