// Checks over the rows of the catalogue data file.

#include "orvane/i18n/catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "catalogue_source.hpp"
#include "orvane/i18n/translate.hpp"

namespace orvane::i18n {
namespace {

// Action keys keep two segments and other keys one: "action.panel.x.name" gives "action.panel",
// "transfer.files.one" gives "transfer". The second search starts at 7, the length of "action.",
// to step over the first dot. A key without a dot, such as settings_check_updates, comes back
// whole, because find returns npos and substr cuts the count to the length.
std::string family_of(std::string_view key) {
    const auto first = key.find('.');
    if (key.starts_with("action.")) return std::string(key.substr(0, key.find('.', 7)));
    return std::string(key.substr(0, first));
}

// "transfer.copy_to" becomes "transfer_copy_to". Dots and underscores end up alike, so two
// different keys could give one name; EveryKeyReadByItsNameHasOneAccessor checks that no accessor
// is used twice.
std::string rule_accessor(std::string_view key) {
    std::string name(key);
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

// Sorted because word order differs between the languages: the same names may stand in another
// order in the Russian text and still match.
std::vector<std::string> sorted_placeholders(std::string_view text) {
    auto names = generator::placeholder_names(text);
    std::sort(names.begin(), names.end());
    return names;
}

// Looks each row up again through translate_in, so the data rows and the tables that lookups use
// are held against each other in both languages.
TEST(Catalogue, BothTablesHoldEveryRowOnce) {
    std::set<std::string_view> keys;
    for (const auto& row : catalogue_rows()) {
        // insert reports false in second when the key is already in the set, which names the
        // repeated key in the failure.
        EXPECT_TRUE(keys.insert(row.key).second) << "duplicate key " << row.key;
        EXPECT_FALSE(row.en.empty()) << row.key;
        EXPECT_FALSE(row.ru.empty()) << row.key;
        // translate_in gives an optional, and an empty optional never equals a string, so a key
        // absent from the table fails here instead of being dereferenced.
        EXPECT_EQ(translate_in("en", row.key), std::string(row.en)) << row.key;
        EXPECT_EQ(translate_in("ru", row.key), std::string(row.ru)) << row.key;
    }
}

TEST(Catalogue, EnglishAndRussianHoldTheSamePlaceholders) {
    for (const auto& row : catalogue_rows()) {
        EXPECT_EQ(sorted_placeholders(row.en), sorted_placeholders(row.ru))
            << row.key << ": \"" << row.en << "\" / \"" << row.ru << '"';
    }
}

// Finds plural rows by their last segment alone, so a new key that happens to end in .one, .few,
// .many or .other shows up as an unexpected base. A new plural text needs an entry here and in
// is_plural_key.
TEST(Catalogue, PluralKeysAreTheSixBasesWithAllCategories) {
    std::map<std::string, std::set<std::string>> bases;
    for (const auto& row : catalogue_rows()) {
        // "transfer.files.one" splits into the base "transfer.files" and the category "one". For a
        // key without a dot rfind gives npos, and npos + 1 wraps to 0, so last is the whole key
        // and matches no category.
        const auto dot = row.key.rfind('.');
        const auto last = row.key.substr(dot + 1);
        if (last == "one" || last == "few" || last == "many" || last == "other") {
            bases[std::string(row.key.substr(0, dot))].insert(std::string(last));
            EXPECT_TRUE(row.accessor.empty()) << row.key << " is read through its base";
        }
    }
    // A row carries both languages, so a form that Russian grammar needs, such as few, must have
    // an English text too.
    const std::set<std::string> all{"few", "many", "one", "other"};
    const std::map<std::string, std::set<std::string>> expected{{"preview.markdown_rows_left_out", all},
                                                                {"status.items", all},
                                                                {"status.selected", all},
                                                                {"transfer.delete_items", all},
                                                                {"transfer.files", all},
                                                                {"transfer.skipped_special", all}};
    EXPECT_EQ(bases, expected);
}

// Counts names and descriptions per action scope. A description needs a name beside it, but a name
// may stand alone: file_list holds 38 names and 36 descriptions.
TEST(Catalogue, ActionScopesHoldTheirNamesAndDescriptions) {
    std::map<std::string, std::pair<int, int>> scopes;  // names, descriptions
    for (const auto& row : catalogue_rows()) {
        if (!row.key.starts_with("action.")) continue;
        // operator[] starts a new scope at {0, 0}, so the first row of a scope needs no special
        // case.
        auto& counts = scopes[family_of(row.key)];
        if (row.key.ends_with(".name")) {
            ++counts.first;
        } else if (row.key.ends_with(".description")) {
            ++counts.second;
            // 12 is the length of ".description"; what is left is the label that the matching
            // .name key is built from.
            const auto label = row.key.substr(0, row.key.size() - 12);
            EXPECT_TRUE(translate_in("en", std::string(label) + ".name")) << row.key;
        } else {
            ADD_FAILURE() << "action key without .name or .description: " << row.key;
        }
    }
    // The names add up to 76 and the descriptions to 74, together the 150 action rows that
    // HoldsEveryFamilyWithItsCount expects. Adding an action means changing both tests.
    const std::map<std::string, std::pair<int, int>> expected{{"action.file_list", {38, 36}},
                                                              {"action.orvane", {13, 13}},
                                                              {"action.panel", {2, 2}},
                                                              {"action.preview", {1, 1}},
                                                              {"action.terminal", {4, 4}},
                                                              {"action.text_preview", {5, 5}},
                                                              {"action.transfer_dialog", {13, 13}}};
    EXPECT_EQ(scopes, expected);
}

// The same four families form the "transfer" group in HoldsEveryFamilyWithItsCount, so the two
// totals of 62 must change together. Plural forms count as separate rows.
TEST(Catalogue, TransferFamiliesHoldSixtyTwoKeys) {
    int count = 0;
    for (const auto& row : catalogue_rows()) {
        const auto family = family_of(row.key);
        count +=
            family == "transfer" || family == "tasks" || family == "conflict" || family == "delete";
    }
    EXPECT_EQ(count, 62);
}

// Checks the spelling of accessors that exist and passes over rows without one; which rows must
// have one is settled in EveryKeyReadByItsNameHasOneAccessor.
TEST(Catalogue, AccessorNamesFollowTheRule) {
    // Keys whose accessor is named otherwise: the action names are named
    // after their label key, the panel sides and the slot menu after their use.
    const std::map<std::string_view, std::string_view> exceptions{
        {"context.panel_left", "panel_side_name_left"},
        {"context.panel_right", "panel_side_name_right"},
        {"bookmarks.assign_slots", "bookmarks_assign_slots_menu"}};
    // Must end up equal to the number of entries in named_actions further down, which is 16.
    int action_accessors = 0;
    for (const auto& row : catalogue_rows()) {
        if (row.accessor.empty()) continue;
        if (row.key.starts_with("action.")) {
            ++action_accessors;
            EXPECT_TRUE(row.key.ends_with(".name")) << row.key;
            // Takes off the 5 characters of ".name" first, so "action.file_list.copy.name" must
            // have the accessor action_file_list_copy.
            EXPECT_EQ(row.accessor, rule_accessor(row.key.substr(0, row.key.size() - 5)))
                << row.key;
        } else if (const auto it = exceptions.find(row.key); it != exceptions.end()) {
            EXPECT_EQ(row.accessor, it->second) << row.key;
        } else {
            EXPECT_EQ(row.accessor, rule_accessor(row.key)) << row.key;
        }
    }
    EXPECT_EQ(action_accessors, 16);
}

// The keys that are in both tables but that nothing reads.
const std::set<std::string_view> kUnread{
    "bookmarks.clear_slot",
    "bookmarks.window.title",
    "context.properties",
    "context.refresh",
    "eula_gate.document_title",
    "feedback.attachment_limit",
    "hidden_files.tooltip",
    "settings.plugins.details",
    "settings.plugins.id",
    "settings.plugins.no_permissions",
    "settings.plugins.not_available",
    "settings.plugins.origin.wasm",
    "settings.plugins.version",
    "settings.tooltip",
    "terminal.open",
    "transfer.conflict.rename_all",
    "transfer.conflict.replace_all",
    "transfer.conflict.skip_all",
    "transfer.duration_h_min",
    "transfer.duration_min_sec",
    "transfer.duration_sec",
    "transfer.files_progress",
    "transfer.preserve_timestamps",
    "transfer.progress_with_bytes",
    "transfer.remaining",
    "transfer.run_in_background",
    "update_dialog.title",
    "volume.connect_group",
    "volume.connect_suffix",
    "volume.documents",
    "volume.downloads",
    "volume.home",
};

// The dot at the end of each prefix matters: "transfer.files." takes in "transfer.files.one" but
// not the ordinary key "transfer.files_progress". The list must name the same six bases as
// PluralKeysAreTheSixBasesWithAllCategories.
bool is_plural_key(std::string_view key) {
    for (const char* base :
         {"status.items.", "status.selected.", "transfer.files.", "transfer.delete_items.",
          "transfer.skipped_special.", "preview.markdown_rows_left_out."}) {
        if (key.starts_with(base)) return true;
    }
    return false;
}

// Sorts each row into a group by its family and compares the group sizes. A key with a new first
// segment fails by name until group_of lists it.
TEST(WholeCatalogue, HoldsEveryFamilyWithItsCount) {
    const std::map<std::string, std::string> group_of{
        {"settings", "settings"},   {"settings_check_updates", "settings"},
        {"transfer", "transfer"},   {"tasks", "transfer"},
        {"conflict", "transfer"},   {"delete", "transfer"},
        {"column", "panel"},        {"status", "panel"},
        {"list", "panel"},          {"search", "panel"},
        {"hidden_files", "panel"},  {"tab", "panel"},
        {"edit", "panel"},          {"volume", "panel"},
        {"context", "panel"},       {"preview", "panel"},
        {"bookmarks", "bookmarks"}, {"keymap", "bookmarks"},
        {"feedback", "feedback"},   {"update_dialog", "feedback"},
        {"eula_gate", "feedback"},  {"error", "error"},
        {"connect", "error"},       {"terminal", "error"}};
    std::map<std::string, int> counts;
    for (const auto& row : catalogue_rows()) {
        const auto family = family_of(row.key);
        // family_of returns action families with their scope, such as "action.panel", so they are
        // told by prefix and need no entries in group_of.
        if (family.starts_with("action.")) {
            ++counts["action"];
        } else if (const auto it = group_of.find(family); it != group_of.end()) {
            ++counts[it->second];
        } else {
            ADD_FAILURE() << "key of no family: " << row.key;
        }
    }
    // The groups add up to 449, the size checked below: 150 + 75 + 62 + 69 + 36 + 35 + 22. A row
    // added or removed changes one group and the total.
    const std::map<std::string, int> expected{{"action", 150}, {"settings", 75},  {"transfer", 62},
                                              {"panel", 69},   {"bookmarks", 36}, {"feedback", 35},
                                              {"error", 22}};
    EXPECT_EQ(counts, expected);
    EXPECT_EQ(catalogue_rows().size(), 449u);
}

// Allows only a to z and the underscore inside a segment, so digits, hyphens and capitals in a key
// fail.
TEST(WholeCatalogue, KeysAreDottedLowerCaseSegments) {
    for (const auto& row : catalogue_rows()) {
        std::vector<std::string_view> segments;
        std::string_view rest = row.key;
        // Has no end condition because the last segment must be stored before leaving: the break
        // comes after the push. Two dots in a row, or one at either end, therefore leave an empty
        // segment, which the shape check refuses.
        for (auto dot = rest.find('.');; dot = rest.find('.')) {
            segments.push_back(rest.substr(0, dot));
            if (dot == std::string_view::npos) break;
            rest.remove_prefix(dot + 1);
        }
        const bool shaped = std::all_of(segments.begin(), segments.end(), [](auto s) {
            return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || c == '_';
            });
        });
        EXPECT_TRUE(shaped) << row.key;
        // The one key allowed to have no dot; the others must have two to five segments.
        if (row.key == "settings_check_updates") {
            EXPECT_EQ(segments.size(), 1u);
        } else {
            EXPECT_GE(segments.size(), 2u) << row.key;
            EXPECT_LE(segments.size(), 5u) << row.key;
        }
    }
}

// Guards against a Russian text left in English by mistake: such a row would appear in this list.
// A text that is rightly the same in both languages has to be added by hand.
TEST(WholeCatalogue, SeventeenTextsAreTheSameInBothLanguages) {
    std::vector<std::string_view> same;
    for (const auto& row : catalogue_rows()) {
        if (row.en == row.ru) same.push_back(row.key);
    }
    // Compared as a vector, so the entries must stand in the order of the catalogue rows; moving a
    // row can fail the test although no text changed.
    const std::vector<std::string_view> expected{"settings.language.en",
                                                 "settings.plugins.origin.wasm",
                                                 "settings.plugins.id",
                                                 "settings.plugins.vfs",
                                                 "settings.plugins.ui",
                                                 "transfer.percent",
                                                 "transfer.bytes_progress",
                                                 "transfer.summary_with_bytes",
                                                 "transfer.remaining_eta",
                                                 "transfer.metric_unknown",
                                                 "transfer.files_progress",
                                                 "transfer.progress_with_bytes",
                                                 "status.bar",
                                                 "preview.viewer_markdown",
                                                 "eula_gate.product_name",
                                                 "connect.dialog.uri",
                                                 "connect.ok"};
    EXPECT_EQ(same, expected);
}

// The program runs on a Linux desktop: no text offers a thing only another system has.
TEST(WholeCatalogue, NoTextNamesAThingOfAnotherSystem) {
    // The search is for parts of words and minds upper and lower case: "bundle" also hits
    // "bundled", while "Dock" does not hit "dock". The Russian entry stops short of the word's
    // ending, so that its different endings still match.
    const std::string_view words[] = {"Quick Look", "Get Info", "Finder",    "macOS",
                                      "bundle",     "Dock",     "Spotlight", "пакет прилож"};
    for (const auto& row : catalogue_rows())
        for (const std::string_view text : {row.en, row.ru})
            for (const std::string_view word : words)
                EXPECT_EQ(text.find(word), std::string_view::npos) << row.key << ": " << text;
}

// Works out from the key whether a row should have an accessor and compares that with the data in
// both directions, so a missing accessor fails as well as a needless one. Giving another action an
// accessor means listing its label in named_actions.
TEST(WholeCatalogue, EveryKeyReadByItsNameHasOneAccessor) {
    const std::set<std::string_view> named_actions{
        "action.orvane.help",
        "action.file_list.rename",
        "action.file_list.view",
        "action.file_list.edit",
        "action.file_list.copy",
        "action.file_list.move",
        "action.file_list.new_folder",
        "action.file_list.delete",
        "action.text_preview.edit",
        "action.text_preview.save",
        "action.text_preview.cancel",
        "action.transfer_dialog.cancel",
        "action.transfer_dialog.proceed_in_queue",
        "action.transfer_dialog.toggle_apply_to_all",
        "action.transfer_dialog.toggle_preserve_attributes",
        "action.transfer_dialog.proceed_in_background"};
    std::set<std::string_view> accessors;
    std::set<std::string_view> unread_seen;
    int with_arguments = 0;
    for (const auto& row : catalogue_rows()) {
        if (!row.accessor.empty()) {
            EXPECT_TRUE(accessors.insert(row.accessor).second)
                << "accessor twice: " << row.accessor;
        }
        // The comparison adds 1 or 0, so this counts rows that take arguments, not the arguments
        // themselves.
        with_arguments += row.argument_count > 0;
        // Ordinary keys need an accessor; the branches below pick out the kinds that do not.
        bool wants_accessor = true;
        if (row.key.starts_with("action.")) {
            // Descriptions never get an accessor, and a name gets one only if its label, the key
            // without the 5 characters of ".name", is listed above.
            wants_accessor = row.key.ends_with(".name") &&
                             named_actions.contains(row.key.substr(0, row.key.size() - 5));
        } else if (is_plural_key(row.key) || row.key == "status.bar") {
            wants_accessor = false;
        } else if (kUnread.contains(row.key)) {
            wants_accessor = false;
            // Collected so that the comparison after the loop also fails for a kUnread entry whose
            // key has left the catalogue.
            unread_seen.insert(row.key);
        }
        EXPECT_EQ(!row.accessor.empty(), wants_accessor) << row.key;
    }
    EXPECT_EQ(unread_seen, kUnread);
    EXPECT_EQ(with_arguments, 30);
}

// Keys that share an English text share the Russian one, except where the
// grammar or a given Russian text needs another form. Plural forms are left
// out: the English forms repeat where the Russian ones differ by count.
TEST(WholeCatalogue, SameEnglishTextSameRussianText) {
    // The value tells the reader why the texts differ; the test itself only looks up the key.
    const std::map<std::string_view, std::string_view> exceptions{
        {"tasks.kind.copy", "a transfer kind is a noun, the buttons are verbs"},
        {"tasks.kind.move", "a transfer kind is a noun, the buttons are verbs"},
        {"tasks.kind.delete", "a transfer kind is a noun, the buttons are verbs"},
        {"settings.appearance.dock.copy", "a transfer kind is a noun, the buttons are verbs"},
        {"settings.appearance.dock.move", "a transfer kind is a noun, the buttons are verbs"},
        {"settings.appearance.dock.delete", "a transfer kind is a noun, the buttons are verbs"},
        {"context.panel_left", "the accusative that follows context.copy_to_panel is given"},
    };
    std::map<std::string_view, std::pair<std::string_view, std::string_view>>
        first;  // en -> key, ru
    for (const auto& row : catalogue_rows()) {
        if (exceptions.contains(row.key) || is_plural_key(row.key)) continue;
        // try_emplace leaves the entry alone when the English text is already there, so later rows
        // are compared with the first row that used it, and the failure message can name both
        // keys.
        const auto [it, inserted] = first.try_emplace(row.en, row.key, row.ru);
        if (!inserted) {
            EXPECT_EQ(row.ru, it->second.second)
                << "\"" << row.en << "\": " << it->second.first << " and " << row.key;
        }
    }
    // Keeps the list from going stale: when an excepted key is renamed or removed, its entry here
    // must go too.
    for (const auto& [key, reason] : exceptions) {
        EXPECT_TRUE(translate_in("en", key)) << key << " is listed but not in the catalogue";
    }
}

}  // namespace
}  // namespace orvane::i18n
