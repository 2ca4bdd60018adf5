/*
 * Puts a branch dropdown on panels that show a git mount or a folder inside a local repository,
 * and carries out what is picked from it. Drawing and acting both work out the repository afresh
 * from the panel context through panel_repo_state, so no repository state is kept between the
 * calls. Browsing answers with a mount URI for the host to connect to. A checkout runs in place or
 * as a job on the runner, and in both cases finish_checkout turns its result into a panel reload
 * or a line on stderr.
 */
#include "orvane/git_plugin/native_git_ui.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <utility>

#include "orvane/git_plugin/decor.hpp"
#include "orvane/git_plugin/mount_uri.hpp"
#include "orvane/i18n/locale.hpp"

namespace orvane::git_plugin {

namespace {

using plugin_host::ui::DialogResponse;
using plugin_host::ui::PanelChrome;
using plugin_host::ui::PanelContext;
using plugin_host::ui::UiAction;
using ui_model::MenuItem;
using ui_model::UiIcon;
using ui_model::UiNode;

struct LabelRow {
    std::string_view locale;
    std::string_view key;
    std::string_view text;
};

// git_label falls back to "en", so a key needs its English row here or the bare key is shown. The
// size in the type has to grow with the rows.
constexpr std::array<LabelRow, 4> kLabels{{
    {"en", "git.browse", "Browse"},
    {"en", "git.checkout", "Checkout"},
    {"ru", "git.browse", "Просмотр"},
    {"ru", "git.checkout", "Переключить"},
}};

std::optional<std::string_view> find_label(std::string_view locale, std::string_view key) {
    for (const LabelRow& row : kLabels)
        if (row.locale == locale && row.key == key) return row.text;
    return std::nullopt;
}

constexpr std::string_view kIconSvg =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="1em" height="1em" viewBox="0 0 16 16"><title>git</title><path fill="currentColor" d="M4 1.5a2 2 0 0 1 .75 3.86v5.28a2 2 0 1 1-1.5 0V5.36A2 2 0 0 1 4 1.5Zm8 2.5a2 2 0 0 1 .76 3.85c-.2 2.66-2.6 3.5-6.2 4.6l-.45-1.43c3.3-1.02 4.93-1.62 5.14-3.2A2 2 0 0 1 12 4Z"/></svg>)svg";

// The id holds the action as well as the branch, so the same branch can stand in both submenus:
// "top:checkout:main" and "top:browse:main".
MenuItem branch_item(std::string_view action, const std::string& branch, bool checked) {
    MenuItem item;
    item.id = fmt::format("top:{}:{}", action, branch);
    item.label = branch;
    item.action = std::string(action);
    item.checked = checked;
    return item;
}

MenuItem submenu(std::string id, std::string_view key, std::string_view action,
                 const GitPanelState& state, bool mark_current) {
    MenuItem item;
    item.id = std::move(id);
    item.label = git_label(key, i18n::locale_tag());
    for (const std::string& branch : state.branches)
        item.children.push_back(branch_item(action, branch, mark_current && branch == state.branch));
    return item;
}

}  // namespace

// Tries the whole locale tag, then shortens it from the right one subtag at a time, then tries
// English, and at last returns the key itself. "ru-RU" has no row, is cut to "ru" and finds the
// Russian text.
std::string git_label(std::string_view key, std::string_view locale) {
    std::string tag(locale);
    for (;;) {
        if (auto text = find_label(tag, key)) return std::string(*text);
        const std::size_t dash = tag.rfind('-');
        if (dash == std::string::npos) break;
        tag.resize(dash);
        // An "x" subtag means nothing without what follows it, so it goes in the same step:
        // "ru-x-a" becomes "ru-x" and then "ru".
        if (tag.ends_with("-x")) tag.resize(tag.size() - 2);
    }
    if (auto text = find_label("en", key)) return std::string(*text);
    return std::string(key);
}

std::string_view git_branch_icon_svg() {
    return kIconSvg;
}

// On a git mount the root and the current branch come from the URI and the branch list from the
// repository; on a file panel all of it comes from the working folder. Other schemes and any
// failure give nullopt, which the callers take as nothing to show or do.
std::optional<GitPanelState> panel_repo_state(const PanelContext& context) {
    if (context.mount_scheme == "git") {
        auto uri = parse_mount_uri(context.mount_uri);
        if (!uri) return std::nullopt;
        auto branches = list_local_branches(uri->repo_path);
        if (!branches) return std::nullopt;
        return GitPanelState{uri->repo_path, uri->branch, std::move(*branches)};
    }
    if (context.mount_scheme == "file") return local_repo_state(context.cwd);
    return std::nullopt;
}

