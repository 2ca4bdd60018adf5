#pragma once

// The navigation of the real root view: `attach_navigation` builds the host over an
// `Orvane` and the `Navigation` on it, owned by a child object of the root view, so both
// go with it. The panels hand it their lists (`set_list`), which carry the "FileList"
// listeners, and show its inline-edit field and search strips.
//
// UI thread only.

#include <QPointer>
#include <QWidget>
#include <array>
#include <memory>

#include "orvane/app/navigation/inline_edit_field.hpp"
#include "orvane/app/navigation/nav_host.hpp"
#include "orvane/app/navigation/navigation.hpp"
#include "orvane/app/navigation/terminal_control.hpp"

namespace orvane::platform {
class Opener;
}

namespace orvane::app {
class Orvane;
}

namespace orvane::app::navigation {

// Where the keyboard is, as the navigation asks it.
class FocusPort {
  public:
    virtual ~FocusPort() = default;
    virtual bool list_has_focus(bool side) const = 0;
    virtual bool window_has_focused_element() const = 0;
    virtual void focus_list(bool side) = 0;
    virtual bool is_action_available(ui::ActionId action) const = 0;
};

struct NavigationParts {
    std::shared_ptr<TerminalControl> terminal;  // null: no terminal
    std::shared_ptr<platform::Opener> opener;   // null: the desktop's (GIO)
    std::shared_ptr<FocusPort> focus;           // null: Qt's focus and the root's key layer
    std::shared_ptr<ui::Clock> clock;           // null: the steady clock
};

class RootNavHost final : public NavHost {
  public:
    RootNavHost(Orvane& root, NavigationParts parts);
    ~RootNavHost() override;

    // The side's list, which takes the keyboard for its panel.
    void set_list(bool side, QWidget* list);
    QWidget* list(bool side) const { return lists_[side]; }
    Orvane& root() const { return root_; }
    InlineEditField& field() { return *field_; }
    // For the menu's items.
    void set_navigation(std::weak_ptr<Navigation> navigation) { navigation_ = navigation; }

    core::app::AppSnapshot snapshot() const override;
    bool active_side() const override;
    std::optional<core::panel::EntryInfo> entry_info(bool side, std::size_t row) const override;
    std::optional<core::app::ListRowContext> list_row_context(bool side,
                                                              std::size_t row) const override;
    std::optional<std::string> row_path(bool side, std::size_t row) const override;
    bool container_claims(std::string_view name) const override;
    void when_executable_known(const std::string& host_path,
                               std::function<void(bool)> then) override;
    std::uint64_t listing_generation(bool side) const override;
    std::vector<std::string> previewer_ids() const override;
    void dispatch(core::app::AppCommand command) override;
    void apply(core::app::AppCommand command) override;

    QuickSearch& quick_search() override;
    bool overlay_open() const override;
    std::optional<bool> go_to_side() const override;
    bool go_to_input_has_focus() const override;
    void open_go_to_directory(bool side) override;
    void redraw() override;
    void scroll_to_cursor(bool side) override;
    void request_close_tab(bool side, const core::panel::TabRow& tab) override;
    ui::Instant now() const override;

    bool list_has_focus(bool side) const override;
    bool window_has_focused_element() const override;
    void focus_list(bool side) override;
    bool is_action_available(ui::ActionId action) const override;

    // The side's preview pane and its previewer (app/src/preview/).
    bool preview_handle_enter(bool side) override;
    bool previewer_captures_tab(bool side) const override;
    bool previewer_holds_focus(bool side) const override;

    InlineEditInput& inline_edit_input() override { return *field_; }
    TerminalControl& terminal() override { return *terminal_; }
    bool terminal_shown() const override;
    void set_terminal_shown(bool shown) override;
    // The root view's current flag, so the settings switch acts at once.
    bool focus_on_run() const override;
    platform::Opener& opener() override { return *opener_; }
    void open_terminal_menu(TerminalRunMenu menu) override;
    void close_terminal_menu() override;

  private:
    Orvane& root_;
    std::shared_ptr<TerminalControl> terminal_;
    std::shared_ptr<platform::Opener> opener_;
    std::shared_ptr<FocusPort> focus_;
    std::shared_ptr<ui::Clock> clock_;
    std::array<QPointer<QWidget>, 2> lists_;
    QPointer<InlineEditField> field_;
    std::weak_ptr<Navigation> navigation_;
};

// Builds the host and the navigation, owned by the root view; registers the root's Tab and
// F1. The pointer stays valid as long as the root view lives.
std::shared_ptr<Navigation> attach_navigation(Orvane& root, NavigationParts parts = {});
// The navigation attached to the root view; null before `attach_navigation`.
std::shared_ptr<Navigation> navigation_of(const Orvane& root);
RootNavHost* root_nav_host(const Orvane& root);

}  // namespace orvane::app::navigation
