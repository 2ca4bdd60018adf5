// The setters of the root view that the settings window calls. Each applies its value to
// the running window at once; the save runs on the settings writer, and a failure keeps the
// value applied.

#include <QPointer>
#include <cstdio>
#include <memory>

#include "orvane/app/navigation/navigation.hpp"
#include "orvane/app/navigation/root_nav_host.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/app/translation.hpp"
#include "orvane/core/app/action_bar.hpp"
#include "orvane/core/settings/settings.hpp"
#include "orvane/i18n/locale.hpp"

namespace orvane::app {

namespace {

// Writes "<prefix><error>" as one line when the save failed.
void report(const char* prefix, const core::SaveResult& saved) {
    // The prefix brings its own colon and space. Some callers run this inside the save job, so it
    // may be on the writer's thread.
    if (!saved) std::fprintf(stderr, "%s%s\n", prefix, saved.error().to_string().c_str());
}

}  // namespace

void Orvane::set_show_hotkey_hints(bool show) {
    // An unchanged value costs neither a save nor a sync.
    if (show_hotkey_hints_ == show) return;
    show_hotkey_hints_ = show;
    services_.settings_writer->write([show] {
        // The setting is stored the other way round: show true is saved as hide false.
        report("hotkey hints settings save failed: ", core::save_hide_hotkey_hints(!show));
    });
    request_sync();
}

void Orvane::set_integrated_terminal_settings(core::IntegratedTerminalSettings settings) {
    // The job takes its own copy of the settings, since a background writer may run it after this
    // call has returned.
    services_.settings_writer->write([settings] {
        report("integrated terminal settings save failed: ",
               core::save_integrated_terminal_settings(settings));
    });
    terminal_settings_ = settings;
    services_.terminal->set_settings(settings);
    request_sync();
}

void Orvane::apply_fast_search_mode(core::FastSearchMode mode) {
    quick_search_.mode = static_cast<std::uint8_t>(mode);
    services_.settings_writer->write([mode] { (void)core::save_fast_search(mode); });
    // A search under way is run again under the new mode, and the sync below is then skipped. With
    // no search active, an empty query or no navigation, only the sync is asked for.
    if (quick_search_.active && !quick_search_.query.empty()) {
        if (auto navigation = navigation::navigation_of(*this)) {
            navigation->rerun_quick_search(navigation::kSearchStay);
            return;
        }
    }
    request_sync();
}

void Orvane::apply_glyph_icon_display(core::GlyphIconDisplay display) {
    services_.settings_writer->write([display] { (void)core::save_glyph_icon_display(display); });
    set_glyph_icon_display(display);
}

void Orvane::set_dock_progress_settings(core::DockProgressSettings settings) {
    dock_progress_ = settings;
    services_.settings_writer->write(
        [settings] { (void)core::save_dock_progress_settings(settings); });
    request_sync();
}

void Orvane::set_locale_override(std::optional<std::string> choice) {
    // The language is resolved after the save, from the store as it then stands.
    auto resolved = std::make_shared<i18n::Locale>(i18n::Locale::En);
    QPointer<Orvane> self(this);
    // The receiver passed along keeps the callback from running once the root view is gone. The
    // job fills resolved before the callback is handed over, so the two need no lock.
    services_.settings_writer->write(
        [choice = std::move(choice), resolved] {
            (void)core::save_locale_override(choice);
            *resolved = core::resolve_locale();
        },
        this,
        [self, resolved] {
            // The locale must be set before the action bar is made, because the labels take the
            // language current at that moment.
            i18n::set_locale(*resolved);
            announce_language_change(i18n::locale_tag());
            if (!self) return;
            // The F-key labels live in the state, made in the language of their day.
            if (core::app::AppState* state = self->state().state())
                state->action_bar = core::app::make_action_bar();
            self->request_sync();
        });
}

// Carries the result from the job, which may run on the worker, to the callback, which needs it to
// decide on the rescan.
void Orvane::set_plugin_paths(std::vector<std::string> paths) {
    auto saved = std::make_shared<core::SaveResult>();
    services_.settings_writer->write(
        [paths = std::move(paths), saved] { *saved = core::save_plugin_paths(paths); }, this,
        [this, saved] {
            // A failed save ends here: the plug-ins are not rescanned and no sync is asked for.
            if (!*saved) {
                report("save plugin paths failed: ", *saved);
                return;
            }
            services_.plugin_runtime->rescan_user_plugins(*this);
            request_sync();
        });
}

void Orvane::set_plugin_enabled(std::string_view plugin_id, bool enabled) {
    // A returned text means failure. The call goes straight to the plug-in runtime, not through
    // the settings writer, and the sync follows either way.
    if (auto error = services_.plugin_runtime->set_plugin_enabled(*this, plugin_id, enabled))
        std::fprintf(stderr, "plugin enable failed: %s\n", error->c_str());
    request_sync();
}

void Orvane::approve_plugin_grants(std::string_view plugin_id) {
    if (auto error = services_.plugin_runtime->approve_plugin_grants(*this, plugin_id))
        std::fprintf(stderr, "plugin grant approval failed: %s\n", error->c_str());
    request_sync();
}

}  // namespace orvane::app
