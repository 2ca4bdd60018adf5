/*
 * Value types for the user interface that plug-ins describe: widgets, the nodes that hold them,
 * dialogs with their events and answers, and commands to the host. A widget is a plain struct, and
 * LeafNode or UiNode wraps it in a case struct so that different widgets can share one list. A
 * dialog is described by a Dialog, what happens in it by a DialogEvent, and the reply by a
 * DialogResponse, which can replace the dialog, patch nodes by id or carry a host command.
 * Definitions run from the inside out, because values are held directly and need complete types.
 */
#pragma once

// The types of orvane:ui. The node tree has three levels at most: dialogs and panel
// chrome hold ui-nodes, rows and columns hold leaf-nodes, leaves hold nothing.

#include "orvane/plugin_host/wit/common.hpp"

namespace orvane::plugin_host::wit {

// ---- orvane:ui/ui-primitives

struct UiIcon {
    std::optional<std::string> svg;
    bool operator==(const UiIcon&) const = default;
};

struct ActionRef {
    std::string value;
    bool operator==(const ActionRef&) const = default;
};

// The action is optional here, as on Tag, while Button requires one; an item without an action is
// a valid value.
struct MenuItem {
    std::string id;
    std::string label;
    std::optional<UiIcon> icon;
    std::optional<ActionRef> action;
    bool checked = false;
    bool operator==(const MenuItem&) const = default;
};

struct Tag {
    std::string id;
    std::string label;
    std::optional<UiIcon> icon;
    std::optional<ActionRef> on_click;
    bool operator==(const Tag&) const = default;
};

struct Button {
    std::string id;
    std::string label;
    std::optional<UiIcon> icon;
    ActionRef on_click;
    bool operator==(const Button&) const = default;
};

struct Dropdown {
    std::string id;
    std::string label;
    std::optional<UiIcon> icon;
    std::vector<MenuItem> items;
    bool operator==(const Dropdown&) const = default;
};

struct Spacer {
    std::string id;
    uint32_t size = 0;
    bool operator==(const Spacer&) const = default;
};

struct Label {
    std::string id;
    std::string text;
    bool operator==(const Label&) const = default;
};

// The value is a plain string, so an empty field is the empty text; the label and the placeholder
// can each be absent.
struct Input {
    std::string id;
    std::optional<std::string> label;
    std::string value;
    std::optional<std::string> placeholder;
    bool disabled = false;
    bool operator==(const Input&) const = default;
};

// The value is optional, which tells an empty field from one holding 0. Either bound can be absent
// without the other.
struct NumberInput {
    std::string id;
    std::optional<std::string> label;
    std::optional<int64_t> value;
    std::optional<int64_t> min;
    std::optional<int64_t> max;
    bool disabled = false;
    bool operator==(const NumberInput&) const = default;
};

struct Checkbox {
    std::string id;
    std::string label;
    bool checked = false;
    bool disabled = false;
    bool operator==(const Checkbox&) const = default;
};

struct Progress {
    std::string id;
    float value = 0;
    bool indeterminate = false;
    std::optional<std::string> label;
    // Compares value even when indeterminate is set: 0.3 and 0.5 make two indeterminate bars
    // unequal.
    bool operator==(const Progress&) const = default;
};

// Like ORVANE_WIT_CASE, with one member named value. A payload type with a comma outside
// parentheses, such as a map of two types, would be split into two macro arguments and needs an
// alias first.
#define ORVANE_WIT_PAYLOAD_CASE(Name, Payload)        \
    struct Name {                                     \
        Payload value;                                \
        bool operator==(const Name&) const = default; \
    }

struct LeafNode {
    // The case struct takes the widget's own name, which hides the outer type inside this struct;
    // wit:: reaches the outer one.
    ORVANE_WIT_PAYLOAD_CASE(Spacer, wit::Spacer);
    ORVANE_WIT_PAYLOAD_CASE(Label, wit::Label);
    ORVANE_WIT_PAYLOAD_CASE(Input, wit::Input);
    ORVANE_WIT_PAYLOAD_CASE(NumberInput, wit::NumberInput);
    ORVANE_WIT_PAYLOAD_CASE(Checkbox, wit::Checkbox);
    ORVANE_WIT_PAYLOAD_CASE(Progress, wit::Progress);
    std::variant<Spacer, Label, Input, NumberInput, Checkbox, Progress> value;
    bool operator==(const LeafNode&) const = default;
};

// The children are LeafNodes, not UiNodes. That is what stops rows and columns from nesting and
// keeps these types free of recursion, so they can be held by value.
struct NodeGroup {
    std::string id;
    std::vector<LeafNode> children;
    std::optional<uint32_t> gap;
    bool operator==(const NodeGroup&) const = default;
};

// ---- orvane:ui/ui-node

struct UiNode {
    ORVANE_WIT_PAYLOAD_CASE(Tag, wit::Tag);
    ORVANE_WIT_PAYLOAD_CASE(Button, wit::Button);
    ORVANE_WIT_PAYLOAD_CASE(Dropdown, wit::Dropdown);
    // Row and Column share NodeGroup as payload and differ in their case alone, so the same group
    // as a row and as a column compares unequal.
    ORVANE_WIT_PAYLOAD_CASE(Row, NodeGroup);
    ORVANE_WIT_PAYLOAD_CASE(Column, NodeGroup);
    ORVANE_WIT_PAYLOAD_CASE(Spacer, wit::Spacer);
    ORVANE_WIT_PAYLOAD_CASE(Label, wit::Label);
    ORVANE_WIT_PAYLOAD_CASE(Input, wit::Input);
    ORVANE_WIT_PAYLOAD_CASE(NumberInput, wit::NumberInput);
    ORVANE_WIT_PAYLOAD_CASE(Checkbox, wit::Checkbox);
    ORVANE_WIT_PAYLOAD_CASE(Progress, wit::Progress);
    std::variant<Tag, Button, Dropdown, Row, Column, Spacer, Label, Input, NumberInput, Checkbox,
                 Progress>
        value;
    bool operator==(const UiNode&) const = default;
};

// ---- orvane:ui/ui-dialog

struct Dialog {
    std::string id;
    std::string title;
    // Exactly one node, so a body of several widgets has to go into a Row or Column. Left unset it
    // is an empty Tag, UiNode's first alternative.
    UiNode child;
    std::vector<UiNode> footer;
    bool dismissible = false;
    bool operator==(const Dialog&) const = default;
};

struct FieldValue {
    ORVANE_WIT_PAYLOAD_CASE(Text, std::string);
    ORVANE_WIT_PAYLOAD_CASE(Number, int64_t);
    ORVANE_WIT_PAYLOAD_CASE(Checked, bool);
    std::variant<Text, Number, Checked> value;
    bool operator==(const FieldValue&) const = default;
};

// Names the changed field by id and carries its new value; the case of the value tells text,
// number and check mark apart.
struct FieldUpdate {
    std::string field_id;
    FieldValue value;
    bool operator==(const FieldUpdate&) const = default;
};

enum class DismissReason : uint8_t { Escape, Backdrop };

struct UiAction {
    ActionRef id;
    std::vector<std::string> args;
    bool operator==(const UiAction&) const = default;
};

// Button here carries a UiAction, the action's id with its arguments, and is unrelated to the
// Button widget.
struct DialogEvent {
    ORVANE_WIT_PAYLOAD_CASE(FieldChanged, FieldUpdate);
    ORVANE_WIT_PAYLOAD_CASE(Button, UiAction);
    ORVANE_WIT_PAYLOAD_CASE(Dismissed, DismissReason);
    std::variant<FieldChanged, Button, Dismissed> value;
    bool operator==(const DialogEvent&) const = default;
};

// The changing part of a Progress widget, without its id and label, so that a patch can move the
// bar alone.
struct ProgressState {
    float value = 0;
    bool indeterminate = false;
    bool operator==(const ProgressState&) const = default;
};

// The case says which property of a node is set, not just the type of the data: Checked and
// Disabled both hold a bool, Text and Label both a string. Disabled{true} and Checked{true} are
// therefore different patches.
struct BindingValue {
    ORVANE_WIT_PAYLOAD_CASE(Text, std::string);
    ORVANE_WIT_PAYLOAD_CASE(Number, int64_t);
    ORVANE_WIT_PAYLOAD_CASE(Checked, bool);
    ORVANE_WIT_PAYLOAD_CASE(Progress, ProgressState);
    ORVANE_WIT_PAYLOAD_CASE(Label, std::string);
    ORVANE_WIT_PAYLOAD_CASE(Disabled, bool);
    std::variant<Text, Number, Checked, Progress, Label, Disabled> value;
    bool operator==(const BindingValue&) const = default;
};

// Sets one property of one node. Changing both the text and the disabled state of a node takes two
// patches.
struct NodePatch {
    std::string node_id;
    BindingValue value;
    bool operator==(const NodePatch&) const = default;
};

// ---- orvane:ui/types

enum class PanelSide : uint8_t { Left, Right };

struct PanelContext {
    std::string plugin_id;
    PanelSide panel = PanelSide::Left;
    std::string mount_scheme;
    std::string mount_id;
    std::string mount_uri;
    std::string cwd;
    std::string display_path;
    bool writable = false;
    uint32_t selected_count = 0;
    uint32_t entry_count = 0;
    // The paths are held apart from selected_count, and nothing in this type ties the two
    // together; whoever fills it has to keep them in step.
    std::vector<std::string> selected_vpaths;
    std::optional<std::string> focused_vpath;
    bool operator==(const PanelContext&) const = default;
};

enum class PanelTarget : uint8_t { Current, Opposite };
enum class TabTarget : uint8_t { Current, New };

// An absent target differs from an explicit Current, so a reader can tell "no preference" from a
// choice.
struct MountUriRequest {
    std::string uri;
    std::string cwd;
    std::optional<PanelTarget> panel_target;
    std::optional<TabTarget> tab_target;
    bool operator==(const MountUriRequest&) const = default;
};

// Mixes cases with and without payload. ActivatePanel comes first, so a default-constructed
// command means activating the left panel, not doing nothing.
struct HostCommand {
    ORVANE_WIT_PAYLOAD_CASE(ActivatePanel, PanelSide);
    ORVANE_WIT_CASE(BeginCreateDir);
    ORVANE_WIT_CASE(BeginRename);
    ORVANE_WIT_CASE(GoUp);
    ORVANE_WIT_PAYLOAD_CASE(ConnectMountUri, MountUriRequest);
    ORVANE_WIT_CASE(ReloadPanel);
    ORVANE_WIT_PAYLOAD_CASE(ShowDialog, Dialog);
    ORVANE_WIT_CASE(CloseDialog);
    std::variant<ActivatePanel, BeginCreateDir, BeginRename, GoUp, ConnectMountUri, ReloadPanel,
                 ShowDialog, CloseDialog>
        value;
    bool operator==(const HostCommand&) const = default;
};

// Keep comes first, so a default-constructed response leaves the dialog as it is.
struct DialogResponse {
    ORVANE_WIT_CASE(Keep);
    ORVANE_WIT_PAYLOAD_CASE(Replace, Dialog);
    ORVANE_WIT_PAYLOAD_CASE(Patch, std::vector<NodePatch>);
    ORVANE_WIT_CASE(Close);
    // The nested case hides the outer HostCommand, so wit:: is needed to name the payload.
    ORVANE_WIT_PAYLOAD_CASE(HostCommand, wit::HostCommand);
    std::variant<Keep, Replace, Patch, Close, HostCommand> value;
    bool operator==(const DialogResponse&) const = default;
};

enum class EntryTone : uint8_t { Untracked, Modified, Staged, Conflict, Ignored };

// Ties a tone to an entry by name; the tone defaults to Untracked, so there is no value for
// "undecorated".
struct EntryDecoration {
    std::string name;
    EntryTone tone = EntryTone::Untracked;
    bool operator==(const EntryDecoration&) const = default;
};

struct ActivationRequest {
    std::vector<Permission> required_permissions;
    bool operator==(const ActivationRequest&) const = default;
};

// Cases without payload are told by their type alone, the last four carry a text. The default is
// NotFound, so a default-constructed value is still an error. IsDirectory and NotDirectory are
// types of their own, distinct from the ErrorCode cases of the same name.
struct PluginError {
    ORVANE_WIT_CASE(NotFound);
    ORVANE_WIT_CASE(PermissionDenied);
    ORVANE_WIT_CASE(NotSupported);
    ORVANE_WIT_CASE(AlreadyExists);
    ORVANE_WIT_CASE(IsDirectory);
    ORVANE_WIT_CASE(NotDirectory);
    ORVANE_WIT_PAYLOAD_CASE(InvalidArgument, std::string);
    ORVANE_WIT_PAYLOAD_CASE(Io, std::string);
    ORVANE_WIT_PAYLOAD_CASE(NetworkError, std::string);
    ORVANE_WIT_PAYLOAD_CASE(Other, std::string);
    std::variant<NotFound, PermissionDenied, NotSupported, AlreadyExists, IsDirectory, NotDirectory,
                 InvalidArgument, Io, NetworkError, Other>
        value;
    bool operator==(const PluginError&) const = default;
};

// ---- orvane:ui/panel-chrome

struct PanelChrome {
    std::vector<UiNode> top;
    std::vector<UiNode> bottom;
    bool operator==(const PanelChrome&) const = default;
};

// Listed after the definitions, in the same order; the nested case structs are left out.
ORVANE_WIT_TYPE(UiIcon);
ORVANE_WIT_TYPE(ActionRef);
ORVANE_WIT_TYPE(MenuItem);
ORVANE_WIT_TYPE(Tag);
ORVANE_WIT_TYPE(Button);
ORVANE_WIT_TYPE(Dropdown);
ORVANE_WIT_TYPE(Spacer);
ORVANE_WIT_TYPE(Label);
ORVANE_WIT_TYPE(Input);
ORVANE_WIT_TYPE(NumberInput);
ORVANE_WIT_TYPE(Checkbox);
ORVANE_WIT_TYPE(Progress);
ORVANE_WIT_TYPE(LeafNode);
ORVANE_WIT_TYPE(NodeGroup);
ORVANE_WIT_TYPE(UiNode);
ORVANE_WIT_TYPE(Dialog);
ORVANE_WIT_TYPE(FieldValue);
ORVANE_WIT_TYPE(FieldUpdate);
ORVANE_WIT_TYPE(DismissReason);
ORVANE_WIT_TYPE(UiAction);
ORVANE_WIT_TYPE(DialogEvent);
ORVANE_WIT_TYPE(ProgressState);
ORVANE_WIT_TYPE(BindingValue);
ORVANE_WIT_TYPE(NodePatch);
ORVANE_WIT_TYPE(PanelSide);
ORVANE_WIT_TYPE(PanelContext);
ORVANE_WIT_TYPE(PanelTarget);
ORVANE_WIT_TYPE(TabTarget);
ORVANE_WIT_TYPE(MountUriRequest);
ORVANE_WIT_TYPE(HostCommand);
ORVANE_WIT_TYPE(DialogResponse);
ORVANE_WIT_TYPE(EntryTone);
ORVANE_WIT_TYPE(EntryDecoration);
ORVANE_WIT_TYPE(ActivationRequest);
ORVANE_WIT_TYPE(PluginError);
ORVANE_WIT_TYPE(PanelChrome);

}  // namespace orvane::plugin_host::wit
