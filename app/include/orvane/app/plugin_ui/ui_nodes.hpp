#pragma once

// The renderer of UI plug-in nodes: the tags, buttons, dropdowns, rows and fields that a
// plug-in hands out as panel chrome or as the content of its dialog.
//
// Nodes are long-lived widgets keyed by element id: every sync pass hands a `NodeList` the
// nodes as they stand, and it updates the widget of each id in place, makes the new ones
// and drops the gone ones. A typed field therefore keeps its text and focus across passes.
// Element ids are objectNames; plug-in texts are shown as plain text.
//
// Two modes, chosen by the context: panel chrome (clicks become plug-in actions) and
// dialog (buttons and checkboxes become events of the open plug-in dialog).
//
// UI thread only. Listeners reach the root view through a QPointer and do nothing once it
// is gone.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/plugin_host/ui_types.hpp"
#include "orvane/ui_model/ui_node.hpp"

class QBoxLayout;

namespace orvane::app {
class Orvane;
}

namespace orvane::app::plugin_ui {

using ui_model::BindingValue;
using ui_model::UiNode;
using BindingMap = std::map<std::string, BindingValue>;

// A small map that keeps its keys in insertion order: the dialog's fields go back to the
// plug-in in the order of the tree walk.
template <class V>
class OrderedMap {
  public:
    V* find(std::string_view key) {
        for (auto& [k, v] : entries_)
            if (k == key) return &v;
        return nullptr;
    }
    const V* find(std::string_view key) const {
        return const_cast<OrderedMap*>(this)->find(key);
    }
    // A key already present keeps its place and takes the new value.
    void set(std::string key, V value) {
        if (V* v = find(key)) {
            *v = std::move(value);
            return;
        }
        entries_.emplace_back(std::move(key), std::move(value));
    }
    void clear() { entries_.clear(); }
    const std::vector<std::pair<std::string, V>>& entries() const { return entries_; }

  private:
    std::vector<std::pair<std::string, V>> entries_;
};

// The input state of the open plug-in dialog: the text of every input and number-input
// node and the state of every checkbox node, by node id, and the dialog id they were
// seeded for.
struct DialogInputs {
    std::optional<std::string> built_for;
    OrderedMap<QString> inputs;
    OrderedMap<bool> checks;
};

// The render context. Dialog mode has `dialog` set (the dialog's input state); panel chrome
// mode has none and an empty binding map.
struct UiNodeContext {
    std::string plugin_id;
    const BindingMap* bindings = nullptr;
    std::shared_ptr<DialogInputs> dialog;
    QPointer<Orvane> root;
    bool side = false;

    bool dialog_mode() const { return dialog != nullptr; }
};

// The node id itself in a dialog; "chrome-<side>-<plug-in id>-<node id>" in panel chrome.
QString element_id(const UiNodeContext& context, std::string_view node_id);
// The node's label binding, when it has one.
std::optional<std::string> bound_label(const BindingMap* bindings, std::string_view node_id);
// The id of the node, whatever its kind.
const std::string& node_id(const UiNode& node);

// ---- What the widgets send

// A plug-in action for the side: `cmd::PluginAction` through the root view.
void send_plugin_ui_event(Orvane& root, bool side, std::string_view plugin_id,
                          std::string action_id, std::vector<std::string> args);
// An event of the open plug-in dialog: `cmd::PluginDialogEvent` with the dialog's plug-in,
// id and side; dropped while no dialog is open.
void send_plugin_dialog_event(Orvane& root, plugin_host::ui::DialogEvent event);
// The dialog's values as "<node id>=<text>", every input field first, then every checkbox
// ("true" or "false"), each group in the order of the tree walk.
std::vector<std::string> plugin_dialog_values(const DialogInputs& inputs);

// ---- Icons

// A plug-in's SVG icon at the small icon size (14 px), rendered from the markup alone and
// cached by it. A null pixmap for markup that is too long (over 32 KiB), names an outside
// image, or does not parse.
QPixmap plugin_svg_icon(std::string_view svg, qreal device_ratio = 1);

// ---- Widgets

// The look of the node widgets under a widget that holds some: kit buttons of one variant,
// bordered tags, the label and field text sizes.
QString plugin_node_style_sheet();

class NodeView;

// The rendered nodes of one box layout, in list order.
class NodeList {
  public:
    struct Item {
        const UiNode* node;
        const UiNodeContext* context;
    };

    // The widgets go into `layout`, whose parent widget is `owner`.
    NodeList(QWidget* owner, QBoxLayout* layout);
    ~NodeList();
    NodeList(const NodeList&) = delete;
    NodeList& operator=(const NodeList&) = delete;

    // Shows these nodes: a node whose element id and kind are shown already is updated in
    // place, the others are made; what is no longer there goes.
    void render(const std::vector<Item>& items);
    std::size_t size() const { return shown_.size(); }

  private:
    QWidget* owner_;
    QBoxLayout* layout_;
    std::vector<std::pair<QString, QPointer<NodeView>>> shown_;
};

// A row of panel chrome nodes (a panel strip's plug-in part, a preview row's group): each
// node with its plug-in's id, for one side.
class ChromeGroup final : public QWidget {
  public:
    ChromeGroup(Orvane& root, bool side, const QString& name, QWidget* parent);
    ~ChromeGroup() override;

    void show_nodes(const std::vector<ui_model::AnnotatedUiNode>& nodes);

  private:
    QPointer<Orvane> root_;
    bool side_;
    BindingMap no_bindings_;
    std::unique_ptr<NodeList> list_;
};

}  // namespace orvane::app::plugin_ui
