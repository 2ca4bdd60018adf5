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

void AppState::queue_plugin_call(PluginCallWork work) {
    const auto* event = std::get_if<DialogCall>(&work.call);
    if (event && std::holds_alternative<DialogEvent::FieldChanged>(event->event.value)) {
        const auto last = std::find_if(
            plugin_calls_.rbegin(), plugin_calls_.rend(),
            [&](const PluginCallWork& w) { return w.plugin_id() == work.plugin_id(); });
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
        const std::string id(it->plugin_id());
        if (std::find(plugin_calls_out_.begin(), plugin_calls_out_.end(), id) !=
            plugin_calls_out_.end()) {
            ++it;
            continue;
        }
        const bool registered = ui_registry.is_registered(id);
        if (const auto* event = std::get_if<DialogCall>(&it->call)) {
            const bool open = plugin_dialog && plugin_dialog->plugin_id == id &&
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
        } else if (!registered) {
            it = plugin_calls_.erase(it);
            continue;
        }
        plugin_calls_out_.push_back(id);
        taken.push_back(std::move(*it));
        it = plugin_calls_.erase(it);
    }
    return taken;
}

void AppState::apply_plugin_answer(PluginCallOutcome outcome) {
    std::erase(plugin_calls_out_, outcome.plugin_id);
    if (auto* command = std::get_if<std::optional<HostCommand>>(&outcome.answer)) {
        if (*command) apply_host_commands(outcome.side, outcome.plugin_id, std::move(**command));
        return;
    }
    DialogAnswer& answer = std::get<DialogAnswer>(outcome.answer);
    if (!plugin_dialog || plugin_dialog->plugin_id != outcome.plugin_id ||
        plugin_dialog->dialog.id != answer.dialog_id)
        return;
    apply_dialog_response(std::move(answer.response));
}

}  // namespace orvane::core::app
