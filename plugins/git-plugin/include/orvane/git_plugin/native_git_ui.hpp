#pragma once

// NativeGitUi: the git plug-in's UI facet. A branch menu above local panels inside a work
// tree (check out or browse a branch) and above git mount panels (switch the mounted
// branch), and git status tones on local listings.
//
// Thread safety: the facet holds only its watched schemes and an optional checkout runner,
// both fixed at creation, so it is shared freely. Every operation reads the repository on
// the calling thread (discovery up the folder tree, references, the status), which the
// host keeps off the UI thread. A checkout either waits for git on the calling thread (no
// runner) or goes to the runner and returns at once.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/git_plugin/branches.hpp"
#include "orvane/plugin_host/ui_facet.hpp"

namespace orvane::git_plugin {

using plugin_host::ui::HostCommand;
using CheckoutResult = std::expected<void, std::string>;

// One checkout to run off the UI thread.
struct CheckoutJob {
    std::string work_tree;  // checkouts of one work tree run in submission order
    ui_model::PanelId panel = ui_model::PanelId::Left;
    std::function<CheckoutResult()> run;  // blocks until git exits; any thread
    // The command for the panel once run is done, or none; UI thread.
    std::function<std::optional<HostCommand>(const CheckoutResult&)> finish;
};

// Where the application runs checkouts: run on a pool, then finish on the UI thread and
// the command it answers applied to the job's panel.
class CheckoutRunner {
  public:
    virtual ~CheckoutRunner() = default;
    // Any thread; returns at once.
    virtual void submit(CheckoutJob job) = 0;
};

// The facet's own labels: key looked up for the locale tag, cut back at its last "-"
// (dropping a trailing "-x") until it is found, then in "en", else the key itself.
std::string git_label(std::string_view key, std::string_view locale);

// The git logo as an inline SVG document, in the text colour.
std::string_view git_branch_icon_svg();

// Repository state of a panel: a git mount's repository and mounted branch, or a local
// directory's work tree; none for anything else or when it cannot be read.
std::optional<GitPanelState> panel_repo_state(const plugin_host::ui::PanelContext& context);

// What a finished checkout asks of the panel: reload-panel, or none after writing
// "git checkout failed: {error}" to standard error.
std::optional<HostCommand> finish_checkout(const CheckoutResult& result);

class NativeGitUi final : public plugin_host::ui::UiFacet {
  public:
    // Checkouts wait for git on the calling thread.
    NativeGitUi();
    // Checkouts go to the runner.
    explicit NativeGitUi(std::shared_ptr<CheckoutRunner> runner);

    // --- What the facet is --------------------------------------------------------------

    std::string_view plugin_id() const override { return "git"; }
    // "file", "git".
    std::span<const std::string> watched_schemes() const override { return watched_schemes_; }
    // Directory changes and listing reloads.
    plugin_host::ui::ChromeSubscriptions chrome_subscriptions() const override {
        return {true, false, false, true};
    }

    // --- Panels -------------------------------------------------------------------------

    // Schemes "file" and "git".
    bool applies_to(const plugin_host::ui::PanelContext& context) override;
    // The "top:git-branch" dropdown, or empty chrome without a repository state.
    plugin_host::ui::PanelChrome render_panel_chrome(
        const plugin_host::ui::PanelContext& context) override;

    // --- Listing entries ----------------------------------------------------------------

    bool entry_decorations() const override { return true; }
    // Git status tones for "file" panels; nothing for other schemes.
    std::vector<ui_model::EntryDecoration> decorate_listing(
        const plugin_host::ui::PanelContext& context,
        std::span<const std::string_view> names) override;

    // --- Actions and dialogs ------------------------------------------------------------

    // "browse" connects git://{root}:{branch}; "checkout" (local panels only) switches
    // the work tree and asks for a reload. Anything else, or no branch, gives nothing.
    std::optional<HostCommand> handle_action(const plugin_host::ui::PanelContext& context,
                                             const plugin_host::ui::UiAction& action) override;
    // Keep: the facet opens no dialogs.
    plugin_host::ui::DialogResponse handle_dialog_event(
        const plugin_host::ui::PanelContext& context, std::string_view dialog_id,
        const plugin_host::ui::DialogEvent& event) override;

  private:
    std::vector<std::string> watched_schemes_{"file", "git"};
    std::shared_ptr<CheckoutRunner> runner_;
};

}  // namespace orvane::git_plugin
