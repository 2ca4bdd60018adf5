// What a UI plug-in hands back, from its linear memory: the bytes are the guest's memory
// with the value at offset 0, lifted as panel chrome, an optional host command, a dialog
// response or a dropdown's items (the first byte picks which, and the string encoding),
// then converted into the host's nodes, menus and dialogs. Anything lifts or fails with an
// error; what lifts reads back as the same value, and the conversion keeps its promises:
// whole percents in 0..100 and submenus one level deep under a head without an action.

#include <cmath>
#include <span>
#include <string_view>
#include <variant>

#include "fuzz_check.hpp"
#include "orvane/plugin_host/component/canonical_abi.hpp"
#include "orvane/plugin_host/ui/convert.hpp"
#include "orvane/plugin_host/wit/ui.hpp"

using orvane::fuzz::check;
namespace component = orvane::plugin_host::component;
namespace wit = orvane::plugin_host::wit;
namespace ui = orvane::plugin_host::ui;
namespace ui_model = orvane::ui_model;

namespace {

void check_percent(float value) {
    check(value >= 0.0f && value <= 100.0f && value == std::floor(value),
          "a progress is a whole percent in 0..100");
}

void check_menu(const std::vector<ui_model::MenuItem>& items, bool nested) {
    for (const auto& item : items) {
        if (item.children.empty()) continue;
        check(!nested, "submenus are one level deep");
        check(!item.action.has_value(), "a submenu's head has no action");
        for (const auto& child : item.children) {
            const std::string_view id = child.id;
            check(
                id.size() > item.id.size() && id.starts_with(item.id) && id[item.id.size()] == ':',
                "a submenu item's id begins with its head's id and ':'");
        }
        check_menu(item.children, true);
    }
}

std::size_t menu_size(const std::vector<ui_model::MenuItem>& items) {
    std::size_t n = 0;
    for (const auto& item : items)
        n += 1 + menu_size(item.children);
    return n;
}

void check_node(const ui_model::UiNode& node) {
    using N = ui_model::UiNode;
    if (const auto* p = std::get_if<N::Progress>(&node.value)) check_percent(p->value);
    if (const auto* d = std::get_if<N::Dropdown>(&node.value)) check_menu(d->items, false);
    if (const auto* r = std::get_if<N::Row>(&node.value))
        for (const auto& child : r->children)
            check_node(child);
    if (const auto* c = std::get_if<N::Column>(&node.value))
        for (const auto& child : c->children)
            check_node(child);
}

void check_dialog(const ui::Dialog& dialog) {
    check_node(dialog.child);
    for (const auto& node : dialog.footer)
        check_node(node);
}

void check_command(const ui::HostCommand& command) {
    if (const auto* show = std::get_if<ui::HostCommand::ShowDialog>(&command.value))
        check_dialog(show->dialog);
}

// Lifts a T at offset 0; none when the guest's bytes do not hold one. What lifts is
// written back as the same value.
template <class T>
std::optional<T> lift(const component::LiftSource& from) {
    const auto& type = wit::Wit<T>::type();
    auto val = component::load(*type, from, 0);
    if (!val) return std::nullopt;
    auto again = component::load(*type, from, 0);
    check(again.has_value() && *again == *val, "lifting is deterministic");
    auto typed = wit::Wit<T>::from_val(*val);
    check(typed.has_value(), "a lifted value has its type's shape");
    check(wit::Wit<T>::to_val(*typed) == *val, "the typed value reads back as the lifted one");
    return std::move(*typed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t pick = data[0];
    static constexpr component::StringEncoding kEncodings[] = {
        component::StringEncoding::Utf8, component::StringEncoding::Utf16,
        component::StringEncoding::Latin1Utf16, component::StringEncoding::Utf8};
    component::LiftSource from;
    from.memory = std::span<const std::uint8_t>(data + 1, size - 1);
    from.encoding = kEncodings[(pick >> 2) & 3];
    from.host_side = true;

    switch (pick & 3) {
        case 0:
            if (auto chrome = lift<wit::PanelChrome>(from)) {
                const std::size_t top = chrome->top.size();
                const std::size_t bottom = chrome->bottom.size();
                const ui::PanelChrome out = ui::convert_chrome(std::move(*chrome));
                check(out.top.size() == top && out.bottom.size() == bottom,
                      "chrome keeps its nodes");
                for (const auto& node : out.top)
                    check_node(node);
                for (const auto& node : out.bottom)
                    check_node(node);
            }
            break;
        case 1:
            if (auto command = lift<std::optional<wit::HostCommand>>(from); command && *command)
                check_command(ui::convert_host_command(std::move(**command)));
            break;
        case 2:
            if (auto response = lift<wit::DialogResponse>(from)) {
                const ui::DialogResponse out = ui::convert_dialog_response(std::move(*response));
                if (const auto* r = std::get_if<ui::DialogResponse::Replace>(&out.value))
                    check_dialog(r->dialog);
                if (const auto* c = std::get_if<ui::DialogResponse::Command>(&out.value))
                    check_command(c->command);
                if (const auto* p = std::get_if<ui::DialogResponse::Patch>(&out.value))
                    for (const auto& [id, value] : p->bindings)
                        if (const auto* progress =
                                std::get_if<ui_model::BindingValue::Progress>(&value.value))
                            check_percent(progress->value);
            }
            break;
        case 3:
            if (auto items = lift<std::vector<wit::MenuItem>>(from)) {
                const std::size_t count = items->size();
                const auto menu = ui::convert_menu(std::move(*items));
                check(menu_size(menu) == count, "every item stays in the menu");
                check_menu(menu, false);
            }
            break;
    }
    return 0;
}
