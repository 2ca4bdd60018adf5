/*
 * Picks the interface locale and keeps the stored locale choice and the accepted agreements. Reads
 * go through read_settings_file and writes through update_settings, which is given a small edit of
 * the settings data.
 */
#include <algorithm>
#include <cstdlib>

#include "orvane/core/settings/settings.hpp"
#include "orvane/core/settings/settings_file.hpp"
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::core {

i18n::Locale resolve_locale() {
    if (const char* forced = std::getenv("ORVANE_LOCALE");
        forced != nullptr && vfs_types::is_valid_utf8(forced)) {
        // A tag that from_tag rejects does not end the search: the stored choice and then the
        // system locale still get their turn.
        if (auto locale = i18n::Locale::from_tag(forced)) return *locale;
    }
    // The stored choice counts in a document of any version.
    if (auto file = read_settings_file(); file && file->locale) {
        if (auto locale = i18n::Locale::from_tag(*file->locale)) return *locale;
    }
    return i18n::Locale::from_system();
}

std::optional<std::string> load_locale_override() {
    auto file = read_settings_file();
    // A document of another version yields no override here, though resolve_locale still takes its
    // locale.
    if (!file || file->version != kSettingsVersion) return std::nullopt;
    return file->locale;
}

SaveResult save_locale_override(const std::optional<std::string>& choice) {
    return update_settings([&](SettingsData& data) { data.locale = choice; });
}

SaveResult accept_agreement(std::string_view agreement_id) {
    return update_settings([&](SettingsData& data) {
        auto& accepted = data.accepted_agreements;
        // Accepting the same agreement twice leaves a single entry.
        if (std::find(accepted.begin(), accepted.end(), agreement_id) == accepted.end())
            accepted.emplace_back(agreement_id);
    });
}

bool has_accepted_agreement(std::string_view agreement_id) {
    auto file = read_settings_file();
    if (!file || file->version != kSettingsVersion) return false;
    const auto& accepted = file->accepted_agreements;
    return std::find(accepted.begin(), accepted.end(), agreement_id) != accepted.end();
}

}  // namespace orvane::core