namespace {

// git explains a refusal over several lines; the report stays one line.
std::string one_line(std::string_view text) {
    std::string out;
    // A break is held back until a visible character follows, so a run of breaks with its
    // indentation becomes one space and a trailing break leaves nothing: "error:\n\n\ta.txt\n"
    // becomes "error: a.txt".
    bool in_break = false;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            in_break = true;
            continue;
        }
        if (in_break && (c == ' ' || c == '\t')) continue;
        if (in_break) out += ' ';
        in_break = false;
        out += c;
    }
    return out;
}

}  // namespace

// Shared by the direct and the queued checkout. A failure gives no command, so the panel is not
// reloaded.
std::optional<HostCommand> finish_checkout(const CheckoutResult& result) {
    if (result) return HostCommand{HostCommand::ReloadPanel{}};
    std::fputs(fmt::format("{} checkout failed: {}\n", "git", one_line(result.error())).c_str(),
               stderr);
    std::fflush(stderr);
    return std::nullopt;
}

NativeGitUi::NativeGitUi() = default;

NativeGitUi::NativeGitUi(std::shared_ptr<CheckoutRunner> runner) : runner_(std::move(runner)) {}

// Looks at the scheme alone. A file panel outside a repository passes here and gets empty chrome
// from render_panel_chrome.
bool NativeGitUi::applies_to(const PanelContext& context) {
    return context.mount_scheme == "git" || context.mount_scheme == "file";
}

PanelChrome NativeGitUi::render_panel_chrome(const PanelContext& context) {
    auto state = panel_repo_state(context);
    if (!state) return {};
    UiNode::Dropdown dropdown;
    dropdown.id = "top:git-branch";
    dropdown.label = state->branch;
    dropdown.icon = UiIcon{std::string(kIconSvg)};
    // A git mount can only be browsed, so its branches sit directly in the dropdown; a file panel
    // offers checkout too and needs a submenu for each. The current branch is ticked under
    // checkout, not under browse.
    if (context.mount_scheme == "git") {
        for (const std::string& branch : state->branches)
            dropdown.items.push_back(branch_item("browse", branch, branch == state->branch));
    } else {
        dropdown.items.push_back(submenu("top:checkout", "git.checkout", "checkout", *state, true));
        dropdown.items.push_back(submenu("top:browse", "git.browse", "browse", *state, false));
    }
    PanelChrome chrome;
    chrome.top.push_back(UiNode{std::move(dropdown)});
    return chrome;
}

std::vector<ui_model::EntryDecoration> NativeGitUi::decorate_listing(
    const PanelContext& context, std::span<const std::string_view> names) {
    if (context.mount_scheme != "file") return {};
    return decorations_for_cwd(context.cwd, names);
}

std::optional<HostCommand> NativeGitUi::handle_action(const PanelContext& context,
                                                      const UiAction& action) {
    if (action.id != "browse" && action.id != "checkout") return std::nullopt;
    if (action.args.empty() || action.args.front().empty()) return std::nullopt;
    const bool git_panel = context.mount_scheme == "git";
    // The menu of a git mount has no checkout entry, and an action that arrives anyway is dropped
    // here.
    if (action.id == "checkout" && git_panel) return std::nullopt;
    auto state = panel_repo_state(context);
    if (!state) return std::nullopt;
    const std::string& branch = action.args.front();
    if (action.id == "browse") {
        HostCommand::ConnectMountUri connect;
        // Has the form that parse_mount_uri takes apart at the last ":"; git does not allow ":" in
        // a branch name, so the split falls in the right place.
        connect.uri = fmt::format("{}://{}:{}", "git", state->repo_root, branch);
        connect.cwd = "/";
        // From a file panel the branch opens in a new tab on the opposite side and the local
        // folder stays in view; a git panel switches its own mount.
        connect.opposite = !git_panel;
        connect.new_tab = !git_panel;
        return HostCommand{std::move(connect)};
    }
    // Without a runner the checkout blocks the calling thread and its command goes back directly.
    if (!runner_) return finish_checkout(checkout_branch(state->repo_root, branch));
    CheckoutJob job;
    job.work_tree = state->repo_root;
    job.panel = context.panel;
    // The job holds copies of the root and the branch, since the local state and the caller's
    // action may be gone by the time it runs.
    job.run = [root = state->repo_root, branch] { return checkout_branch(root, branch); };
    job.finish = finish_checkout;
    runner_->submit(std::move(job));
    return std::nullopt;
}

DialogResponse NativeGitUi::handle_dialog_event(const PanelContext&, std::string_view,
                                                const plugin_host::ui::DialogEvent&) {
    return DialogResponse{DialogResponse::Keep{}};
}

}  // namespace orvane::git_plugin
