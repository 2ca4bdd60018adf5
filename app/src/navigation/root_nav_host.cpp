/*
 * Implements the host through which navigation reads the application state, sends commands, moves
 * the focus and opens the terminal menu, mostly by forwarding to the root view. A holder object
 * parented to the root owns both the host and the navigation, and is found again by its object
 * name. Attaching creates that holder once; the lookup functions return null before then. Focus
 * questions go to an injected focus object when one was given, and to the real Qt widgets
 * otherwise.
 */
#include "orvane/app/navigation/root_nav_host.hpp"

#include <QApplication>
#include <QCursor>
#include <QMenu>

#include "orvane/app/navigation/context_menu_gate.hpp"
#include "orvane/app/navigation/file_list_actions.hpp"
#include "orvane/app/panel/job_executor.hpp"
#include "orvane/app/panel/launch_kind.hpp"
#include "orvane/app/panel/panel_view.hpp"
#include "orvane/app/preview/previews.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/core/settings/settings.hpp"
#include "orvane/app/panel/context_menu.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/platform/open_paths.hpp"
#include "orvane/ui/key_system.hpp"

namespace orvane::app::navigation {

using panel::context_menu_gate::ContextMenuGate;

namespace {

// Used to turn a row offset into pixels when the terminal menu is placed.
constexpr int kRowHeight = 24;
const char* const kHolderName = "orvane-navigation";

// Owns the host and the navigation for the root view's lifetime.
class NavigationHolder final : public QObject {
  public:
    // The navigation is built on the host, so the host member must stay declared first. The host
    // learns of the navigation afterwards through set_navigation, since neither can be complete
    // before the other.
    NavigationHolder(Orvane& root, NavigationParts parts)
        : QObject(&root),
          host(std::make_unique<RootNavHost>(root, std::move(parts))),
          navigation(std::make_shared<Navigation>(*host)) {
        setObjectName(QString::fromLatin1(kHolderName));
        host->set_navigation(navigation);
    }
    // Drops the holder's navigation reference while the host still exists. Code that keeps its own
    // strong reference would extend the navigation past this point, so callbacks should hold it
    // weakly.
    ~NavigationHolder() override { navigation.reset(); }

