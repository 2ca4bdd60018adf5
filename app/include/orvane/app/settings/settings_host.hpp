#pragma once

// The settings window's content, `SettingsHost`: the settings element "orvane-settings"
// with the pages General, Appearance, Panel, Terminal and Plugins. It keeps no setting of
// its own: every control reads the root view at each refresh and changes it through the
// root view's setters. Its own state is the plug-in locations as typed, the open sections
// and the four comboboxes, seeded once from the root view.
//
// One refresh pass, coalesced, runs after each change and after each sync pass of the
// root view; it re-reads every value and text and adds or drops plug-in cards and location
// rows, so the widgets live on and no input loses its focus.
//
// UI thread only. The stored language choice and the plug-in locations are read through
// the settings writer, after the saves queued before them.

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/plugin_catalog.hpp"
#include "orvane/core/settings/settings_types.hpp"

class QComboBox;
class QLabel;
class QPushButton;

namespace orvane::app {
class Orvane;
class MainWindow;
namespace kit {
class SettingsElement;
class SettingsGroup;
class SelectCombo;
class Switch;
}  // namespace kit
}  // namespace orvane::app

namespace orvane::app::settings {

// ---- What the pages decide, without widgets

// "en" or "ru" when the stored choice is exactly that, else "auto".
std::string current_language(const std::optional<std::string>& stored);
// The choice to store for a dropdown value: none for "auto"; nothing at all for a value
// that is not one of the three.
std::optional<std::optional<std::string>> language_choice(std::string_view value);

// The list-close mappings, from the values selected when the list closed.
core::DockProgressMode dock_mode_from(const QStringList& values);
core::DockProgressSettings dock_kinds_from(const QStringList& values,
                                           core::DockProgressSettings current);
core::GlyphIconDisplay glyph_icon_from(const QStringList& values);
core::FastSearchMode fast_search_from(const QStringList& values);

// The catalog sorted by name, byte by byte, equal names in catalog order.
std::vector<core::plugin_catalog::CatalogEntry> sorted_plugins(
    std::span<const core::plugin_catalog::CatalogEntry> entries);
// name, id, version, description, the vfs schemes, the watched schemes, the grant keywords.
std::vector<std::string> plugin_keywords(const vfs::PluginManifest& manifest);

// Where the chooser starts for a row's text: none for a blank text; the expanded location,
// or its folder when it names a ".wasm" file or an existing file.
std::optional<std::filesystem::path> plugin_source_start(std::string_view text);

// ---- The system's chooser of a plug-in location

class SourceChooser {
  public:
    virtual ~SourceChooser() = default;
    // One file or folder; `done` gets it, or nothing when the chooser was cancelled. Not
    // called once the parent is gone.
    virtual void choose_plugin_source(QWidget* parent, std::optional<std::filesystem::path> start,
                                      std::function<void(std::optional<std::filesystem::path>)> done) = 0;
};
// A QFileDialog titled "Choose plugin source", shown with open().
std::shared_ptr<SourceChooser> dialog_source_chooser();

// ---- The window's content

class SettingsHost final : public QWidget {
  public:
    SettingsHost(Orvane& root, std::shared_ptr<SourceChooser> chooser, QWidget* parent = nullptr);
    ~SettingsHost() override;

    // Runs the refresh pass on a later turn (once, however often asked).
    void request_refresh();
    // Runs it now.
    void refresh();

    kit::SettingsElement& element() const { return *element_; }
    const std::vector<std::string>& plugin_paths() const { return plugin_paths_; }
    bool plugin_paths_synced() const { return plugin_paths_synced_; }
    const std::set<std::string>& expanded_sections() const { return expanded_sections_; }

    // ---- The handlers the controls call

    void set_language(std::string_view value);
    void toggle_section(const std::string& id);
    void add_source();
    void delete_source(std::size_t row);
    void browse(std::size_t row);
    // Hands the list as typed to the root view, which saves and rescans.
    void refresh_plugin_sources();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    struct Card;
    struct SourceRow;

    void build_general();
    void build_appearance();
    void build_panel();
    void build_terminal();
    void build_plugins();
    void build_sources();
    void load_stored();
    void rebuild_inputs();
    void append_source_row(const std::string& text);
    void number_source_rows();
    void commit_inputs();
    void refresh_values();
    void refresh_sources();
    void refresh_cards();
    Card& card_for(const core::plugin_catalog::CatalogEntry& entry);
    void show_card(Card& card, const core::plugin_catalog::CatalogEntry& entry);
    void set_source_from_picker(const QPointer<QWidget>& input, const std::filesystem::path& path);

    QPointer<Orvane> root_;
    std::shared_ptr<SourceChooser> chooser_;
    kit::SettingsElement* element_ = nullptr;
    bool refresh_queued_ = false;

    // ---- General
    std::optional<std::string> stored_locale_;
    QComboBox* language_ = nullptr;
    QPushButton* hotkeys_ = nullptr;
    QPushButton* check_updates_ = nullptr;

    // ---- Appearance and panel
    kit::Switch* hide_action_bar_ = nullptr;
    kit::Switch* show_hotkey_hints_ = nullptr;
    kit::SelectCombo* dock_mode_select_ = nullptr;
    kit::SelectCombo* dock_kinds_select_ = nullptr;
    QWidget* dock_kinds_box_ = nullptr;
    kit::SelectCombo* glyph_icon_select_ = nullptr;
    kit::SelectCombo* fast_search_select_ = nullptr;
    std::vector<std::function<void()>> text_refreshers_;

    // ---- Terminal
    std::vector<kit::Switch*> terminal_switches_;

    // ---- Plugins
    std::vector<std::string> plugin_paths_;
    bool plugin_paths_synced_ = false;
    std::set<std::string> expanded_sections_;
    QWidget* sources_ = nullptr;  // the kit collapsible "plugin-sources"
    QWidget* user_dir_input_ = nullptr;
    QWidget* source_rows_box_ = nullptr;
    std::vector<std::unique_ptr<SourceRow>> source_rows_;
    kit::SettingsGroup* plugins_group_ = nullptr;
    std::vector<std::unique_ptr<Card>> cards_;
    QPointer<QWidget> empty_state_;
};

// The settings window's content for the root view (its chooser from the root's services).
QWidget* make_settings_host(Orvane& root, MainWindow& window);

}  // namespace orvane::app::settings
