/*
 * Combines the built-in bindings with the user's keymap file and puts the result into the ui
 * binding table. The built-in rows and the file, with its chords first brought to one spelling, go
 * through core::effective; install_keymap then turns the merged rows into ui bindings and hands
 * them over in one batch. effective_keystroke answers from the same merge, but keeps its own
 * cached copy, which it recomputes when the file on disk changes.
 */
#include "orvane/app/keys/install.hpp"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "orvane/app/keys/default_bindings.hpp"
#include "orvane/core/settings/app_data.hpp"

namespace orvane::app::keys {

std::vector<core::KeymapBinding> builtin_keymap() {
    std::vector<core::KeymapBinding> rows;
    for (const DefaultBinding& entry : default_key_bindings()) {
        core::KeymapBinding row{std::string(entry.context), std::string(entry.action_name()), {}};
        // An unbound action adds no chord but its row is still pushed, so the merge knows that the
        // action exists.
        for (std::string_view keystroke : entry.keystrokes())
            row.chords.emplace_back(keystroke);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Rewrites each chord to its canonical spelling, so that the merge can compare chords as plain
// text. A chord with no canonical form is kept as written. Version, contexts and their order are
// unchanged.
core::KeymapFile canonical_keymap(const core::KeymapFile& file) {
    core::KeymapFile out{file.version, {}};
    for (const core::KeymapContext& context : file.keymap) {
        core::KeymapContext canonical{context.context, {}};
        std::set<std::string> spelt_canonically;
        for (const auto& [chord, action] : context.bindings) {
            const std::string text = ui::canonical_keystroke(chord).value_or(chord);
            const bool as_written = text == chord;
            // Two spellings of a chord can meet on one key. The one already written canonically
            // wins in either order: if A and B both become B, with A bound to x and B to y, the
            // result is y. Without a canonical one, the first met stays.
            auto [it, inserted] = canonical.bindings.emplace(text, action);
            if (inserted) {
                if (as_written) spelt_canonically.insert(text);
            } else if (as_written && !spelt_canonically.contains(text)) {
                it->second = action;
                spelt_canonically.insert(text);
            }
        }
        out.keymap.push_back(std::move(canonical));
    }
    return out;
}

std::vector<core::KeymapBinding> effective_keymap(const core::KeymapFile& file) {
    return core::effective(builtin_keymap(), canonical_keymap(file));
}

namespace {

void append_binding(std::string_view context, std::string_view keystroke, ui::ActionId action,
                    std::vector<ui::KeyBinding>& list) {
    // Bad contexts and chords are dropped quietly, so one faulty line in a user's file does not
    // cost the other bindings.
    if (!ui::is_key_context(context)) return;
    auto parsed = ui::Keystroke::parse(keystroke);
    if (!parsed) return;
    list.push_back(ui::KeyBinding{*parsed, action, std::string(context)});
}

}  // namespace

void make_key_binding(std::string_view context, std::string_view keystroke,
                      std::string_view action_name, std::vector<ui::KeyBinding>& list) {
    if (auto action = ui::build_action(action_name))
        append_binding(context, keystroke, *action, list);
}

void install_keymap(ui::KeyBindingTable& table, keymap::InstalledPairs& last,
                    const core::KeymapFile& file) {
    const auto builtin = builtin_keymap();
    const auto effective = core::effective(builtin, canonical_keymap(file));

    std::vector<keymap::KeyBindingSpec> specs;
    for (const auto& row : effective)
        for (const auto& chord : row.chords)
            specs.push_back({row.context, chord, row.action});

    std::vector<ui::KeyBinding> list;
    for (const auto& spec : specs)
        make_key_binding(spec.context, spec.keystroke, spec.action, list);
    // The pairs returned here are bound to NoAction and follow the real bindings in the same list.
    // last is passed by reference, so any change made to it reaches the caller.
    for (const auto& [context, keystroke] : keymap::apply_keymap(last, builtin, effective, specs))
        append_binding(context, keystroke, ui::ActionId::NoAction, list);
    if (!list.empty()) table.bind_keys(list);
}

void install_key_bindings(ui::KeyBindingTable& table, keymap::InstalledPairs& last) {
    install_keymap(table, last, core::load_keymap());
}

namespace {

// Which keymap.json a cached effective list was computed from: a save replaces the file
// (new inode) and any other write changes its times or size.
struct FileStamp {
    std::string path;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::tuple<time_t, long> modified{};
    std::tuple<time_t, long> changed{};
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp stamp_of(const std::optional<std::filesystem::path>& path) {
    FileStamp stamp;
    if (!path) return stamp;
    stamp.path = path->string();
    struct stat st {};
    // A missing file leaves the stamp with only its path set. Two such stamps are equal, so the
    // cached rows also hold while there is no file.
    if (::stat(stamp.path.c_str(), &st) != 0) return stamp;
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modified = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    stamp.changed = {st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
    return stamp;
}

}  // namespace

std::optional<std::string> effective_keystroke(std::string_view context,
                                               std::string_view action_name) {
    static std::mutex mutex;
    static std::optional<FileStamp> cached_stamp;
    static std::vector<core::KeymapBinding> cached_rows;

    const auto path = core::keymap_path();
    // Taken before the file is read: if the file changes in between, the older stamp is stored and
    // the next call reloads.
    const FileStamp stamp = stamp_of(path);
    std::lock_guard lock(mutex);
    // On the first call the cached stamp is empty, which compares unequal to any stamp, so the
    // rows get loaded.
    if (cached_stamp != stamp) {
        cached_rows = effective_keymap(path ? core::load_keymap(path) : core::KeymapFile{});
        cached_stamp = stamp;
    }
    for (const auto& row : cached_rows) {
        if (row.context != context || row.action != action_name) continue;
        // The first matching row decides, and of several chords only the first is reported.
        if (row.chords.empty()) return std::nullopt;
        return row.chords.front();
    }
    return std::nullopt;
}

}  // namespace orvane::app::keys