    std::unique_ptr<RootNavHost> host;
    std::shared_ptr<Navigation> navigation;
};

// The cast is unchecked and relies on no other direct child of the root using this name. Returns
// null when nothing has been attached.
NavigationHolder* holder_of(const Orvane& root) {
    return static_cast<NavigationHolder*>(
        root.findChild<QObject*>(QString::fromLatin1(kHolderName), Qt::FindDirectChildrenOnly));
}

}  // namespace

// A missing terminal, opener or clock is replaced by a default. A missing focus object stays null,
// which the focus methods below read as a request to use the real widgets.
RootNavHost::RootNavHost(Orvane& root, NavigationParts parts)
    : root_(root),
      terminal_(parts.terminal ? std::move(parts.terminal)
                               : std::make_shared<NullTerminalControl>()),
      opener_(parts.opener ? std::move(parts.opener) : platform::gio_opener()),
      focus_(std::move(parts.focus)),
      clock_(parts.clock ? std::move(parts.clock) : ui::steady_clock()),
      field_(new InlineEditField(&root)) {
    // The link to the navigation is set only after construction, so it is looked up when the field
    // is left rather than captured here.
    field_->on_left([this] {
        if (auto navigation = navigation_.lock()) navigation->inline_edit_left();
    });
}

RootNavHost::~RootNavHost() = default;

bool RootNavHost::focus_on_run() const {
    return root_.terminal_settings().focus_on_run;
}

void RootNavHost::set_list(bool side, QWidget* list) {
    lists_[side] = list;
}

// ---- The application state

core::app::AppSnapshot RootNavHost::snapshot() const {
    return root_.state().snapshot_cached();
}

bool RootNavHost::active_side() const {
    return root_.state().active_side();
}

// The state can be absent, and then there is no entry to report. The other state lookups below
// also give an empty or false answer in that case.
std::optional<core::panel::EntryInfo> RootNavHost::entry_info(bool side, std::size_t row) const {
    const core::app::AppState* state = root_.state().state();
    if (!state) return std::nullopt;
    return state->entry_info(side, row);
}

std::optional<core::app::ListRowContext> RootNavHost::list_row_context(bool side,
                                                                       std::size_t row) const {
    const core::app::AppState* state = root_.state().state();
    if (!state) return std::nullopt;
    return state->list_row_context(side, row);
}

// Only the first path returned for the row is used; an empty list gives no value.
std::optional<std::string> RootNavHost::row_path(bool side, std::size_t row) const {
    const core::app::AppState* state = root_.state().state();
    if (!state) return std::nullopt;
    const std::vector<vfs::VPath> paths = state->drag_paths(side, row);
    if (paths.empty()) return std::nullopt;
    return paths.front().to_string();
}

// True when the registry resolves a protocol for a container of this name.
bool RootNavHost::container_claims(std::string_view name) const {
    const core::app::AppState* state = root_.state().state();
    if (!state) return false;
    return state->registry()->resolve_proto_for_container(name).has_value();
}

// The answer comes through a posted callback, not a return value, so callers must not expect it on
// return. The path and callback are moved or copied into the job, so the caller's arguments need
// not outlive the call.
void RootNavHost::when_executable_known(const std::string& host_path,
                                        std::function<void(bool)> then) {
    auto executor = panel::qt_job_executor();
    // The job holds the executor so that it still exists when the result is posted. The root is
    // tracked by a QPointer because it may be destroyed while the check runs.
    executor->run_blocking([executor, receiver = QPointer<QObject>(&root_), path = host_path,
                            then = std::move(then)]() mutable {
        const bool executable = panel::list::host_path_executable(path);
        executor->post(receiver, [then = std::move(then), executable] { then(executable); });
    });
}

std::uint64_t RootNavHost::listing_generation(bool side) const {
    return root_.state().listing_generation(side);
}

// Copies the ids, so the result stays valid if the catalog changes later.
std::vector<std::string> RootNavHost::previewer_ids() const {
    std::vector<std::string> ids;
    if (const core::app::AppState* state = root_.state().state())
        for (const auto& spec : state->previewer_catalog)
            ids.emplace_back(spec.id);
    return ids;
}

void RootNavHost::dispatch(core::app::AppCommand command) {
    root_.dispatch(std::move(command));
}

void RootNavHost::apply(core::app::AppCommand command) {
    root_.apply_command(std::move(command));
}

// ---- The root view

QuickSearch& RootNavHost::quick_search() {
    return root_.quick_search();
}

bool RootNavHost::overlay_open() const {
    // The root's overlay() needs a non-const object; the cast is used only to test whether a value
    // is present.
    return const_cast<Orvane&>(root_).overlay().has_value();
}

void RootNavHost::redraw() {
    root_.request_sync();
}

void RootNavHost::scroll_to_cursor(bool side) {
    root_.spawn_selection_scroll(side);
}

void RootNavHost::request_close_tab(bool side, const core::panel::TabRow& tab) {
    panel::request_close_tab(root_, side, tab.id, tab.title, tab.modified, tab.is_preview);
}

ui::Instant RootNavHost::now() const {
    return clock_->now();
}

std::optional<bool> RootNavHost::go_to_side() const {
    return root_.go_to_side();
}

bool RootNavHost::go_to_input_has_focus() const {
    return root_.go_to_input_has_focus();
}

void RootNavHost::open_go_to_directory(bool side) {
    root_.open_go_to_directory(side);
}

// ---- Focus

bool RootNavHost::list_has_focus(bool side) const {
    // An injected focus object decides alone, without a look at the widgets.
    if (focus_) return focus_->list_has_focus(side);
    QWidget* focused = QApplication::focusWidget();
    // A side showing a preview has the keyboard in its pane instead of its hidden list.
    if (const previews::PreviewHost* previews = previews::previews_of(root_))
        if (QWidget* target = previews->focus_target(side)) return focused && focused == target;
    // The null test matters: with no list registered and nothing focused, the two null pointers
    // would compare equal and report focus.
    return lists_[side] && focused == lists_[side];
}

bool RootNavHost::window_has_focused_element() const {
    if (focus_) return focus_->window_has_focused_element();
    QWidget* focused = QApplication::focusWidget();
    // A focused widget in another top-level window, such as a dialog, does not count.
    return focused && focused->window() == root_.window();
}

// Follows the same order as list_has_focus: injected object, preview target, then list. Keep the
// two in step, or a side could be given the keyboard and still report that it lacks it.
void RootNavHost::focus_list(bool side) {
    if (focus_) {
        focus_->focus_list(side);
        return;
    }
    if (const previews::PreviewHost* previews = previews::previews_of(root_))
        if (QWidget* target = previews->focus_target(side))
            return target->setFocus(Qt::OtherFocusReason);
    if (lists_[side]) lists_[side]->setFocus(Qt::OtherFocusReason);
}

bool RootNavHost::preview_handle_enter(bool side) {
    return previews::preview_handle_enter(root_, side);
}

bool RootNavHost::previewer_captures_tab(bool side) const {
    return previews::preview_captures_tab(root_, side);
}

bool RootNavHost::previewer_holds_focus(bool side) const {
    return previews::preview_holds_focus(root_, side);
}

bool RootNavHost::is_action_available(ui::ActionId action) const {
    if (focus_) return focus_->is_action_available(action);
    // Without a key system no action is available.
    return root_.keys() && root_.keys()->is_action_available(action);
}

// ---- Neighbours

bool RootNavHost::terminal_shown() const {
    return root_.terminal_shown();
}

void RootNavHost::set_terminal_shown(bool shown) {
    root_.set_terminal_shown(shown);
}

// The menu stays open after this function returns, so its actions copy the request and hold the
// navigation weakly.
void RootNavHost::open_terminal_menu(TerminalRunMenu request) {
    auto* menu = new QMenu(&root_);
    menu->setObjectName(QStringLiteral("terminal-run-menu"));
    // The menu deletes itself on closing, so no pointer to it is kept here.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    std::weak_ptr<Navigation> navigation = navigation_;
    menu->addAction(QString::fromStdString(i18n::messages::terminal_run_new()),
                    [navigation, request] {
                        if (auto n = navigation.lock())
                            n->open_terminal_at(request.side, request.directory, request.name);
                    });
    // The second entry needs a foreground value to name in its label, and is left out without one.
    if (request.foreground)
        menu->addAction(
            QString::fromStdString(i18n::messages::terminal_run_terminate(*request.foreground)),
            [navigation, request] {
                if (auto n = navigation.lock())
                    n->update_terminal_view(request.directory, request.name);
            });
    // The mouse position is the fallback when the side has no list or the list has no height yet.
    QPoint position = QCursor::pos();
    if (QWidget* list = lists_[request.side]; list && list->height() > 0) {
        const core::app::AppSnapshot now = snapshot();
        const auto& panel = request.side ? now.right : now.left;
        // Both values are made signed before subtracting. Row 2 with the first visible row at 5
        // gives -3, where unsigned arithmetic would wrap to a huge number.
        const auto offset =
            static_cast<long long>(request.row) - static_cast<long long>(panel.visible_start);
        // Row 5 with the first visible row at 2 lies 3 rows down, so the menu is asked for at 3 *
        // 24 = 72 px below the list's top.
        position = list->mapToGlobal(QPoint(0, static_cast<int>(offset * kRowHeight)));
    }
    // Kept 8 px inside the window, as every menu of the window is.
    panel::context_menu::open_placed(root_, menu, position);
    redraw();
}

void RootNavHost::close_terminal_menu() {
    ContextMenuGate& gate = ContextMenuGate::instance();
    // The gate may be holding a different menu, so the object name given in open_terminal_menu is
    // checked and other menus stay open.
    if (QMenu* menu = gate.open_menu(); menu && menu->objectName() == "terminal-run-menu")
        gate.close_gated_menu();
}

// ---- Attaching

std::shared_ptr<Navigation> attach_navigation(Orvane& root, NavigationParts parts) {
    // A repeated call returns the existing navigation and ignores the new parts, so the first
    // caller's parts stay in force and the root actions are not bound twice.
    if (NavigationHolder* holder = holder_of(root)) return holder->navigation;
    // The root owns the holder as its QObject parent, so there is no matching delete.
    auto* holder = new NavigationHolder(root, std::move(parts));
    if (ui::KeySystem* keys = root.keys())
        root_navigation_actions(*keys, &root, holder->navigation);
    return holder->navigation;
}

std::shared_ptr<Navigation> navigation_of(const Orvane& root) {
    NavigationHolder* holder = holder_of(root);
    return holder ? holder->navigation : nullptr;
}

// The pointer is borrowed from the holder and must not be deleted or kept beyond the root's
// lifetime.
RootNavHost* root_nav_host(const Orvane& root) {
    NavigationHolder* holder = holder_of(root);
    return holder ? holder->host.get() : nullptr;
}

}  // namespace orvane::app::navigation
