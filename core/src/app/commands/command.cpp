/*
 * Reads routing facts off a command without running it: the side it addresses and the gate it has
 * to pass. Both come from a visit over the stored variant, and AppState::apply asks for both
 * before it hands the command to a handler. The last function turns a plug-in's host command into
 * the same command type, so a plug-in's request goes through that one path too.
 */
#include "orvane/core/app/command.hpp"

namespace orvane::core::app {

namespace {

template <typename Case>
concept HasSide = requires(const Case& c) {
    { c.side } -> std::convertible_to<bool>;
};

}  // namespace

bool AppCommand::target_side(bool active_side) const {
    return std::visit(
        [active_side](const auto& c) -> bool {
            using Case = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<Case, cmd::DropTransfer>) {
                return c.target_side;
            } else if constexpr (std::is_same_v<Case, cmd::ConnectMountUri>) {
                // The handler of ConnectMountUri works out its side by the same formula, so a
                // change here needs the same change there. With side true and panel_target 1 the
                // result is false, the opposite panel.
                return c.side != (c.panel_target != 0);
            } else if constexpr (HasSide<Case>) {
                return c.side;
            } else {
                return active_side;
            }
        },
        value);
}

Gate AppCommand::gate() const {
    return std::visit([](const auto& c) { return std::decay_t<decltype(c)>::gate; }, value);
}

std::optional<AppCommand> map_host_command(plugin_host::ui::HostCommand command, bool side) {
    using H = plugin_host::ui::HostCommand;
    return std::visit(
        [side](auto&& c) -> std::optional<AppCommand> {
            using Case = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<Case, H::ActivatePanel>) {
                return cmd::ActivatePanel{c.side == ui_model::PanelId::Right};
            } else if constexpr (std::is_same_v<Case, H::BeginCreateDir>) {
                return cmd::BeginCreateDir{};
            } else if constexpr (std::is_same_v<Case, H::BeginRename>) {
                return cmd::BeginRename{};
            } else if constexpr (std::is_same_v<Case, H::GoUp>) {
                return cmd::GoUp{};
            } else if constexpr (std::is_same_v<Case, H::ConnectMountUri>) {
                return cmd::ConnectMountUri{std::move(c.uri), std::move(c.cwd), side,
                                            static_cast<std::uint8_t>(c.opposite ? 1 : 0),
                                            static_cast<std::uint8_t>(c.new_tab ? 1 : 0)};
            } else if constexpr (std::is_same_v<Case, H::ReloadPanel>) {
                return cmd::ReloadPanel{side};
            } else {
                // A new host command case stops the build here until its mapping is decided. The
                // two dialog cases map to nothing because apply_plugin_host_command deals with
                // them before it calls this.
                static_assert(std::is_same_v<Case, H::ShowDialog> ||
                              std::is_same_v<Case, H::CloseDialog>);
                return std::nullopt;
            }
        },
        std::move(command.value));
}

}  // namespace orvane::core::app
