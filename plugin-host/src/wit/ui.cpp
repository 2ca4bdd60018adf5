/*
 * Describes the user-interface types exchanged with plugins in the terms of WIT, the interface
 * language of WebAssembly components. Records pair a WIT field name with a pointer to the C++
 * member that holds it, while variants and enumerations give a WIT name and an ordered list of
 * case names. The descriptions nest: a dialog refers to its child and footer, a dialog response
 * can carry a host command, and so on down to plain values. The code in world.cpp reads them
 * through Wit<T>::type() when it builds function signatures, so a change here also changes the
 * signatures that use the type.
 */
#include "orvane/plugin_host/wit/ui.hpp"

#include "wit/codec_impl.hpp"

namespace orvane::plugin_host::wit {

using detail::field;

// Names and order are both part of the binary contract. A record is laid out in field order, and a
// variant or enumeration is passed as the index of its case, so in dismiss-reason "escape" is 0
// and "backdrop" is 1. The case lists name no C++ alternative or enumerator, which leaves position
// as the only link: inserting or swapping a name without the same change in the C++ type would
// pair values with the wrong case. WIT names use hyphens where the members use underscores, as
// with "on-click" and on_click, so both spellings must be kept when a field is added.
ORVANE_WIT_DEFINE(UiIcon, detail::record("ui-icon", field("svg", &UiIcon::svg)))

ORVANE_WIT_DEFINE(ActionRef, detail::record("action-ref", field("value", &ActionRef::value)))

ORVANE_WIT_DEFINE(MenuItem,
                  detail::record("menu-item", field("id", &MenuItem::id),
                                 field("label", &MenuItem::label), field("icon", &MenuItem::icon),
                                 field("action", &MenuItem::action),
                                 field("checked", &MenuItem::checked)))

ORVANE_WIT_DEFINE(Tag, detail::record("tag", field("id", &Tag::id), field("label", &Tag::label),
                                      field("icon", &Tag::icon), field("on-click", &Tag::on_click)))

ORVANE_WIT_DEFINE(Button,
                  detail::record("button", field("id", &Button::id), field("label", &Button::label),
                                 field("icon", &Button::icon),
                                 field("on-click", &Button::on_click)))

ORVANE_WIT_DEFINE(Dropdown,
                  detail::record("dropdown", field("id", &Dropdown::id),
                                 field("label", &Dropdown::label), field("icon", &Dropdown::icon),
                                 field("items", &Dropdown::items)))

ORVANE_WIT_DEFINE(Spacer,
                  detail::record("spacer", field("id", &Spacer::id), field("size", &Spacer::size)))

ORVANE_WIT_DEFINE(Label,
                  detail::record("label", field("id", &Label::id), field("text", &Label::text)))

ORVANE_WIT_DEFINE(Input,
                  detail::record("input", field("id", &Input::id), field("label", &Input::label),
                                 field("value", &Input::value),
                                 field("placeholder", &Input::placeholder),
                                 field("disabled", &Input::disabled)))

ORVANE_WIT_DEFINE(NumberInput,
                  detail::record("number-input", field("id", &NumberInput::id),
                                 field("label", &NumberInput::label),
                                 field("value", &NumberInput::value),
                                 field("min", &NumberInput::min), field("max", &NumberInput::max),
                                 field("disabled", &NumberInput::disabled)))

ORVANE_WIT_DEFINE(Checkbox, detail::record("checkbox", field("id", &Checkbox::id),
                                           field("label", &Checkbox::label),
                                           field("checked", &Checkbox::checked),
                                           field("disabled", &Checkbox::disabled)))

ORVANE_WIT_DEFINE(Progress, detail::record("progress", field("id", &Progress::id),
                                           field("value", &Progress::value),
                                           field("indeterminate", &Progress::indeterminate),
                                           field("label", &Progress::label)))

ORVANE_WIT_DEFINE(LeafNode, detail::variant<LeafNode>("leaf-node", "spacer", "label", "input",
                                                      "number-input", "checkbox", "progress"))

ORVANE_WIT_DEFINE(NodeGroup, detail::record("node-group", field("id", &NodeGroup::id),
                                            field("children", &NodeGroup::children),
                                            field("gap", &NodeGroup::gap)))

ORVANE_WIT_DEFINE(UiNode, detail::variant<UiNode>("ui-node", "tag", "button", "dropdown", "row",
                                                  "column", "spacer", "label", "input",
                                                  "number-input", "checkbox", "progress"))

ORVANE_WIT_DEFINE(Dialog,
                  detail::record("dialog", field("id", &Dialog::id), field("title", &Dialog::title),
                                 field("child", &Dialog::child), field("footer", &Dialog::footer),
                                 field("dismissible", &Dialog::dismissible)))

ORVANE_WIT_DEFINE(FieldValue,
                  detail::variant<FieldValue>("field-value", "text", "number", "checked"))

ORVANE_WIT_DEFINE(FieldUpdate,
                  detail::record("field-update", field("field-id", &FieldUpdate::field_id),
                                 field("value", &FieldUpdate::value)))

ORVANE_WIT_DEFINE(DismissReason,
                  detail::enumeration<DismissReason>("dismiss-reason", "escape", "backdrop"))

ORVANE_WIT_DEFINE(UiAction, detail::record("ui-action", field("id", &UiAction::id),
                                           field("args", &UiAction::args)))

ORVANE_WIT_DEFINE(DialogEvent, detail::variant<DialogEvent>("dialog-event", "field-changed",
                                                            "button", "dismissed"))

ORVANE_WIT_DEFINE(ProgressState,
                  detail::record("progress-state", field("value", &ProgressState::value),
                                 field("indeterminate", &ProgressState::indeterminate)))

ORVANE_WIT_DEFINE(BindingValue,
                  detail::variant<BindingValue>("binding-value", "text", "number", "checked",
                                                "progress", "label", "disabled"))

ORVANE_WIT_DEFINE(NodePatch, detail::record("node-patch", field("node-id", &NodePatch::node_id),
                                            field("value", &NodePatch::value)))

ORVANE_WIT_DEFINE(PanelSide, detail::enumeration<PanelSide>("panel-side", "left", "right"))

ORVANE_WIT_DEFINE(PanelContext,
                  detail::record("panel-context", field("plugin-id", &PanelContext::plugin_id),
                                 field("panel", &PanelContext::panel),
                                 field("mount-scheme", &PanelContext::mount_scheme),
                                 field("mount-id", &PanelContext::mount_id),
                                 field("mount-uri", &PanelContext::mount_uri),
                                 field("cwd", &PanelContext::cwd),
                                 field("display-path", &PanelContext::display_path),
                                 field("writable", &PanelContext::writable),
                                 field("selected-count", &PanelContext::selected_count),
                                 field("entry-count", &PanelContext::entry_count),
                                 field("selected-vpaths", &PanelContext::selected_vpaths),
                                 field("focused-vpath", &PanelContext::focused_vpath)))

ORVANE_WIT_DEFINE(PanelTarget,
                  detail::enumeration<PanelTarget>("panel-target", "current", "opposite"))

ORVANE_WIT_DEFINE(TabTarget, detail::enumeration<TabTarget>("tab-target", "current", "new"))

ORVANE_WIT_DEFINE(MountUriRequest,
                  detail::record("mount-uri-request", field("uri", &MountUriRequest::uri),
                                 field("cwd", &MountUriRequest::cwd),
                                 field("panel-target", &MountUriRequest::panel_target),
                                 field("tab-target", &MountUriRequest::tab_target)))

ORVANE_WIT_DEFINE(HostCommand,
                  detail::variant<HostCommand>("host-command", "activate-panel", "begin-create-dir",
                                               "begin-rename", "go-up", "connect-mount-uri",
                                               "reload-panel", "show-dialog", "close-dialog"))

ORVANE_WIT_DEFINE(DialogResponse,
                  detail::variant<DialogResponse>("dialog-response", "keep", "replace", "patch",
                                                  "close", "host-command"))

ORVANE_WIT_DEFINE(EntryTone, detail::enumeration<EntryTone>("entry-tone", "untracked", "modified",
                                                            "staged", "conflict", "ignored"))

ORVANE_WIT_DEFINE(EntryDecoration,
                  detail::record("entry-decoration", field("name", &EntryDecoration::name),
                                 field("tone", &EntryDecoration::tone)))

ORVANE_WIT_DEFINE(ActivationRequest,
                  detail::record("activation-request",
                                 field("required-permissions",
                                       &ActivationRequest::required_permissions)))

ORVANE_WIT_DEFINE(PluginError,
                  detail::variant<PluginError>("plugin-error", "not-found", "permission-denied",
                                               "not-supported", "already-exists", "is-directory",
                                               "not-directory", "invalid-argument", "io",
                                               "network-error", "other"))

ORVANE_WIT_DEFINE(PanelChrome, detail::record("panel-chrome", field("top", &PanelChrome::top),
                                              field("bottom", &PanelChrome::bottom)))

}  // namespace orvane::plugin_host::wit
