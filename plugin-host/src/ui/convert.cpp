// The UI value conversions between the plug-in interface and the host's UI model.

#include "orvane/plugin_host/ui/convert.hpp"

#include <cmath>
#include <string_view>
#include <type_traits>
#include <utility>

namespace orvane::plugin_host::ui {

namespace {

using ui_model::UiNode;

// Merges several lambdas into one callable, so that std::visit picks one by the type of the
// alternative. A generic lambda is taken only where no exact one fits.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};

// Anything but Right becomes Left, here and in side_from_wit.
wit::PanelSide side_to_wit(PanelId side) {
    return side == PanelId::Right ? wit::PanelSide::Right : wit::PanelSide::Left;
}

PanelId side_from_wit(wit::PanelSide side) {
    return side == wit::PanelSide::Right ? PanelId::Right : PanelId::Left;
}

std::optional<ui_model::UiIcon> icon(std::optional<wit::UiIcon> icon) {
    if (!icon) return std::nullopt;
    return ui_model::UiIcon{std::move(icon->svg)};
}

// An absent action stays absent, which convert_menu later reads as a possible submenu head.
std::optional<std::string> action_id(std::optional<wit::ActionRef> action) {
    if (!action) return std::nullopt;
    return std::move(action->value);
}

// The leaf overloads fill the host structs by position, so each list must follow the order of the
// struct's members. Fields of the same type that are swapped would still compile.
UiNode::Spacer leaf(wit::Spacer n) {
    return {std::move(n.id), n.size};
}
UiNode::Label leaf(wit::Label n) {
    return {std::move(n.id), std::move(n.text)};
}
UiNode::Input leaf(wit::Input n) {
    return {std::move(n.id), std::move(n.label), std::move(n.value), std::move(n.placeholder),
            n.disabled};
}
UiNode::NumberInput leaf(wit::NumberInput n) {
    return {std::move(n.id), std::move(n.label), n.value, n.min, n.max, n.disabled};
}
UiNode::Checkbox leaf(wit::Checkbox n) {
    return {std::move(n.id), std::move(n.label), n.checked, n.disabled};
}
UiNode::Progress leaf(wit::Progress n) {
    // The host keeps a float, but it holds a whole percentage: 42.6 arrives as 43 and NaN as 0.
    return {std::move(n.id), static_cast<float>(progress_percent(n.value)), n.indeterminate,
            std::move(n.label)};
}

// The children are leaf nodes, which have no children of their own, so a row or column cannot hold
// another one and the conversion does not recurse.
std::vector<UiNode> children(std::vector<wit::LeafNode> leaves) {
    std::vector<UiNode> out;
    out.reserve(leaves.size());
    for (auto& child : leaves)
        out.push_back(convert_primitive(std::move(child)));
    return out;
}

// True when id is head, a colon and whatever follows: head "sort" matches "sort:name" but neither
// "sort" nor "sorted". The size test comes first, because it keeps the index id[head.size()] in
// range.
bool heads(std::string_view head, std::string_view id) {
    return id.size() > head.size() && id.starts_with(head) && id[head.size()] == ':';
}

// The event is only borrowed from the caller, so text is copied here instead of moved.
wit::FieldValue field_value_to_wit(const std::variant<std::string, std::int64_t, bool>& value) {
    return std::visit(
        Overload{
            [](const std::string& text) { return wit::FieldValue{{wit::FieldValue::Text{text}}}; },
            [](std::int64_t number) { return wit::FieldValue{{wit::FieldValue::Number{number}}}; },
            [](bool checked) { return wit::FieldValue{{wit::FieldValue::Checked{checked}}}; },
        },
        value);
}

// The lambdas take mutable references into the by-value parameter, so text can be moved out of it.
ui_model::BindingValue binding(wit::BindingValue value) {
    using B = ui_model::BindingValue;
    using W = wit::BindingValue;
    return std::visit(
        Overload{
            [](W::Text& v) { return B{B::Text{std::move(v.value)}}; },
            [](W::Number& v) { return B{B::Number{v.value}}; },
            [](W::Checked& v) { return B{B::Checked{v.value}}; },
            [](W::Progress& v) {
                // Uses the same rounding and clamping as a progress node, so a patched value and a
                // first-rendered one agree.
                return B{B::Progress{static_cast<float>(progress_percent(v.value.value)),
                                     v.value.indeterminate}};
            },
            [](W::Label& v) { return B{B::Label{std::move(v.value)}}; },
            [](W::Disabled& v) { return B{B::Disabled{v.value}}; },
        },
        value.value);
}

}  // namespace

// ---- host to plug-in

wit::PanelContext panel_context_to_wit(const PanelContext& c) {
    // Filled by position: the order here must be that of the members of wit::PanelContext.
    return {c.plugin_id,    side_to_wit(c.panel), c.mount_scheme,
            c.mount_id,     c.mount_uri,          c.cwd,
            c.display_path, c.writable,           c.selected_count,
            c.entry_count,  c.selected_vpaths,    c.focused_vpath};
}

wit::UiAction action_to_wit(const UiAction& action) {
    return {wit::ActionRef{action.id}, action.args};
}

wit::DialogEvent dialog_event_to_wit(const DialogEvent& event) {
    using E = DialogEvent;
    using W = wit::DialogEvent;
    return std::visit(Overload{
                          [](const E::FieldChanged& e) {
                              return W{W::FieldChanged{{e.field_id, field_value_to_wit(e.value)}}};
                          },
                          [](const E::Button& e) { return W{W::Button{action_to_wit(e.action)}}; },
                          [](const E::Dismissed& e) {
                              // Any reason other than Backdrop is reported as Escape.
                              return W{W::Dismissed{e.reason == DismissReason::Backdrop
                                                        ? wit::DismissReason::Backdrop
                                                        : wit::DismissReason::Escape}};
                          },
                      },
                      event.value);
}

// ---- plug-in to host

std::uint32_t progress_percent(float value) {
    // NaN must be caught first: it fails both comparisons below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(value)) return 0;
    // Halves round away from zero, so 0.5 gives 1, 0.4 gives 0 and 99.5 gives 100.
    const float rounded = std::round(value);
    if (rounded <= 0.0f) return 0;
    // The limits are tested while the value is still a float, so that huge values and infinity
    // give 100 instead of overflowing the cast.
    if (rounded >= 100.0f) return 100;
    return static_cast<std::uint32_t>(rounded);
}

// The payload's type selects the leaf overload, so a leaf case added to the interface does not
// compile until it has one.
ui_model::UiNode convert_primitive(wit::LeafNode node) {
    return std::visit([](auto& n) { return UiNode{leaf(std::move(n.value))}; }, node.value);
}

// Folds the plug-in's flat list into a menu with one level of submenus. An item without an action
// takes in the items directly after it whose ids are its own id, a colon and more. For example
// "file" without an action, "file:open", "file:close" and "quit" become a submenu "file" with two
// children, followed by "quit".
std::vector<ui_model::MenuItem> convert_menu(std::vector<wit::MenuItem> items) {
    std::vector<ui_model::MenuItem> flat;
    flat.reserve(items.size());
    for (auto& item : items) {
        flat.push_back({std::move(item.id),
                        std::move(item.label),
                        icon(std::move(item.icon)),
                        action_id(std::move(item.action)),
                        item.checked,
                        {}});
    }
    std::vector<ui_model::MenuItem> out;
    for (size_t i = 0; i < flat.size();) {
        ui_model::MenuItem& head = flat[i];
        size_t end = i + 1;
        // An item with an action stays a plain entry, even if the ids after it would match.
        if (!head.action) {
            // The scan stops at the first id that does not match, so a matching item further down
            // stays at the top level. It reads head.id, so the head may be moved from only after
            // this loop.
            while (end < flat.size() && heads(head.id, flat[end].id))
                ++end;
        }
        // Nothing follows that belongs to this item, so it is kept whole, with its checked state,
        // even when it has no action.
        if (end == i + 1) {
            out.push_back(std::move(head));
            i = end;
            continue;
        }
        // A submenu carries neither an action nor a check mark, so the head's checked flag is
        // dropped.
        ui_model::MenuItem submenu{std::move(head.id),
                                   std::move(head.label),
                                   std::move(head.icon),
                                   std::nullopt,
                                   false,
                                   {}};
        // Children keep their full ids and are not folded again: "file:new" and "file:new:tab" end
        // up side by side under "file".
        for (size_t k = i + 1; k < end; ++k)
            submenu.children.push_back(std::move(flat[k]));
        out.push_back(std::move(submenu));
        i = end;
    }
    return out;
}

// The composite nodes have lambdas of their own, and the generic one at the end hands the
// remaining cases to leaf. A new interface case needs either a lambda or a leaf overload to
// compile.
ui_model::UiNode convert_node(wit::UiNode node) {
    using W = wit::UiNode;
    return std::visit(
        Overload{
            [](W::Tag& n) {
                auto& t = n.value;
                return UiNode{UiNode::Tag{std::move(t.id), std::move(t.label),
                                          icon(std::move(t.icon)),
                                          action_id(std::move(t.on_click))}};
            },
            [](W::Button& n) {
                auto& b = n.value;
                // A button's action is mandatory in the interface, so its text is taken directly,
                // without action_id.
                return UiNode{UiNode::Button{std::move(b.id), std::move(b.label),
                                             icon(std::move(b.icon)), std::move(b.on_click.value)}};
            },
            [](W::Dropdown& n) {
                auto& d = n.value;
                return UiNode{UiNode::Dropdown{std::move(d.id), std::move(d.label),
                                               icon(std::move(d.icon)),
                                               convert_menu(std::move(d.items))}};
            },
            [](W::Row& n) {
                auto& g = n.value;
                return UiNode{UiNode::Row{std::move(g.id), children(std::move(g.children)), g.gap}};
            },
            [](W::Column& n) {
                auto& g = n.value;
                return UiNode{
                    UiNode::Column{std::move(g.id), children(std::move(g.children)), g.gap}};
            },
            [](auto& n) { return UiNode{leaf(std::move(n.value))}; },
        },
        node.value);
}

// The child and the footer nodes go through convert_node, so either may hold rows, columns or
// dropdowns. The footer keeps its order.
Dialog convert_dialog(wit::Dialog dialog) {
    Dialog out;
    out.id = std::move(dialog.id);
    out.title = std::move(dialog.title);
    out.child = convert_node(std::move(dialog.child));
    out.footer.reserve(dialog.footer.size());
    for (auto& node : dialog.footer)
        out.footer.push_back(convert_node(std::move(node)));
    out.dismissible = dialog.dismissible;
    return out;
}

PanelChrome convert_chrome(wit::PanelChrome chrome) {
    PanelChrome out;
    out.top.reserve(chrome.top.size());
    for (auto& node : chrome.top)
        out.top.push_back(convert_node(std::move(node)));
    out.bottom.reserve(chrome.bottom.size());
    for (auto& node : chrome.bottom)
        out.bottom.push_back(convert_node(std::move(node)));
    return out;
}

HostCommand convert_host_command(wit::HostCommand command) {
    using H = HostCommand;
    using W = wit::HostCommand;
    return std::visit(
        Overload{
            [](W::ActivatePanel& c) { return H{H::ActivatePanel{side_from_wit(c.value)}}; },
            [](W::BeginCreateDir&) { return H{H::BeginCreateDir{}}; },
            [](W::BeginRename&) { return H{H::BeginRename{}}; },
            [](W::GoUp&) { return H{H::GoUp{}}; },
            [](W::ConnectMountUri& c) {
                auto& r = c.value;
                // The two targets shrink to flags: true means the opposite panel and a new tab,
                // and any other target gives false.
                return H{H::ConnectMountUri{std::move(r.uri), std::move(r.cwd),
                                            r.panel_target == wit::PanelTarget::Opposite,
                                            r.tab_target == wit::TabTarget::New}};
            },
            [](W::ReloadPanel&) { return H{H::ReloadPanel{}}; },
            [](W::ShowDialog& c) { return H{H::ShowDialog{convert_dialog(std::move(c.value))}}; },
            [](W::CloseDialog&) { return H{H::CloseDialog{}}; },
        },
        command.value);
}

DialogResponse convert_dialog_response(wit::DialogResponse response) {
    using R = DialogResponse;
    using W = wit::DialogResponse;
    return std::visit(
        Overload{
            [](W::Keep&) { return R{R::Keep{}}; },
            [](W::Replace& r) { return R{R::Replace{convert_dialog(std::move(r.value))}}; },
            [](W::Patch& r) {
                R::Patch patch;
                // The bindings stay a list in the plug-in's order, and a node id that occurs twice
                // is kept twice.
                patch.bindings.reserve(r.value.size());
                for (auto& p : r.value)
                    patch.bindings.emplace_back(std::move(p.node_id), binding(std::move(p.value)));
                return R{std::move(patch)};
            },
            [](W::Close&) { return R{R::Close{}}; },
            [](W::HostCommand& r) {
                // Takes the same conversion as a command returned from an action, so both routes
                // accept the same set of commands.
                return R{R::Command{convert_host_command(std::move(r.value))}};
            },
        },
        response.value);
}

}  // namespace orvane::plugin_host::ui
