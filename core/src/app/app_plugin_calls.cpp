// The hand-offs of the UI facets' calls: a panel's chrome, and the actions and dialog
// events of plug-ins, each asked off the UI thread and answered here.

#include <algorithm>

#include "orvane/core/app/app_state.hpp"
#include "orvane/vfs/mount.hpp"

namespace orvane::core::app {

using plugin_host::ui::DialogEvent;
using plugin_host::ui::DialogResponse;
using plugin_host::ui::HostCommand;
using ui_plugins::DialogAnswer;
using ui_plugins::DialogCall;
using ui_plugins::PluginCallOutcome;
using ui_plugins::PluginCallWork;

// --- Chrome ------------------------------------------------------------------------------------

std::optional<ui_plugins::PanelChromeWork> AppState::take_panel_chrome_work(bool side) {
    PanelState& p = panel(side);
    if (!p.chrome_stale || p.chrome_asked || !p.active_tab_is_listing()) return std::nullopt;
    p.chrome_stale = false;
    const std::uint64_t generation = ++p.chrome_generation;
    const std::string& mount_id = p.mount->id();
    if (p.chrome_mount_id != mount_id) {
        p.chrome_top.clear();
        p.chrome_bottom.clear();
        p.chrome_mount_id = mount_id;
    }
    std::optional<ui_plugins::PanelChromeWork> work =
        ui_registry.panel_chrome_work(p, side, generation);
    if (!work) {
        p.chrome_top.clear();
        p.chrome_bottom.clear();
        return std::nullopt;
    }
    p.chrome_asked = generation;
    return work;
}

bool AppState::apply_panel_chrome(bool side, ui_plugins::PanelChromeOutcome outcome) {
    PanelState& p = panel(side);
    if (p.chrome_asked == outcome.key.generation) p.chrome_asked.reset();
    if (!p.active_tab_is_listing() ||
        outcome.key != ui_plugins::chrome_key(p, side, p.chrome_generation)) {
        // Asked again for where the panel is now: a facet that follows no directory change
        // would not make it stale.
        p.chrome_stale = true;
        return false;
    }
    p.chrome_top = std::move(outcome.top);
    p.chrome_bottom = std::move(outcome.bottom);
    p.chrome_mount_id = std::move(outcome.key.mount_id);
    return true;
}

// --- Actions and dialog events -----------------------------------------------------------------

namespace {

// Whether the response only shows, changes or closes the dialog: what the plug-in says
// about its own dialog holds wherever the panel is.
bool about_the_dialog(const DialogResponse& response) {
    const auto* run = std::get_if<DialogResponse::Command>(&response.value);
    if (!run) return true;
    return std::holds_alternative<HostCommand::ShowDialog>(run->command.value) ||
           std::holds_alternative<HostCommand::CloseDialog>(run->command.value);
}

}  // namespace

bool AppState::call_place_holds(const ui_plugins::PluginCallKey& key) const {
    return ui_plugins::plugin_call_key(panel(key.side), key.side, key.registration) == key;
}

void AppState::queue_plugin_call(PluginCallWork work) {
    const auto* event = std::get_if<DialogCall>(&work.call);
    if (event && std::holds_alternative<DialogEvent::FieldChanged>(event->event.value)) {
        const auto last = std::find_if(
            plugin_calls_.rbegin(), plugin_calls_.rend(),
            [&](const PluginCallWork& w) { return w.key.registration == work.key.registration; });
        if (last != plugin_calls_.rend()) {
            const auto* waiting = std::get_if<DialogCall>(&last->call);
            if (waiting && waiting->dialog_id == event->dialog_id && waiting->event == event->event)
                return;
        }
    }
    plugin_calls_.push_back(std::move(work));
}

std::vector<PluginCallWork> AppState::take_plugin_calls() {
    std::vector<PluginCallWork> taken;
    for (auto it = plugin_calls_.begin(); it != plugin_calls_.end();) {
        const ui_plugins::Registration registration = it->key.registration;
        if (std::find(plugin_calls_out_.begin(), plugin_calls_out_.end(), registration) !=
            plugin_calls_out_.end()) {
            ++it;
            continue;
        }
        const bool registered = ui_registry.holds(registration);
        if (const auto* event = std::get_if<DialogCall>(&it->call)) {
            const bool open = plugin_dialog && plugin_dialog->registration == registration &&
                              plugin_dialog->dialog.id == event->dialog_id;
            if (!open) {
                it = plugin_calls_.erase(it);
                continue;
            }
            if (!registered) {
                // Nothing of the plug-in would ever close its dialog, which holds the window.
                it = plugin_calls_.erase(it);
                apply_dialog_response(DialogResponse{DialogResponse::Close{}});
                continue;
            }
        } else if (!registered || !call_place_holds(it->key)) {
            // Its answer would act on a panel that no longer shows what the plug-in was
            // told about.
            it = plugin_calls_.erase(it);
            continue;
        }
        plugin_calls_out_.push_back(registration);
        taken.push_back(std::move(*it));
        it = plugin_calls_.erase(it);
    }
    return taken;
}

void AppState::apply_plugin_answer(PluginCallOutcome outcome) {
    const ui_plugins::PluginCallKey& key = outcome.key;
    std::erase(plugin_calls_out_, key.registration);
    const bool dialog_of_the_call = plugin_dialog && plugin_dialog->registration == key.registration;
    if (!ui_registry.holds(key.registration)) {
        // Disabled or removed while it answered; a dialog of its own would hold the window.
        if (dialog_of_the_call) plugin_dialog.reset();
        return;
    }
    if (auto* command = std::get_if<std::optional<HostCommand>>(&outcome.answer)) {
        if (*command && call_place_holds(key))
            apply_plugin_host_command(key.side, outcome.plugin_id, key.registration,
                                      std::move(**command));
        return;
    }
    DialogAnswer& answer = std::get<DialogAnswer>(outcome.answer);
    if (!dialog_of_the_call || plugin_dialog->dialog.id != answer.dialog_id) return;
    if (!about_the_dialog(answer.response) && !call_place_holds(key)) return;
    apply_dialog_response(std::move(answer.response));
}

}  // namespace orvane::core::app
