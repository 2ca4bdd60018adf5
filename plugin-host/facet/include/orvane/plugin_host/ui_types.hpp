#pragma once

// The host-side values of the UI facet interface: how a panel is described to a facet,
// the actions and dialog events handed to it, and the chrome, dialogs, responses and host
// commands it hands back. Plain values that own their texts and children; they cross
// threads by copy.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/ui_model/panel_id.hpp"
#include "orvane/ui_model/ui_node.hpp"

namespace orvane::plugin_host::ui {

using ui_model::PanelId;

// The state of one panel, handed to every facet call.
struct PanelContext {
    std::string plugin_id;
    PanelId panel = PanelId::Left;
    std::string mount_scheme;
    std::string mount_id;
    std::string mount_uri;
    std::string cwd;
    std::string display_path;
    bool writable = false;
    std::uint32_t selected_count = 0;
    std::uint32_t entry_count = 0;
    std::vector<std::string> selected_vpaths;
    std::optional<std::string> focused_vpath;

    friend bool operator==(const PanelContext&, const PanelContext&) = default;
};

// An action of a plug-in's UI that the user triggered.
struct UiAction {
    std::string id;
    std::vector<std::string> args;

    friend bool operator==(const UiAction&, const UiAction&) = default;
};

// A plug-in dialog as its plug-in describes it.
struct Dialog {
    std::string id;
    std::string title;
    ui_model::UiNode child;
    std::vector<ui_model::UiNode> footer;
    bool dismissible = false;

    friend bool operator==(const Dialog&, const Dialog&) = default;
};

// What a facet's answer asks of the host, case for case the plug-in interface's.
struct HostCommand {
    struct ActivatePanel {
        PanelId side = PanelId::Left;
        friend bool operator==(const ActivatePanel&, const ActivatePanel&) = default;
    };
    struct BeginCreateDir {
        friend bool operator==(const BeginCreateDir&, const BeginCreateDir&) = default;
    };
    struct BeginRename {
        friend bool operator==(const BeginRename&, const BeginRename&) = default;
    };
    struct GoUp {
        friend bool operator==(const GoUp&, const GoUp&) = default;
    };
    struct ConnectMountUri {
        std::string uri;
        std::string cwd;
        bool opposite = false;  // the other panel instead of the one asked
        bool new_tab = false;   // a new tab instead of the current one
        friend bool operator==(const ConnectMountUri&, const ConnectMountUri&) = default;
    };
    struct ReloadPanel {
        friend bool operator==(const ReloadPanel&, const ReloadPanel&) = default;
    };
    struct ShowDialog {
        Dialog dialog;
        friend bool operator==(const ShowDialog&, const ShowDialog&) = default;
    };
    struct CloseDialog {
        friend bool operator==(const CloseDialog&, const CloseDialog&) = default;
    };

    using Value = std::variant<ActivatePanel, BeginCreateDir, BeginRename, GoUp, ConnectMountUri,
                               ReloadPanel, ShowDialog, CloseDialog>;
    Value value;

    friend bool operator==(const HostCommand&, const HostCommand&) = default;
};

enum class DismissReason : std::uint8_t { Escape, Backdrop };

// What happened in an open plug-in dialog.
struct DialogEvent {
    struct FieldChanged {
        std::string field_id;
        // A text, a number or a checked state.
        std::variant<std::string, std::int64_t, bool> value;
        friend bool operator==(const FieldChanged&, const FieldChanged&) = default;
    };
    struct Button {
        UiAction action;
        friend bool operator==(const Button&, const Button&) = default;
    };
    struct Dismissed {
        DismissReason reason = DismissReason::Escape;
        friend bool operator==(const Dismissed&, const Dismissed&) = default;
    };

    using Value = std::variant<FieldChanged, Button, Dismissed>;
    Value value;

    friend bool operator==(const DialogEvent&, const DialogEvent&) = default;
};

// A plug-in's answer to a dialog event.
struct DialogResponse {
    // The dialog stays unchanged.
    struct Keep {
        friend bool operator==(const Keep&, const Keep&) = default;
    };
    struct Replace {
        Dialog dialog;
        friend bool operator==(const Replace&, const Replace&) = default;
    };
    // Values bound to nodes of the dialog, by node id, in order.
    struct Patch {
        std::vector<std::pair<std::string, ui_model::BindingValue>> bindings;
        friend bool operator==(const Patch&, const Patch&) = default;
    };
    struct Close {
        friend bool operator==(const Close&, const Close&) = default;
    };
    struct Command {
        ui::HostCommand command;
        friend bool operator==(const Command&, const Command&) = default;
    };

    using Value = std::variant<Keep, Replace, Patch, Close, Command>;
    Value value;

    friend bool operator==(const DialogResponse&, const DialogResponse&) = default;
};

// The nodes a facet shows above and below a panel's listing.
struct PanelChrome {
    std::vector<ui_model::UiNode> top;
    std::vector<ui_model::UiNode> bottom;

    friend bool operator==(const PanelChrome&, const PanelChrome&) = default;
};

}  // namespace orvane::plugin_host::ui
