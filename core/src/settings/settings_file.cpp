/*
 * Reads, writes and updates the settings file. The json_read overloads describe each record by a
 * table of keys, and parse_settings_text runs them over the whole text; rendered does the reverse
 * and must use the same keys. inspect sorts what is on disk into missing, unusable or usable, and
 * that state decides whether a save starts from the stored data and whether the old file is copied
 * aside first. Writers hold one mutex for the whole process from the inspection to the write;
 * plain reads take no lock.
 */
#include "orvane/core/settings/settings_file.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "orvane/core/settings/app_data.hpp"
#include "orvane/core/settings/atomic_file.hpp"
#include "orvane/core/settings/pretty_json.hpp"
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::core {

namespace json = vfs::json;
namespace fs = std::filesystem;

// ---- Enumerations

bool json_read(json::Reader& r, GlyphIconDisplay& out) {
    // The table is built once, on the first call. Its texts must match what to_string gives for
    // the same values, since write_appearance stores those; otherwise a saved value could not be
    // read back.
    static const json::Enum<GlyphIconDisplay> table("GlyphIconDisplay",
                                                    {{"left", GlyphIconDisplay::Left},
                                                     {"overlay", GlyphIconDisplay::Overlay},
                                                     {"never", GlyphIconDisplay::Never}});
    return table.read(r, out);
}

bool json_read(json::Reader& r, DockProgressMode& out) {
    static const json::Enum<DockProgressMode> table(
        "DockProgressMode", {{"never", DockProgressMode::Never},
                             {"always", DockProgressMode::Always},
                             {"queued_only", DockProgressMode::QueuedOnly}});
    return table.read(r, out);
}

// ---- Records. Keys that are always written are required in the array form; the
// others may be left off its end.

bool json_read(json::Reader& r, PanelWidthsFile& out) {
    static const auto table = json::Record<PanelWidthsFile>("PanelWidthsFile")
                                  .required("left", &PanelWidthsFile::left)
                                  .required("right", &PanelWidthsFile::right);
    return table.read(r, out);
}

bool json_read(json::Reader& r, ListColumnsFile& out) {
    static const auto table = json::Record<ListColumnsFile>("ListColumnsFile")
                                  .required("visible", &ListColumnsFile::visible)
                                  .required("widths", &ListColumnsFile::widths);
    return table.read(r, out);
}

bool json_read(json::Reader& r, PluginUserSettings& out) {
    // The minimum of one element covers enabled, which is always written; grants_hash is left out
    // when unset and so may be missing from the end.
    static const auto table = json::Record<PluginUserSettings>("PluginUserSettings")
                                  .required("enabled", &PluginUserSettings::enabled)
                                  .optional("grants_hash", &PluginUserSettings::grants_hash)
                                  .min_elements(1);
    return table.read(r, out);
}

bool json_read(json::Reader& r, PluginsFile& out) {
    // write_plugins always writes both keys, with null for an unset one, hence two elements
    // although both are optional.
    static const auto table = json::Record<PluginsFile>("PluginsFile")
                                  .optional("paths", &PluginsFile::paths)
                                  .optional("settings", &PluginsFile::settings)
                                  .min_elements(2);
    return table.read(r, out);
}

bool json_read(json::Reader& r, PreviewFile& out) {
    static const auto table = json::Record<PreviewFile>("PreviewFile")
                                  .optional("text_max_bytes", &PreviewFile::text_max_bytes)
                                  .min_elements(1);
    return table.read(r, out);
}

bool json_read(json::Reader& r, DockProgressFile& out) {
    // The stored key is delete, while the field needs the trailing underscore because delete is a
    // C++ keyword.
    static const auto table = json::Record<DockProgressFile>("DockProgressFile")
                                  .optional("mode", &DockProgressFile::mode)
                                  .optional("scan", &DockProgressFile::scan)
                                  .optional("copy", &DockProgressFile::copy)
                                  .optional("move", &DockProgressFile::move)
                                  .optional("delete", &DockProgressFile::delete_)
                                  .min_elements(0);
    return table.read(r, out);
}

bool json_read(json::Reader& r, DockFile& out) {
    // Unlike the mode and flags inside it, progress is written even when unset, as null, so the
    // array form needs its one element.
    static const auto table = json::Record<DockFile>("DockFile")
                                  .optional("progress", &DockFile::progress)
                                  .min_elements(1);
    return table.read(r, out);
}

bool json_read(json::Reader& r, GlyphIconFile& out) {
    static const auto table = json::Record<GlyphIconFile>("GlyphIconFile")
                                  .optional("display", &GlyphIconFile::display)
                                  .min_elements(0);
    return table.read(r, out);
}

bool json_read(json::Reader& r, AppearanceFile& out) {
    static const auto table = json::Record<AppearanceFile>("AppearanceFile")
                                  .optional("dock", &AppearanceFile::dock)
                                  .optional("glyph_icon", &AppearanceFile::glyph_icon)
                                  .optional("hide_action_bar", &AppearanceFile::hide_action_bar)
                                  .optional("hide_hotkey_hints", &AppearanceFile::hide_hotkey_hints)
                                  .min_elements(0);
    return table.read(r, out);
}

bool json_read(json::Reader& r, IntegratedTerminalFile& out) {
    using T = IntegratedTerminalFile;
    static const auto table =
        json::Record<T>("IntegratedTerminalFile")
            .optional("terminal_follows_panel", &T::terminal_follows_panel)
            .optional("panel_follows_terminal", &T::panel_follows_terminal)
            .optional("pass_hotkeys_to_terminal", &T::pass_hotkeys_to_terminal)
            .optional("focus_on_run", &T::focus_on_run)
            .min_elements(0);
    return table.read(r, out);
}

namespace {

// The quick-search mode: any JSON value is read (and counts towards the nesting limit);
// only a string is kept.
struct TextIfString {
    std::optional<std::string> text;
};

// Fails only when the value itself cannot be read. A number or an object leaves the text unset, so
// a fast_search of the wrong type does not make the whole document unusable.
bool json_read(json::Reader& r, TextIfString& out) {
    nlohmann::ordered_json value;
    if (!r.read_any(value)) return false;
    if (value.is_string()) out.text = value.get<std::string>();
    return true;
}

struct PanelFileRead {
    TextIfString fast_search;
};

}  // namespace

bool json_read(json::Reader& r, PanelFile& out) {
    static const auto table = json::Record<PanelFileRead>("PanelFile")
                                  .optional("fast_search", &PanelFileRead::fast_search)
                                  .min_elements(0);
    PanelFileRead read;
    if (!table.read(r, read)) return false;
    out.fast_search = std::move(read.fast_search.text);
    return true;
}

bool json_read(json::Reader& r, DebugFile& out) {
    static const auto table = json::Record<DebugFile>("DebugFile")
                                  .optional("show_fps", &DebugFile::show_fps)
                                  .min_elements(0);
    return table.read(r, out);
}

namespace {

// The parts live in the base record; the table takes them as members of the document.
template <class F>
F SettingsFile::*part(F SettingsData::*member) {
    // A pointer to a base member converts implicitly to a pointer to a derived member. Doing it
    // here lets each table entry deduce its field type while all entries belong to SettingsFile.
    return member;
}

}  // namespace

bool json_read(json::Reader& r, SettingsFile& out) {
    using D = SettingsData;
    // The array form needs the first six elements, version to preview, because preview is the last
    // key that rendered always writes. show_hidden_files counts among them although the object
    // form leaves it out when unset. Moving an entry changes its place in the array form, so the
    // minimum has to be checked again after any reordering.
    static const auto table = json::Record<SettingsFile>("SettingsFile")
                                  .required("version", &SettingsFile::version)
                                  .optional("locale", part(&D::locale))
                                  .optional("show_hidden_files", part(&D::show_hidden_files))
                                  .optional("list_columns", part(&D::list_columns))
                                  .optional("plugins", part(&D::plugins))
                                  .optional("preview", part(&D::preview))
                                  .optional("previewers", part(&D::previewers))
                                  .optional("appearance", part(&D::appearance))
                                  .optional("integrated_terminal", part(&D::integrated_terminal))
                                  .optional("panel", part(&D::panel))
                                  .defaulted("accepted_agreements", part(&D::accepted_agreements))
                                  .optional("debug", part(&D::debug))
                                  .min_elements(6);
    return table.read(r, out);
}

// The version number is not compared with kSettingsVersion here; inspect does that, so a
// well-formed document of another version can still be returned.
std::expected<SettingsFile, json::JsonError> parse_settings_text(std::string_view text) {
    // Skipped values are not decoded, so the encoding of the whole text is checked here.
    if (!vfs_types::is_valid_utf8(text)) return std::unexpected(json::JsonError{"invalid UTF-8"});
    return json::read_document<SettingsFile>(text);
}

// ---- Writing

namespace {

// Unset and false stay different: an unset flag writes no key and a load then uses its default,
// while false is written out.
void optional_flag(PrettyJsonWriter& w, std::string_view key, const std::optional<bool>& value) {
    if (!value) return;
    w.key(key);
    w.bool_value(*value);
}

void text_list(PrettyJsonWriter& w, const std::vector<std::string>& texts) {
    w.begin_array();
    for (const auto& text : texts)
        w.string_value(text);
    w.end_array();
}

// A width without a JSON number form would make the document unreadable; it is left out.
void width_map(PrettyJsonWriter& w, const std::map<std::string, float>& widths) {
    w.begin_object();
    for (const auto& [column, width] : widths) {
        if (!std::isfinite(width)) continue;
        w.key(column);
        w.float32_value(width);
    }
    w.end_object();
}

// visible, widths, left and right are written even when empty, because the reading tables require
// them.
void write_list_columns(PrettyJsonWriter& w, const ListColumnsFile& columns) {
    w.begin_object();
    w.key("visible");
    text_list(w, columns.visible);
    w.key("widths");
    w.begin_object();
    w.key("left");
    width_map(w, columns.widths.left);
    w.key("right");
    width_map(w, columns.widths.right);
    w.end_object();
    w.end_object();
}

// An unset list or map becomes null and an empty one becomes an empty array or object, so the two
// states can be told apart after reading.
void write_plugins(PrettyJsonWriter& w, const PluginsFile& plugins) {
    w.begin_object();
    w.key("paths");
    if (plugins.paths)
        text_list(w, *plugins.paths);
    else
        w.null_value();
    w.key("settings");
    if (plugins.settings) {
        w.begin_object();
        for (const auto& [id, entry] : *plugins.settings) {
            w.key(id);
            w.begin_object();
            w.key("enabled");
            w.bool_value(entry.enabled);
            // A plugin without a hash has no grants_hash key at all, not a null.
            if (entry.grants_hash) {
                w.key("grants_hash");
                w.string_value(*entry.grants_hash);
            }
            w.end_object();
        }
        w.end_object();
    } else {
        w.null_value();
    }
    w.end_object();
}

// Only parts that are set get a key. An appearance section with nothing set is still written, as
// an empty object.
void write_appearance(PrettyJsonWriter& w, const AppearanceFile& appearance) {
    w.begin_object();
    if (appearance.dock) {
        w.key("dock");
        w.begin_object();
        w.key("progress");
        // A dock section without progress writes null here, while an unset mode or flag inside
        // progress is left out.
        if (const auto& progress = appearance.dock->progress) {
            w.begin_object();
            if (progress->mode) {
                w.key("mode");
                w.string_value(to_string(*progress->mode));
            }
            optional_flag(w, "scan", progress->scan);
            optional_flag(w, "copy", progress->copy);
            optional_flag(w, "move", progress->move);
            optional_flag(w, "delete", progress->delete_);
            w.end_object();
        } else {
            w.null_value();
        }
        w.end_object();
    }
    if (appearance.glyph_icon) {
        w.key("glyph_icon");
        w.begin_object();
        if (appearance.glyph_icon->display) {
            w.key("display");
            w.string_value(to_string(*appearance.glyph_icon->display));
        }
        w.end_object();
    }
    optional_flag(w, "hide_action_bar", appearance.hide_action_bar);
    optional_flag(w, "hide_hotkey_hints", appearance.hide_hotkey_hints);
    w.end_object();
}

// Builds the document in the key order of the SettingsFile table. locale, list_columns, plugins
// and preview are always present and become null when unset; the other sections are left out. The
// writer itself is returned, so that the caller chooses how to end it: settings_text takes the
// text directly, write_locked goes through finish, which can report an error.
PrettyJsonWriter rendered(const SettingsData& data) {
    PrettyJsonWriter w;
    w.begin_object();
    w.key("version");
    // The version is the constant, not something carried in the data, so each save produces a
    // document of the current version.
    w.unsigned_value(kSettingsVersion);
    w.key("locale");
    if (data.locale)
        w.string_value(*data.locale);
    else
        w.null_value();
    optional_flag(w, "show_hidden_files", data.show_hidden_files);
    w.key("list_columns");
    if (data.list_columns)
        write_list_columns(w, *data.list_columns);
    else
        w.null_value();
    w.key("plugins");
    if (data.plugins)
        write_plugins(w, *data.plugins);
    else
        w.null_value();
    w.key("preview");
    // A preview section without a limit is written as an object holding null, which differs from a
    // null section.
    if (data.preview) {
        w.begin_object();
        w.key("text_max_bytes");
        if (data.preview->text_max_bytes)
            w.unsigned_value(*data.preview->text_max_bytes);
        else
            w.null_value();
        w.end_object();
    } else {
        w.null_value();
    }
    if (data.previewers) {
        w.key("previewers");
        w.begin_object();
        for (const auto& [id, value] : *data.previewers) {
            w.key(id);
            // Previewer values are free-form JSON and are written as they were stored, without a
            // table that knows their keys.
            w.json_value(value);
        }
        w.end_object();
    }
    if (data.appearance) {
        w.key("appearance");
        write_appearance(w, *data.appearance);
    }
    if (const auto& terminal = data.integrated_terminal) {
        w.key("integrated_terminal");
        w.begin_object();
        optional_flag(w, "terminal_follows_panel", terminal->terminal_follows_panel);
        optional_flag(w, "panel_follows_terminal", terminal->panel_follows_terminal);
        optional_flag(w, "pass_hotkeys_to_terminal", terminal->pass_hotkeys_to_terminal);
        optional_flag(w, "focus_on_run", terminal->focus_on_run);
        w.end_object();
    }
    if (data.panel) {
        w.key("panel");
        w.begin_object();
        if (data.panel->fast_search) {
            w.key("fast_search");
            w.string_value(*data.panel->fast_search);
        }
        w.end_object();
    }
    // The list has no unset state, so an empty one is left out; the reading table registers the
    // key as defaulted for that reason.
    if (!data.accepted_agreements.empty()) {
        w.key("accepted_agreements");
        text_list(w, data.accepted_agreements);
    }
    if (data.debug) {
        w.key("debug");
        w.begin_object();
        optional_flag(w, "show_fps", data.debug->show_fps);
        w.end_object();
    }
    w.end_object();
    return w;
}

}  // namespace

std::string settings_text(const SettingsData& data) {
    return rendered(data).take();
}

// ---- The file and the update cycle

namespace {

// A static inside the function exists from the first call on, whatever the order in which other
// globals are set up. The mutex is not recursive and covers this process only.
std::mutex& settings_mutex() {
    static std::mutex m;
    return m;
}

// What is on disk now, as far as a save needs to know.
struct CurrentFile {
    // Missing means there is nothing to lose, Unusable means there is content a save must copy
    // aside first, and Usable means a save can build on it.
    enum State { Missing, Unusable, Usable } state = Missing;
    // Set whenever the text could be parsed, so it may be present while the state is Unusable
    // because of the version.
    std::optional<SettingsFile> document;  // any accepted version
};

// Never fails: each problem with reading or parsing becomes a state. Callers therefore see no
// error, only a missing document.
CurrentFile inspect(const fs::path& path) {
    CurrentFile current;
    auto bytes = read_file_bytes(path);
    if (!bytes) {
        const int e = bytes.error().raw_os_error();
        // Only a path that does not exist counts as Missing. With another error, such as denied
        // access, the file may hold settings, so it is Unusable; back_up then has to read it, and
        // if that fails too the save stops with the file untouched.
        current.state = e == ENOENT || e == ENOTDIR ? CurrentFile::Missing : CurrentFile::Unusable;
        return current;
    }
    auto parsed = parse_settings_text(*bytes);
    if (!parsed) {
        current.state = CurrentFile::Unusable;
        return current;
    }
    // The state is taken from the version before the document is moved away in the next step.
    current.state =
        parsed->version == kSettingsVersion ? CurrentFile::Usable : CurrentFile::Unusable;
    current.document = std::move(*parsed);
    return current;
}

// Takes a copy of the inspection, because update_settings still needs the original state for
// write_locked. Anything but a usable file gives default data, so a save over an unusable file
// starts from nothing and the old content lives on in the backup.
SettingsData data_for_update(CurrentFile current) {
    if (current.state != CurrentFile::Usable) return {};
    // Usable implies that the document is set. The cast moves out just the base record and leaves
    // the version behind, which rendered supplies itself.
    return static_cast<SettingsData&&>(std::move(*current.document));
}

// Copies a file that a save is about to replace but could not use, so that nothing the
// user had stored is lost unseen. An earlier copy is never replaced: the copy goes to the
// first free name of settings.json.bak, settings.json.bak.1, settings.json.bak.2, ...
std::expected<void, IoError> back_up(const fs::path& path) {
    // The bytes are read again because inspect keeps none. They are copied raw, so content that
    // could not be parsed survives exactly.
    auto bytes = read_file_bytes(path);
    if (!bytes) return std::unexpected(bytes.error());
    for (unsigned n = 0;; ++n) {
        fs::path backup = path;
        backup += n == 0 ? std::string(".bak") : ".bak." + std::to_string(n);
        auto written = write_new_file_atomically(backup, *bytes);
        // A taken name is found by trying to create the file, not by looking first. With .bak and
        // .bak.1 present, the attempts for n = 0 and 1 fail and n = 2 writes .bak.2. Any other
        // error ends the search, as a further name would not help.
        if (!written && written.error().kind() == vfs_types::IoErrorKind::AlreadyExists) continue;
        if (!written) return written;
        fmt::print(stderr, "settings: {} could not be used; its content was copied to {}\n",
                   path.string(), backup.string());
        return {};
    }
}

// Must run with the settings mutex held, and the inspection passed in must come from the same
// locked stretch; otherwise the decision to make a backup could rest on an outdated state.
std::expected<void, IoError> write_locked(const fs::path& path, const CurrentFile& before,
                                          const SettingsData& data) {
    // Refused before anything is touched: the file, or its copy aside, stays as it was.
    const auto text = rendered(data).finish();
    if (!text) return std::unexpected(text.error());
    if (auto made = create_parent_directories(path); !made) return made;
    // The backup comes before the write, and its failure cancels the save; in the other order the
    // old content would already be gone. A Missing file needs no copy, and a Usable one is
    // replaced directly.
    if (before.state == CurrentFile::Unusable) {
        if (auto copied = back_up(path); !copied) return copied;
    }
    return write_file_atomically(path, *text);
}

// Shared by both writers for the case that settings_path gives no path. The readers return an
// empty result instead.
IoError no_home_dir() {
    return IoError(vfs_types::IoErrorKind::NotFound, "no home dir");
}

}  // namespace

// The document may have a version other than kSettingsVersion; a caller that needs the current
// layout has to check, as usable_settings does.
std::optional<SettingsFile> read_settings_file() {
    auto path = settings_path();
    if (!path) return std::nullopt;
    return inspect(*path).document;
}

// No lock is held after this returns. A save made between this call and write_settings_file is
// overwritten, so a change to existing settings belongs in update_settings, which covers both
// steps.
SettingsData load_settings_for_update() {
    auto path = settings_path();
    if (!path) return {};
    return data_for_update(inspect(*path));
}

// Replaces the whole document with the given data and merges nothing from disk. The file is
// inspected only to learn whether it needs a backup first.
std::expected<void, IoError> write_settings_file(const SettingsData& data) {
    auto path = settings_path();
    if (!path) return std::unexpected(no_home_dir());
    std::lock_guard lock(settings_mutex());
    return write_locked(*path, inspect(*path), data);
}

std::expected<void, IoError> update_settings(const std::function<void(SettingsData&)>& change) {
    // Taken before the file is inspected, so two saves in a row each see the result of the one
    // before and neither loses a change.
    std::lock_guard lock(settings_mutex());
    auto path = settings_path();
    if (!path) return std::unexpected(no_home_dir());
    CurrentFile before = inspect(*path);
    SettingsData data = data_for_update(before);
    // The function runs once with the mutex held, so it must not call update_settings or
    // write_settings_file itself: locking again on the same thread would deadlock. If it throws,
    // the lock is released and nothing has been written.
    change(data);
    return write_locked(*path, before, data);
}

}  // namespace orvane::core
