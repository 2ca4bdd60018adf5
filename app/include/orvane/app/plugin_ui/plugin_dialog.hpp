#pragma once

// The plug-in dialog: the one dialog a UI plug-in may put in front of the main window. The
// application state holds it (`PluginDialogState`); this shows it as a 480 px modal of the
// window's dialog layer ("plugin-dialog"), its title, body and footer drawn by the node
// renderer in dialog mode. Buttons, checkboxes, Enter (confirm), Escape (cancel, only when
// the dialog is dismissible) and the poll tick's "cyclic-tick" go back to the plug-in as
// dialog events; its answers keep, replace, patch or close the dialog in the state, and
// every sync pass brings the shown dialog in line with the state.
//
// UI thread only.

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "orvane/app/plugin_ui/ui_nodes.hpp"
#include "orvane/app/services.hpp"
#include "orvane/core/app/app_types.hpp"

class QLabel;

namespace orvane::app::plugin_ui {

inline constexpr const char* kPluginDialogId = "plugin-dialog";
inline constexpr int kPluginDialogWidth = 480;

// Seeds the input state from one node and its subtree: a field's text from its text (or
// number) binding, else its value; a checkbox from its checked binding, else its state.
void create_dialog_inputs(const UiNode& node, const BindingMap& bindings, DialogInputs& inputs);
// Builds the input state anew when it was built for another dialog id; keeps it otherwise,
// so what the user typed survives patches and replaces under the same id.
void sync_plugin_dialog_inputs(const core::app::PluginDialogState& dialog, DialogInputs& inputs);
// The action confirm sends: the first footer button whose action is "ok", else the last
// footer button; none without one.
std::optional<std::string> default_button_action(const plugin_host::ui::Dialog& dialog);

// The dialog's content: title, body and footer.
class PluginDialogHost final : public QWidget {
  public:
    PluginDialogHost(Orvane& root, std::shared_ptr<DialogInputs> inputs, const std::string& title,
                     bool dismissible);
    ~PluginDialogHost() override;

    // Draws the dialog as the state holds it.
    void render(const core::app::PluginDialogState& dialog);
    // Confirm: sends the default button's event; true when the plug-in closed the dialog in
    // its answer. Nothing is sent, and false comes back, without a footer button.
    bool press_default_button();
    // Cancel: a dismissible dialog sends dismissed (escape). Always false: the dialog goes
    // only when its plug-in closes it.
    bool dismiss();

  private:
    QPointer<Orvane> root_;
    std::shared_ptr<DialogInputs> inputs_;
    bool dismissible_;
    QLabel* title_ = nullptr;
    std::unique_ptr<NodeList> body_;
    std::unique_ptr<NodeList> footer_;
};

// The root view's plug-in dialog service.
class PluginDialogService final : public PluginDialogs {
  public:
    PluginDialogService();
    ~PluginDialogService() override;

    // The poll tick's event: field-changed { element id, number 0 }.
    void send_event(Orvane& root, std::uint8_t kind, std::string_view element_id) override;
    // The sync pass: with the overlay duty, closes a shown dialog the state no longer holds
    // (or holds under another id) and schedules the opening of the state's dialog when no
    // other dialog is up; a pending transfer's dialog comes first. Then the shown dialog
    // is drawn, and the input state is dropped while no dialog is held.
    void sync(Orvane& root, const core::app::AppSnapshot& snapshot, bool overlay_duty) override;

    // Opens the state's dialog on a later turn, when the state still holds it under this id
    // and no dialog is up then.
    void show_plugin_dialog_deferred(Orvane& root, std::string dialog_id);
    // Opens the state's dialog now.
    void open_plugin_dialog(Orvane& root);

    PluginDialogHost* host() const { return host_.data(); }
    const DialogInputs& inputs() const { return *inputs_; }

  private:
    std::shared_ptr<DialogInputs> inputs_;
    QPointer<PluginDialogHost> host_;
    bool open_queued_ = false;
};

}  // namespace orvane::app::plugin_ui
