#pragma once

// The UI trees that UI plug-ins return as panel chrome and dialog content, the dropdown
// items inside them, and the values a plug-in binds to the nodes of its dialog. Plain
// values that own their texts and children.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvane::ui_model {

// An icon, where a node has one.
struct UiIcon {
    std::optional<std::string> svg;

    friend bool operator==(const UiIcon&, const UiIcon&) = default;
};

// One item of a dropdown; `children` are the items of its submenu, empty for a plain item.
struct MenuItem {
    std::string id;
    std::string label;
    std::optional<UiIcon> icon;
    std::optional<std::string> action;  // action id
    bool checked = false;
    std::vector<MenuItem> children;

    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

// A node of a plug-in's UI tree: the plug-in interface's eleven cases in its order, except
// that Row and Column hold full child nodes of any case.
struct UiNode {
    struct Tag {
        std::string id;
        std::string label;
        std::optional<UiIcon> icon;
        std::optional<std::string> on_click;
        friend bool operator==(const Tag&, const Tag&) = default;
    };
    struct Button {
        std::string id;
        std::string label;
        std::optional<UiIcon> icon;
        std::string on_click;
        friend bool operator==(const Button&, const Button&) = default;
    };
    struct Dropdown {
        std::string id;
        std::string label;
        std::optional<UiIcon> icon;
        std::vector<MenuItem> items;
        friend bool operator==(const Dropdown&, const Dropdown&) = default;
    };
    struct Row {
        std::string id;
        std::vector<UiNode> children;
        std::optional<std::uint32_t> gap;
        friend bool operator==(const Row&, const Row&) = default;
    };
    struct Column {
        std::string id;
        std::vector<UiNode> children;
        std::optional<std::uint32_t> gap;
        friend bool operator==(const Column&, const Column&) = default;
    };
    struct Spacer {
        std::string id;
        std::uint32_t size = 0;
        friend bool operator==(const Spacer&, const Spacer&) = default;
    };
    struct Label {
        std::string id;
        std::string text;
        friend bool operator==(const Label&, const Label&) = default;
    };
    struct Input {
        std::string id;
        std::optional<std::string> label;
        std::string value;
        std::optional<std::string> placeholder;
        bool disabled = false;
        friend bool operator==(const Input&, const Input&) = default;
    };
    struct NumberInput {
        std::string id;
        std::optional<std::string> label;
        std::optional<std::int64_t> value;
        std::optional<std::int64_t> min;
        std::optional<std::int64_t> max;
        bool disabled = false;
        friend bool operator==(const NumberInput&, const NumberInput&) = default;
    };
    struct Checkbox {
        std::string id;
        std::string label;
        bool checked = false;
        bool disabled = false;
        friend bool operator==(const Checkbox&, const Checkbox&) = default;
    };
    struct Progress {
        std::string id;
        float value = 0.0f;
        bool indeterminate = false;
        std::optional<std::string> label;
        friend bool operator==(const Progress&, const Progress&) = default;
    };

    using Value = std::variant<Tag, Button, Dropdown, Row, Column, Spacer, Label, Input,
                               NumberInput, Checkbox, Progress>;
    Value value;

    friend bool operator==(const UiNode&, const UiNode&) = default;
};

// A node with the id of the plug-in that produced it, attached when panel chrome is
// collected.
struct AnnotatedUiNode {
    UiNode node;
    std::string annotation;

    friend bool operator==(const AnnotatedUiNode&, const AnnotatedUiNode&) = default;
};

// A value a plug-in binds to a node of its dialog; the host keeps them by node id.
struct BindingValue {
    struct Text {
        std::string value;
        friend bool operator==(const Text&, const Text&) = default;
    };
    struct Number {
        std::int64_t value = 0;
        friend bool operator==(const Number&, const Number&) = default;
    };
    struct Checked {
        bool value = false;
        friend bool operator==(const Checked&, const Checked&) = default;
    };
    struct Progress {
        float value = 0.0f;
        bool indeterminate = false;
        friend bool operator==(const Progress&, const Progress&) = default;
    };
    struct Label {
        std::string value;
        friend bool operator==(const Label&, const Label&) = default;
    };
    struct Disabled {
        bool value = false;
        friend bool operator==(const Disabled&, const Disabled&) = default;
    };

    using Value = std::variant<Text, Number, Checked, Progress, Label, Disabled>;
    Value value;

    friend bool operator==(const BindingValue&, const BindingValue&) = default;
};

}  // namespace orvane::ui_model
