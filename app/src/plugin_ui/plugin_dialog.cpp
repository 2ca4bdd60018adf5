/*
 * Shows the plug-in dialog held in the core state as a dialog layer of the main window and keeps
 * the two in step. The service's sync compares the snapshot with the root's overlay, closes a
 * layer whose dialog is gone or replaced, queues the opening of a new one and renders again the
 * one on show. Service and host share one DialogInputs, filled once per dialog id, so what the
 * user typed outlives later renders. Buttons and Escape go back to the core as dialog events; the
 * layer follows when the state changes.
 */
#include "orvane/app/plugin_ui/plugin_dialog.hpp"

#include <QBoxLayout>
#include <QLabel>
#include <QMetaObject>

#include "orvane/app/layers.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/app/window.hpp"

namespace orvane::app::plugin_ui {

using core::app::PluginDialogState;
using plugin_host::ui::DialogEvent;

namespace {

// Null stands both for an id without a binding and for a binding of another case, so callers can
// fall back to the node's own value.
template <class Case>
const Case* binding_of(const BindingMap& bindings, const std::string& id) {
    auto it = bindings.find(id);
    return it == bindings.end() ? nullptr : std::get_if<Case>(&it->second.value);
}

bool is_plugin_dialog(const std::optional<Overlay>& overlay) {
    return overlay && std::holds_alternative<PluginDialog>(*overlay);
}

// The top layer is closed only if it carries the plug-in dialog's id, so a different dialog on top
// stays open.
void close_plugin_layer(Orvane& root) {
    MainWindow* window = root.window_host();
    if (!window) return;
    DialogLayer& dialogs = window->dialogs();
    if (dialogs.has_dialog() && dialogs.top_id() == QLatin1String(kPluginDialogId))
        dialogs.close_top();
}

// Counts whichever dialog is up, not just a plug-in's, because a new one has to wait for it.
bool kit_dialog_shown(Orvane& root) {
    MainWindow* window = root.window_host();
    return window && window->dialogs().has_dialog();
}

}  // namespace

// ---- Input state

void create_dialog_inputs(const UiNode& node, const BindingMap& bindings, DialogInputs& inputs) {
    // Fields inside rows and columns are reached by recursion. The remaining node cases hold no
    // user input and store nothing.
    std::visit(
        [&](const auto& n) {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, UiNode::Row> || std::is_same_v<N, UiNode::Column>) {
                for (const UiNode& child : n.children)
                    create_dialog_inputs(child, bindings, inputs);
            } else if constexpr (std::is_same_v<N, UiNode::Input>) {
                // A bound text wins over the node's own: value "a" with a binding of "b" starts
                // the field at "b".
                const auto* text = binding_of<BindingValue::Text>(bindings, n.id);
                inputs.inputs.set(n.id, QString::fromStdString(text ? text->value : n.value));
            } else if constexpr (std::is_same_v<N, UiNode::NumberInput>) {
                // A number field with neither a value nor a binding starts as empty text, not as
                // "0".
                std::optional<std::int64_t> value = n.value;
                if (const auto* number = binding_of<BindingValue::Number>(bindings, n.id))
                    value = number->value;
                inputs.inputs.set(n.id, value ? QString::number(*value) : QString());
            } else if constexpr (std::is_same_v<N, UiNode::Checkbox>) {
                const auto* checked = binding_of<BindingValue::Checked>(bindings, n.id);
                inputs.checks.set(n.id, checked ? checked->value : n.checked);
            }
        },
        node.value);
}

void sync_plugin_dialog_inputs(const PluginDialogState& state, DialogInputs& inputs) {
    // For the dialog already built this is where it ends. Running on would put the starting values
    // back over what the user has typed, on every render.
    if (inputs.built_for == state.dialog.id) return;
    inputs.built_for = state.dialog.id;
    inputs.inputs.clear();
    inputs.checks.clear();
    create_dialog_inputs(state.dialog.child, state.bindings, inputs);
    for (const UiNode& node : state.dialog.footer)
        create_dialog_inputs(node, state.bindings, inputs);
}

