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

std::string family_of(std::string_view key) {
    const auto first = key.find('.');
    if (key.starts_with("action.")) return std::string(key.substr(0, key.find('.', 7)));
    return std::string(key.substr(0, first));
}

std::string rule_accessor(std::string_view key) {
    std::string name(key);
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

std::vector<std::string> sorted_placeholders(std::string_view text) {
    auto names = generator::placeholder_names(text);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Catalogue, BothTablesHoldEveryRowOnce) {
    std::set<std::string_view> keys;
    for (const auto& row : catalogue_rows()) {
        EXPECT_TRUE(keys.insert(row.key).second) << "duplicate key " << row.key;
        EXPECT_FALSE(row.en.empty()) << row.key;
        EXPECT_FALSE(row.ru.empty()) << row.key;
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

TEST(Catalogue, PluralKeysAreTheFourBasesWithAllCategories) {
    std::map<std::string, std::set<std::string>> bases;
    for (const auto& row : catalogue_rows()) {
        const auto dot = row.key.rfind('.');
        const auto last = row.key.substr(dot + 1);
        if (last == "one" || last == "few" || last == "many" || last == "other") {
            bases[std::string(row.key.substr(0, dot))].insert(std::string(last));
            EXPECT_TRUE(row.accessor.empty()) << row.key << " is read through its base";
        }
    }
    const std::set<std::string> all{"few", "many", "one", "other"};
    const std::map<std::string, std::set<std::string>> expected{{"status.items", all},
                                                                {"status.selected", all},
                                                                {"transfer.delete_items", all},
                                                                {"transfer.files", all}};
    EXPECT_EQ(bases, expected);
}

TEST(Catalogue, ActionScopesHoldTheirNamesAndDescriptions) {
    std::map<std::string, std::pair<int, int>> scopes;  // names, descriptions
    for (const auto& row : catalogue_rows()) {
        if (!row.key.starts_with("action.")) continue;
        auto& counts = scopes[family_of(row.key)];
        if (row.key.ends_with(".name")) {
            ++counts.first;
        } else if (row.key.ends_with(".description")) {
            ++counts.second;
            const auto label = row.key.substr(0, row.key.size() - 12);
            EXPECT_TRUE(translate_in("en", std::string(label) + ".name")) << row.key;
        } else {
            ADD_FAILURE() << "action key without .name or .description: " << row.key;
        }
    }
    const std::map<std::string, std::pair<int, int>> expected{{"action.file_list", {38, 36}},
                                                              {"action.orvane", {13, 13}},
                                                              {"action.panel", {2, 2}},
                                                              {"action.preview", {1, 1}},
                                                              {"action.terminal", {4, 4}},
                                                              {"action.text_preview", {5, 5}},
                                                              {"action.transfer_dialog", {13, 13}}};
    EXPECT_EQ(scopes, expected);
}

TEST(Catalogue, TransferFamiliesHoldFiftySixKeys) {
    int count = 0;
    for (const auto& row : catalogue_rows()) {
        const auto family = family_of(row.key);
        count +=
            family == "transfer" || family == "tasks" || family == "conflict" || family == "delete";
    }
    EXPECT_EQ(count, 56);
}

TEST(Catalogue, AccessorNamesFollowTheRule) {
    // Keys whose accessor is named otherwise: the action names are named
    // after their label key, the panel sides and the slot menu after their use.
    const std::map<std::string_view, std::string_view> exceptions{
        {"context.panel_left", "panel_side_name_left"},
        {"context.panel_right", "panel_side_name_right"},
        {"bookmarks.assign_slots", "bookmarks_assign_slots_menu"}};
    int action_accessors = 0;
    for (const auto& row : catalogue_rows()) {
        if (row.accessor.empty()) continue;
        if (row.key.starts_with("action.")) {
            ++action_accessors;
            EXPECT_TRUE(row.key.ends_with(".name")) << row.key;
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

}  // namespace
}  // namespace orvane::i18n