// Picks the action that Enter stands for. "ok" wins wherever it sits, else the last button does:
// "cancel", "save" gives "save", while "ok", "help" gives "ok". Only buttons directly in the
// footer count, not those nested in a row; with none the result is empty.
std::optional<std::string> default_button_action(const plugin_host::ui::Dialog& dialog) {
    std::optional<std::string> last;
    for (const UiNode& node : dialog.footer) {
        const auto* button = std::get_if<UiNode::Button>(&node.value);
        if (!button) continue;
        if (button->on_click == "ok") return button->on_click;
        last = button->on_click;
    }
    return last;
}

// ---- The dialog's content

PluginDialogHost::PluginDialogHost(Orvane& root, std::shared_ptr<DialogInputs> inputs,
                                   const std::string& title, bool dismissible)
    : root_(&root), inputs_(std::move(inputs)), dismissible_(dismissible) {
    setObjectName(QStringLiteral("plugin-dialog-content"));
    setStyleSheet(plugin_node_style_sheet() +
                  QStringLiteral("#plugin-dialog-title { font-size: 14px; font-weight: 600; }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("plugin-dialog-title"));
    // Plain text keeps markup in a plug-in's title from being interpreted.
    title_->setTextFormat(Qt::PlainText);
    title_->setText(QString::fromStdString(title));
    column->addWidget(title_);

    auto* body = new QWidget(this);
    body->setObjectName(QStringLiteral("plugin-dialog-body"));
    auto* body_layout = new QVBoxLayout(body);
    body_layout->setContentsMargins(0, 0, 0, 0);
    body_ = std::make_unique<NodeList>(body, body_layout);
    column->addWidget(body);

    // The footer's buttons sit at its end; the stretch stays in front of them.
    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("plugin-dialog-footer"));
    auto* footer_row = new QHBoxLayout(footer);
    footer_row->setContentsMargins(0, 0, 0, 0);
    footer_row->setSpacing(8);
    footer_row->setAlignment(Qt::AlignRight);
    footer_ = std::make_unique<NodeList>(footer, footer_row);
    column->addWidget(footer);
}

PluginDialogHost::~PluginDialogHost() = default;

void PluginDialogHost::render(const PluginDialogState& state) {
    // The inputs must be in place before the nodes are rendered, since a field view looks up its
    // text by id and hides its edit when there is none.
    sync_plugin_dialog_inputs(state, *inputs_);
    // The context lives just for this call and is shared by body and footer; views copy out of it
    // what their listeners need later.
    const UiNodeContext context{state.plugin_id, &state.bindings, inputs_, root_, state.side};
    body_->render({{&state.dialog.child, &context}});
    std::vector<NodeList::Item> footer;
    for (const UiNode& node : state.dialog.footer)
        footer.push_back({&node, &context});
    footer_->render(footer);
}

bool PluginDialogHost::press_default_button() {
    if (!root_) return false;
    // A copy of the state, so the action can be worked out without holding on to the cached
    // snapshot.
    const std::optional<PluginDialogState> state = root_->state().snapshot_cached().plugin_dialog;
    if (!state) return false;
    const std::optional<std::string> action = default_button_action(state->dialog);
    if (!action) return false;
    send_plugin_dialog_event(
        *root_, DialogEvent{DialogEvent::Button{{*action, plugin_dialog_values(*inputs_)}}});
    // The state is read again after the event: the result is true only if no plug-in dialog is
    // left in it. A plug-in that keeps its dialog open gets false here.
    return root_ && !root_->state().snapshot_cached().plugin_dialog;
}

// Reports the wish to close and returns false in every case. The layer goes later, when sync finds
// that the state has dropped the dialog; a dialog that may not be dismissed sends nothing.
bool PluginDialogHost::dismiss() {
    if (dismissible_ && root_)
        send_plugin_dialog_event(
            *root_, DialogEvent{DialogEvent::Dismissed{plugin_host::ui::DismissReason::Escape}});
    return false;
}

// ---- The service

PluginDialogService::PluginDialogService() : inputs_(std::make_shared<DialogInputs>()) {}

PluginDialogService::~PluginDialogService() = default;

void PluginDialogService::send_event(Orvane& root, std::uint8_t, std::string_view element_id) {
    send_plugin_dialog_event(root, DialogEvent{DialogEvent::FieldChanged{
                                       std::string(element_id), std::int64_t{0}}});
}

void PluginDialogService::sync(Orvane& root, const core::app::AppSnapshot& snapshot,
                               bool overlay_duty) {
    const std::optional<PluginDialogState>& dialog = snapshot.plugin_dialog;
    std::optional<Overlay>& overlay = root.overlay();
    // Without the duty, opening and closing are skipped, but the inputs are still cleared and a
    // shown dialog is still rendered below.
    if (overlay_duty) {
        bool check = true;
        if (!overlay) {
            // A pending transfer's dialog opens first; this one waits.
            check = !snapshot.transfer;
        } else if (const auto* shown = std::get_if<PluginDialog>(&*overlay)) {
            // The overlay is stale when the state has no dialog or one with another id. If dialog
            // A gave way to B, A's layer is closed here and, with no transfer waiting, B is queued
            // further down in the same pass.
            if (!dialog || dialog->dialog.id != shown->id) {
                close_plugin_layer(root);
                overlay.reset();
                root.request_sync();
                if (snapshot.transfer) {
                    // The transfer takes the free place, so the plug-in dialog is held back. Its
                    // opening is queued to run after this pass rather than inside it.
                    check = false;
                    QPointer<Orvane> held(&root);
                    QMetaObject::invokeMethod(
                        &root,
                        [held] {
                            if (held) held->open_transfer_dialog();
                        },
                        Qt::QueuedConnection);
                }
            }
        } else {
            // Over the transfer dialog the check finds a dialog up and waits; any other
            // overlay is left alone until it goes.
            check = std::holds_alternative<TransferDialog>(*overlay);
        }
        if (check && dialog && !kit_dialog_shown(root))
            show_plugin_dialog_deferred(root, dialog->dialog.id);
    }

    if (!dialog) {
        // Forgetting the id matters as much as emptying the maps: if the same id came back, an
        // unchanged built_for would skip the filling and leave its fields without entries.
        inputs_->built_for.reset();
        inputs_->inputs.clear();
        inputs_->checks.clear();
        return;
    }
    // The host draws only while the overlay names this very dialog. Before a replacement has
    // opened, the host may still belong to the one before it.
    if (host_ && is_plugin_dialog(overlay) && std::get<PluginDialog>(*overlay).id == dialog->dialog.id)
        host_->render(*dialog);
}

void PluginDialogService::show_plugin_dialog_deferred(Orvane& root, std::string dialog_id) {
    // One opening waits at a time, however many passes run before the event loop gets to it.
    if (open_queued_) return;
    open_queued_ = true;
    QPointer<Orvane> held(&root);
    QMetaObject::invokeMethod(
        &root,
        [this, held, id = std::move(dialog_id)] {
            if (!held) return;
            open_queued_ = false;
            // The state may have moved on while the call was queued, so the dialog is read afresh
            // and opened only if its id still matches and no other dialog has come up.
            const auto dialog = held->state().snapshot_cached().plugin_dialog;
            if (dialog && dialog->dialog.id == id && !kit_dialog_shown(*held))
                open_plugin_dialog(*held);
        },
        Qt::QueuedConnection);
}

void PluginDialogService::open_plugin_dialog(Orvane& root) {
    MainWindow* window = root.window_host();
    const std::optional<PluginDialogState> dialog = root.state().snapshot_cached().plugin_dialog;
    if (!window || !dialog || window->dialogs().has_dialog()) return;
    const bool dismissible = dialog->dialog.dismissible;
    auto* host = new PluginDialogHost(root, inputs_, dialog->dialog.title, dismissible);
    host_ = host;
    // Filled before the layer opens, so the dialog is handed over with its content in place.
    host->render(*dialog);
    // The callbacks belong to the layer and may run when the host is gone; the guarded pointer
    // then makes them answer false.
    QPointer<PluginDialogHost> held_host(host);
    QPointer<Orvane> held(&root);
    window->dialogs().open(DialogSpec{
        .id = QString::fromLatin1(kPluginDialogId),
        .content = host,
        .on_ok = [held_host] { return held_host && held_host->press_default_button(); },
        .on_cancel = [held_host] { return held_host && held_host->dismiss(); },
        // The corner's "×" is the cancel of a dialog that may be dismissed.
        .close_control = dismissible,
        .width = kPluginDialogWidth,
        // Whichever way it went, the next pass brings overlay and state in line again.
        .on_closed =
            [held] {
                if (held) held->request_sync();
            },
    });
    // Records which dialog is up; sync compares this id with the state to decide between rendering
    // and closing.
    root.overlay() = PluginDialog{dialog->dialog.id};
    root.request_sync();
}

}  // namespace orvane::app::plugin_ui
