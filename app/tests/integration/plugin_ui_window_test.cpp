// A UI plug-in in the real window over a real application state: a facet of the test's
// own, registered in the state's UI registry, answers chrome, actions and dialog events on
// the job pool.
// Its chrome shows in the panel strips and a preview tab's rows, and its dialog opens,
// takes input, confirms, cancels, changes and closes. The window is offscreen; screenshots
// go to screenshots/ in the build folder.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "orvane/app/layers.hpp"
#include "orvane/app/navigation/panel_hooks.hpp"
#include "orvane/app/plugin_ui/plugin_dialog.hpp"
#include "orvane/app/plugin_ui/plugin_menu.hpp"
#include "orvane/app/plugin_ui/ui_nodes.hpp"
#include "orvane/app/preview/previews.hpp"
#include "orvane/core/app/app_state.hpp"
#include "support/eventually.hpp"
#include "support/test_window.hpp"

namespace orvane::app::plugin_ui {
namespace {

namespace fs = std::filesystem;
namespace cmd = core::app::cmd;
namespace pui = plugin_host::ui;
using pui::DialogEvent;
using pui::DialogResponse;
using pui::HostCommand;
using test_support::eventually;
using ui_model::MenuItem;

// Serves as the tag's icon in demo_chrome() and as the accepted markup in ElementIdsAndIcons,
// where its 16 by 16 view box is expected to come out as a 14 by 14 icon.
constexpr const char* kDot =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 16 16'>"
    "<circle cx='8' cy='8' r='6' fill='#3FB950'/></svg>";

// The test's plug-in "demo": chrome and answers as the test sets them; every action and
// dialog event is recorded. The host calls it on its job pool, the test reads it on the UI
// thread: everything goes through the lock.
class DemoFacet final : public pui::UiFacet {
  public:
    using ActionAnswer = std::function<std::optional<HostCommand>(const pui::UiAction&)>;
    using EventAnswer = std::function<DialogResponse(const DialogEvent&)>;

    // Keeps the panel beside the action, so that one comparison checks both what was clicked and
    // on which side.
    struct Action {
        pui::UiAction action;
        ui_model::PanelId panel;
        friend bool operator==(const Action&, const Action&) = default;
    };

    // Changes only what later render_panel_chrome() calls return. A window already shown keeps its
    // old nodes until refresh_chrome() marks the panels stale.
    void set_chrome(pui::PanelChrome c) {
        std::lock_guard lock(mutex_);
        chrome_ = std::move(c);
    }
    // Takes effect for calls that have not copied the answer yet; a handle_action() already past
    // its lock goes on with the old one. Passing nullptr leaves an empty function, and
    // handle_action() then returns nullopt.
    void set_on_action(ActionAnswer answer) {
        std::lock_guard lock(mutex_);
        on_action_ = std::move(answer);
    }
    void set_on_event(EventAnswer answer) {
        std::lock_guard lock(mutex_);
        on_event_ = std::move(answer);
    }
    // Hands out a copy, so the test can index it while the pool appends more. Two calls in a row
    // may see different lists; where several entries are checked together, take one copy.
    std::vector<Action> actions() const {
        std::lock_guard lock(mutex_);
        return actions_;
    }
    std::vector<std::pair<std::string, DialogEvent>> events() const {  // dialog id, event
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The events but the poll tick's.
    std::vector<DialogEvent> user_events() const {
        // events() returns its copy by value and the loop keeps it alive, so the lock is not held
        // while filtering.
        std::vector<DialogEvent> out;
        for (const auto& [id, e] : events())
            if (!is_tick(e)) out.push_back(e);
        return out;
    }
    // Goes by the field id alone, whatever the value, so a dialog field given this id would vanish
    // from user_events() too.
    static bool is_tick(const DialogEvent& e) {
        const auto* f = std::get_if<DialogEvent::FieldChanged>(&e.value);
        return f && f->field_id == "cyclic-tick";
    }

    std::string_view plugin_id() const override { return "demo"; }
    std::span<const std::string> watched_schemes() const override { return {}; }
    pui::ChromeSubscriptions chrome_subscriptions() const override {
        return {true, true, false, false};
    }
    bool applies_to(const pui::PanelContext&) override { return true; }
    // Both panels get the same nodes whatever the context says, which is why each id exists once
    // as chrome-0-demo-... and once as chrome-1-demo-....
    pui::PanelChrome render_panel_chrome(const pui::PanelContext&) override {
        std::lock_guard lock(mutex_);
        return chrome_;
    }
    bool entry_decorations() const override { return false; }
    std::vector<ui_model::EntryDecoration> decorate_listing(
        const pui::PanelContext&, std::span<const std::string_view>) override {
        return {};
    }
    std::optional<HostCommand> handle_action(const pui::PanelContext& c,
                                             const pui::UiAction& action) override {
        ActionAnswer answer;
        {
            // The lock covers only the recording and the copy of the answer. The answer may block,
            // as it does on a CallGate, and actions() must still be readable on the UI thread
            // meanwhile. Since recording comes first, a recorded action means the call has
            // arrived, not that it has been answered.
            std::lock_guard lock(mutex_);
            actions_.push_back({action, c.panel});
            answer = on_action_;
        }
        return answer ? answer(action) : std::nullopt;
    }
    DialogResponse handle_dialog_event(const pui::PanelContext&, std::string_view dialog_id,
                                       const DialogEvent& event) override {
        EventAnswer answer;
        {
            std::lock_guard lock(mutex_);
            // The id is copied into a string because the view is only borrowed for the call, while
            // the record lives on.
            events_.emplace_back(std::string(dialog_id), event);
            answer = on_event_;
        }
        // Ticks are recorded but never passed to the test's answer. Otherwise a timer tick could
        // set off a Patch or a Replace before the test sends its own event. Without an answer the
        // dialog is kept as it is.
        if (is_tick(event) || !answer) return DialogResponse{DialogResponse::Keep{}};
        return answer(event);
    }

  private:
    // Mutable because the const readers lock it as well. It guards every member below.
    mutable std::mutex mutex_;
    pui::PanelChrome chrome_;
    ActionAnswer on_action_;
    EventAnswer on_event_;
    std::vector<Action> actions_;
    std::vector<std::pair<std::string, DialogEvent>> events_;
};

UiNode node(UiNode::Value v) {
    return UiNode{std::move(v)};
}

// The chrome: a tag with an icon and a click, a button and a dropdown with a submenu above;
// a label and a row of a checkbox and an input below.
pui::PanelChrome demo_chrome(const std::string& branch = "main") {
    pui::PanelChrome c;
    // The last member is the action sent on a click; without it the tag is not clickable, as the
    // refresh test checks by resetting it.
    c.top.push_back(node(UiNode::Tag{"branch", branch, ui_model::UiIcon{kDot}, "show-branch"}));
    c.top.push_back(node(UiNode::Button{"refresh", "Refresh & go", std::nullopt, "refresh"}));
    // The item's action is "browse", for which the test expects the label as an argument,
    // {"Beta"}; "pick-a" is expected with no arguments.
    MenuItem beta{"b", "Beta", std::nullopt, "browse", false, {}};
    // Three kinds of item: Alpha has an action and is ticked, More carries an action but opens a
    // submenu, and Header has no action and so is expected to be disabled.
    c.top.push_back(node(UiNode::Dropdown{
        "menu",
        "Branches",
        std::nullopt,
        {MenuItem{"a", "Alpha", std::nullopt, "pick-a", true, {}},
         MenuItem{"sub", "More", std::nullopt, "never-sent", false, {beta}},
         MenuItem{"hdr", "Header", std::nullopt, std::nullopt, false, {}}}}));
    // The markup in the text is there to be shown letter by letter; the chrome test checks that
    // the label is plain text.
    c.bottom.push_back(node(UiNode::Label{"count", "<b>3</b> files"}));
    // The row asks for a gap of 12, yet the chrome test expects a spacing of 0: in chrome the
    // node's gap does not count.
    c.bottom.push_back(node(UiNode::Row{
        "r",
        {node(UiNode::Checkbox{"c", "Watch", false, false}),
         node(UiNode::Input{"i", "Find", "", std::nullopt, false})},
        12}));
    return c;
}

// "d1": a column of a label, a text field, a number field, a checkbox, a progress bar and a
// tag; the footer's Cancel and OK.
pui::Dialog demo_dialog(std::string id = "d1", bool dismissible = false,
                        std::string name = "x") {
    pui::Dialog d;
    d.id = std::move(id);
    d.title = "Rename <it>";
    d.dismissible = dismissible;
    // Only name, count and agree are fields with values, sent as "name=x", "count=3" and
    // "agree=false" while untouched. The row and the column name no gap, so the test sees the
    // defaults, 4 for the row and 8 for the column. The bar's label and value are drawn together
    // as "Copy: 42%".
    d.child = node(UiNode::Column{
        "body",
        {node(UiNode::Label{"msg", "Hello"}),
         node(UiNode::Input{"name", "Name", std::move(name), std::nullopt, false}),
         node(UiNode::NumberInput{"count", "Count", 3, std::nullopt, std::nullopt, false}),
         node(UiNode::Checkbox{"agree", "Agree", false, false}),
         node(UiNode::Progress{"p", 42, false, "Copy"}),
         node(UiNode::Row{"tags", {node(UiNode::Tag{"t", "tag", std::nullopt, "tag-in-dialog"})},
                          std::nullopt})},
        std::nullopt});
    d.footer.push_back(node(UiNode::Button{"cancel", "Cancel", std::nullopt, "cancel"}));
    d.footer.push_back(node(UiNode::Button{"ok", "OK", std::nullopt, "ok"}));
    return d;
}

// Builds the event a footer button is expected to send: the button's action id, with the dialog's
// fields as "id=value" strings for arguments.
DialogEvent button_event(std::string id, std::vector<std::string> args) {
    return DialogEvent{DialogEvent::Button{{std::move(id), std::move(args)}}};
}

class PluginUiWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        test_support::empty_profile();
        home_ = fs::path(qEnvironmentVariable("HOME").toStdString());
        fs::create_directories(home_);
        // Gives the home folder a file, so that the left panel gets the entry at index 1 that
        // open_window() waits for and the preview test selects.
        std::ofstream(home_ / "notes.txt") << "notes";
        facet_ = std::make_shared<DemoFacet>();
        facet_->set_chrome(demo_chrome());
        // The tag opens the dialog; the tag inside the dialog does nothing more.
        facet_->set_on_action([this](const pui::UiAction& a) -> std::optional<HostCommand> {
            // next_dialog_ is read when the action runs, on the job pool and outside the facet's
            // lock. Set it before triggering show-branch and leave it alone until the answer has
            // come.
            if (a.id == "show-branch") return HostCommand{HostCommand::ShowDialog{next_dialog_}};
            return std::nullopt;
        });
    }
    void TearDown() override { win_.close(); }

    void open_window(bool with_previews = false) {
        // The facet has to be in the registry before the registry is moved into the state; later
        // changes go through state().ui_registry.
        core::ui_plugins::UiRegistry registry;
        registry.register_facet(facet_);
        auto app_state =
            core::app::AppState::with_registries(*vfs::MountRegistry::make(), std::move(registry), {});
        win_.build(std::make_unique<AppStatePort>(std::move(app_state)));
        // Goes between build(), after which win_.root can be used, and show(), so that the panes
        // are in place when the window first appears.
        if (with_previews) {
            previews::PreviewParts parts;
            parts.system_preview = false;
            previews::install_previews(*win_.root, std::move(parts));
        }
        ASSERT_TRUE(win_.show());
        settle();
        // The listing comes first, then the chrome. When this helper ends without a failure, the
        // left folder is listed and both panels' chrome is drawn, so tests may look up chrome
        // widgets at once.
        ASSERT_TRUE(eventually([&] { return state().entry_info(false, 1).has_value(); }));
        ASSERT_TRUE(chrome_answered());
    }
    // Both panels' chrome asked for and its answers drawn.
    bool chrome_answered() {
        // A panel is done when its chrome is neither stale nor asked for. settle() inside the loop
        // matters: without it the UI thread would neither send the request nor take in the pool's
        // answer.
        const bool answered = eventually([&] {
            settle();
            for (const bool side : {false, true})
                if (state().panel(side).chrome_stale || state().panel(side).chrome_asked)
                    return false;
            return true;
        });
        // The flags may have cleared in the last pass before its widgets were brought up to date,
        // so one more round draws them.
        settle();
        return answered;
    }
    // The facet has seen n actions, or n events that are not the poll tick's.
    bool actions_reach(std::size_t n) {
        return eventually([&] {
            settle();
            return facet_->actions().size() >= n;
        });
    }
    bool user_events_reach(std::size_t n) {
        return eventually([&] {
            settle();
            return facet_->user_events().size() >= n;
        });
    }
    // Handling events can ask for a sync, and a sync can post new events, hence a few rounds of
    // both. It does not wait for the job pool: whatever depends on a facet's answer belongs inside
    // eventually().
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            win_.root->flush_sync();
        }
    }
    core::app::AppState& state() { return *win_.root->state().state(); }
    // Searches the whole window by object name. It gives null both when the name is absent and
    // when the widget is of another type, and the chrome test uses the latter to show that no line
    // edit was made for an input.
    template <class W = QWidget>
    W* find(const QString& name) {
        return win_.window->findChild<W*>(name);
    }
    // The chrome is asked for again: the facet's nodes as they now are.
    void refresh_chrome() {
        // Without these flags chrome_answered() would find nothing outstanding and return at once
        // with the old nodes. Call set_chrome() first.
        state().left.chrome_stale = true;
        state().right.chrome_stale = true;
        win_.root->request_sync();
        ASSERT_TRUE(chrome_answered());
    }
    // A failed ASSERT here leaves only the helper, not the test that called it. The click lands in
    // the middle of the widget and goes through real mouse events.
    void click(QWidget* w) {
        ASSERT_TRUE(w);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        settle();
    }
    // A check box is hit on its mark and its text, not on the free width after them.
    void click_box(QWidget* box) {
        ASSERT_TRUE(box);
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
        settle();
    }
    void key(Qt::Key k) {
        // Keys go to whatever has the focus, so a test sets the focus first; with no focused
        // widget the helper fails.
        QWidget* target = QApplication::focusWidget();
        ASSERT_TRUE(target);
        QTest::keyClick(target, k);
        settle();
    }
    DialogLayer& layer() { return win_.window->dialogs(); }
    // The id of the plug-in dialog the overlay names, if it names one.
    std::optional<std::string> overlay_dialog() {
        // Reads the plug-in's own dialog id, such as "d1". It may be set before the frame is on
        // screen, so tests that wait for a new dialog check plugin_dialog_shown() too.
        const std::optional<Overlay>& o = win_.root->overlay();
        const auto* d = o ? std::get_if<PluginDialog>(&*o) : nullptr;
        return d ? std::optional(d->id) : std::nullopt;
    }
    // Every plug-in dialog sits in the layer under the same id, so this tells that one is on top
    // but not which; overlay_dialog() tells which.
    bool plugin_dialog_shown() {
        return layer().has_dialog() && layer().top_id() == QLatin1String(kPluginDialogId);
    }
    // Opens the dialog the way a user would, by the left panel's branch tag, and relies on the
    // answer set in SetUp(). The click is itself recorded, so the action count is already 1 when
    // the dialog is up.
    void open_dialog(pui::Dialog dialog) {
        next_dialog_ = std::move(dialog);
        click(find("chrome-0-demo-branch"));
        ASSERT_TRUE(eventually([&] {
            settle();
            return plugin_dialog_shown();
        }));
    }
    QWidget* dialog_content() { return layer().top_content(); }
    // Looks only in the top dialog's content, where ids carry no prefix. Null when no dialog is
    // open.
    template <class W = QWidget>
    W* in_dialog(const char* name) {
        QWidget* content = dialog_content();
        return content ? content->findChild<W*>(QString::fromLatin1(name)) : nullptr;
    }
    // For a number field the node's id belongs to a surrounding box, so the line edit is looked up
    // inside it.
    QLineEdit* number_field(const char* name) {
        QWidget* box = in_dialog(name);
        return box ? box->findChild<QLineEdit*>() : nullptr;
    }
    void screenshot(const char* name) {
        // QPixmap::save() does not make missing folders. Its result is not checked: a picture that
        // cannot be written does not fail the test.
        QDir().mkpath(QStringLiteral(ORVANE_SCREENSHOT_DIR));
        QCoreApplication::processEvents();
        win_.window->grab().save(QStringLiteral(ORVANE_SCREENSHOT_DIR "/") + name);
    }

    fs::path home_;
    std::shared_ptr<DemoFacet> facet_;
    pui::Dialog next_dialog_ = demo_dialog();
    // Declared last, so destroyed first: the window goes before the dialog and the facet pointer
    // that the answers use.
    test_support::TestWindow win_;
};

TEST_F(PluginUiWindow, ChromeShowsInBothStripsOfBothPanelsWithItsElementIds) {
    open_window();
    QWidget* top = find("chrome-top-0");
    QWidget* bottom = find("chrome-bottom-0");
    ASSERT_TRUE(top && bottom);
    auto* tag = find("chrome-0-demo-branch");
    ASSERT_TRUE(tag);
    EXPECT_TRUE(top->isAncestorOf(tag));
    EXPECT_TRUE(tag->isVisible());
    EXPECT_EQ(tag->height(), 32);
    EXPECT_EQ(tag->cursor().shape(), Qt::PointingHandCursor);
    // The icon is drawn from the markup; the label is the plug-in's text as it is.
    const auto labels = tag->findChildren<QLabel*>();
    // The icon's label comes first and the text's second. Without an icon the indexes below would
    // shift.
    ASSERT_EQ(labels.size(), 2);
    EXPECT_FALSE(labels[0]->pixmap().isNull());
    EXPECT_EQ(labels[1]->text(), QStringLiteral("main"));
    auto* refresh = find<QPushButton>("chrome-0-demo-refresh");
    ASSERT_TRUE(refresh && top->isAncestorOf(refresh));
    // QPushButton takes a single & as a shortcut mark, so the plug-in's "Refresh & go" must be
    // doubled to be shown as written.
    EXPECT_EQ(refresh->text(), QStringLiteral("Refresh && go"));
    EXPECT_TRUE(find<QPushButton>("chrome-0-demo-menu") != nullptr);
    EXPECT_TRUE(find("chrome-1-demo-branch") != nullptr);
    EXPECT_TRUE(find("chrome-top-1")->isAncestorOf(find("chrome-1-demo-branch")));

    auto* count = find<QLabel>("chrome-0-demo-count");
    ASSERT_TRUE(count && bottom->isAncestorOf(count));
    EXPECT_EQ(count->textFormat(), Qt::PlainText);
    EXPECT_EQ(count->text(), QStringLiteral("<b>3</b> files"));
    // A chrome row has no gap; its input shows the label only; its checkbox does nothing.
    QWidget* row = find("chrome-0-demo-r");
    ASSERT_TRUE(row && row->layout());
    EXPECT_EQ(row->layout()->spacing(), 0);
    EXPECT_EQ(find<QLineEdit>("chrome-0-demo-i"), nullptr);
    auto* box = find<QCheckBox>("chrome-0-demo-c");
    ASSERT_TRUE(box);
    click_box(box);
    EXPECT_FALSE(box->isChecked());
    // An action that should not come cannot be waited for; the pause gives a wrong one time to
    // reach the facet through the pool before the list is checked.
    QTest::qWait(50);
    settle();
    EXPECT_TRUE(facet_->actions().empty());
    screenshot("plugin-chrome.png");
}

TEST_F(PluginUiWindow, ATagAButtonAndDropdownItemsReachThePlugInAsTheirActions) {
    next_dialog_ = demo_dialog();
    // With the fixture's answer the first tag click would open a dialog over the chrome that the
    // next clicks need.
    facet_->set_on_action(nullptr);
    open_window();
    click(find("chrome-1-demo-branch"));
    click(find("chrome-0-demo-refresh"));
    using A = DemoFacet::Action;
    const auto L = ui_model::PanelId::Left;
    ASSERT_TRUE(actions_reach(2));
    ASSERT_EQ(facet_->actions().size(), 2u);
    // The tag was clicked in panel 1, the right one, and the button in panel 0. The order of the
    // records must be the order of the clicks, although they arrive on the pool.
    EXPECT_EQ(facet_->actions()[0], (A{{"show-branch", {}}, ui_model::PanelId::Right}));
    EXPECT_EQ(facet_->actions()[1], (A{{"refresh", {}}, L}));

    click(find("chrome-0-demo-menu"));
    auto* menu = find<QMenu>("chrome-0-demo-menu-menu");
    ASSERT_TRUE(menu && menu->isVisible());
    EXPECT_GE(find("chrome-0-demo-menu")->width(),
              find("chrome-0-demo-menu")->fontMetrics().horizontalAdvance("Branches"));
    QDir().mkpath(QStringLiteral(ORVANE_SCREENSHOT_DIR));
    menu->grab().save(QStringLiteral(ORVANE_SCREENSHOT_DIR "/plugin-chrome-menu.png"));
    QAction* alpha = menu->findChild<QAction*>("a");
    ASSERT_TRUE(alpha);
    EXPECT_TRUE(alpha->isChecked());
    EXPECT_FALSE(menu->findChild<QAction*>("hdr")->isEnabled());
    auto* sub = menu->findChild<QMenu*>("sub");
    ASSERT_TRUE(sub);
    QAction* beta = sub->findChild<QAction*>("b");
    ASSERT_TRUE(beta);
    // Triggers the actions directly, so the submenu need not be open and no mouse position
    // matters.
    alpha->trigger();
    beta->trigger();
    menu->close();
    ASSERT_TRUE(actions_reach(4));
    const std::vector<A> actions = facet_->actions();
    ASSERT_EQ(actions.size(), 4u);
    EXPECT_EQ(actions[2], (A{{"pick-a", {}}, L}));
    // The git plug-in's "browse" gets the branch, the item's label.
    EXPECT_EQ(actions[3], (A{{"browse", {"Beta"}}, L}));
}

TEST_F(PluginUiWindow, ARefreshUpdatesTheSameWidgetsAndDropsWhatWent) {
    open_window();
    QWidget* tag = find("chrome-0-demo-branch");
    QWidget* refresh = find("chrome-0-demo-refresh");
    ASSERT_TRUE(tag && refresh);
    auto chrome = demo_chrome("feature");
    // Index 1 of the top strip is the refresh button; the tag before it and the dropdown after it
    // stay.
    chrome.top.erase(chrome.top.begin() + 1);  // the button goes
    facet_->set_chrome(chrome);
    refresh_chrome();
    // Compares pointers: the tag must be the same widget with new text, not a new one of the same
    // name. The rest of the test goes on using this pointer.
    EXPECT_EQ(find("chrome-0-demo-branch"), tag);
    EXPECT_EQ(tag->findChildren<QLabel*>()[1]->text(), QStringLiteral("feature"));
    // A removed widget may outlive the pass that drops it, so its going is waited for.
    ASSERT_TRUE(eventually([&] { return find("chrome-0-demo-refresh") == nullptr; }));
    // A tag without a click has no pointing hand.
    std::get<UiNode::Tag>(chrome.top[0].value).on_click.reset();
    facet_->set_chrome(chrome);
    refresh_chrome();
    EXPECT_NE(tag->cursor().shape(), Qt::PointingHandCursor);
    click(tag);
    QTest::qWait(50);
    settle();
    EXPECT_TRUE(facet_->actions().empty());
}

TEST_F(PluginUiWindow, APreviewTabsRowsEndInThePanelsChrome) {
    open_window(true);
    // Selects entry 1 in the left panel, then previews it in the other one, which turns the right
    // panel into a preview tab.
    win_.root->dispatch(cmd::SelectEntry{1, 0, false});
    win_.root->dispatch(cmd::PreviewInOtherPanel{});
    settle();
    ASSERT_TRUE(state().snapshot_cached().right.is_preview);
    auto* pane = find<previews::PreviewPane>("preview-pane-1");
    ASSERT_TRUE(pane && pane->isVisible());
    // The state hands a preview tab no chrome; the pane draws whatever its snapshot holds.
    core::app::PanelSnapshot panel = state().snapshot_cached().right;
    // The loop may run over a member of a temporary: binding to it keeps the whole demo_chrome()
    // result alive. The "demo" beside each node is the plug-in id that becomes part of the
    // widget's name.
    for (const UiNode& n : demo_chrome().top) panel.chrome_top.push_back({n, "demo"});
    for (const UiNode& n : demo_chrome().bottom) panel.chrome_bottom.push_back({n, "demo"});
    pane->sync(panel);
    // Only events are handled here, not settle(): its flush_sync() would draw the state's own,
    // empty chrome over the nodes just handed in.
    QCoreApplication::processEvents();
    QWidget* tag = pane->findChild<QWidget*>("chrome-1-demo-branch");
    ASSERT_TRUE(tag);
    EXPECT_TRUE(tag->isVisible());
    EXPECT_TRUE(find("preview-chrome-top-1")->isAncestorOf(tag));
    QWidget* count = pane->findChild<QWidget*>("chrome-1-demo-count");
    ASSERT_TRUE(count);
    EXPECT_TRUE(find("preview-chrome-bottom-1")->isAncestorOf(count));
    screenshot("plugin-chrome-preview.png");
    // Set before the click, so that the tag's action is recorded but opens no dialog over the
    // pane.
    facet_->set_on_action(nullptr);
    click(tag);
    ASSERT_TRUE(actions_reach(1));
    EXPECT_EQ(facet_->actions()[0].panel, ui_model::PanelId::Right);
    // The next pass draws the state's empty chrome again.
    EXPECT_TRUE(eventually([&] {
        settle();
        return pane->findChild<QWidget*>("chrome-1-demo-count") == nullptr;
    }));
}

TEST_F(PluginUiWindow, TheDialogTakesTypingAndCheckboxesAndConfirmSendsTheValues) {
    open_window();
    open_dialog(demo_dialog());
    EXPECT_EQ(overlay_dialog(), "d1");
    EXPECT_EQ(find("plugin-dialog-frame")->width(), kPluginDialogWidth);
    EXPECT_EQ(in_dialog<QLabel>("plugin-dialog-title")->text(), QStringLiteral("Rename <it>"));
    EXPECT_EQ(in_dialog<QLabel>("msg")->text(), QStringLiteral("Hello"));
    EXPECT_EQ(in_dialog<QProgressBar>("p")->parentWidget()->findChild<QLabel*>()->text(),
              QStringLiteral("Copy: 42%"));
    EXPECT_EQ(in_dialog<QProgressBar>("p")->value(), 42);
    EXPECT_EQ(in_dialog("tags")->layout()->spacing(), 4);
    EXPECT_EQ(in_dialog("body")->layout()->spacing(), 8);
    auto* name = in_dialog<QLineEdit>("name");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->text(), QStringLiteral("x"));
    EXPECT_EQ(number_field("count")->text(), QStringLiteral("3"));
    EXPECT_EQ(find("chrome-0-demo-branch")->isVisible(), true);

    // This focus reason does not select the text, so typing "yz" is added to "x" and gives "xyz";
    // a Tab focus would select it and the typing would replace it.
    name->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(name, "yz");
    settle();
    click_box(in_dialog("agree"));
    EXPECT_TRUE(in_dialog<QCheckBox>("agree")->isChecked());
    // A tag inside the dialog is a plug-in action, not a dialog event.
    click(in_dialog("t"));
    // Two actions: the chrome tag that opened the dialog, then the tag inside it.
    ASSERT_TRUE(actions_reach(2));
    EXPECT_EQ(facet_->actions().back().action.id, "tag-in-dialog");
    screenshot("plugin-dialog.png");

    // Enter confirms with the OK button's action; the plug-in keeps the dialog.
    name->setFocus(Qt::OtherFocusReason);
    key(Qt::Key_Return);
    const std::vector<std::string> values{"name=xyz", "count=3", "agree=true"};
    // Ticking the box and pressing Enter make two events. Typing into the name field sends none;
    // its text goes out only with the button.
    ASSERT_TRUE(user_events_reach(2));
    ASSERT_EQ(facet_->user_events().size(), 2u);
    EXPECT_EQ(facet_->user_events()[0],
              (DialogEvent{DialogEvent::FieldChanged{"agree", true}}));
    EXPECT_EQ(facet_->user_events()[1], button_event("ok", values));
    EXPECT_TRUE(plugin_dialog_shown());
    EXPECT_EQ(name->text(), QStringLiteral("xyz"));

    // Cancel is a button like any other; then OK answered with close closes it.
    click(in_dialog("cancel"));
    ASSERT_TRUE(user_events_reach(3));
    EXPECT_EQ(facet_->user_events().back(), button_event("cancel", values));
    // Closes on "ok" alone. From here on Cancel would still be kept, and ticks do not reach this
    // function.
    facet_->set_on_event([](const DialogEvent& e) {
        const auto* b = std::get_if<DialogEvent::Button>(&e.value);
        return b && b->action.id == "ok" ? DialogResponse{DialogResponse::Close{}}
                                         : DialogResponse{DialogResponse::Keep{}};
    });
    in_dialog<QLineEdit>("name")->setFocus(Qt::OtherFocusReason);
    key(Qt::Key_Return);
    // The state drops the dialog first; the frame and the overlay follow on a later pass, hence
    // the second wait.
    ASSERT_TRUE(eventually([&] { return !state().plugin_dialog.has_value(); }));
    ASSERT_TRUE(eventually([&] {
        settle();
        return !layer().has_dialog() && !win_.root->overlay();
    }));
}

TEST_F(PluginUiWindow, EscapeSendsDismissedOnlyWhenTheDialogMayBeDismissed) {
    open_window();
    open_dialog(demo_dialog("d1", false));
    key(Qt::Key_Escape);
    // Time for a wrong Dismissed event to get through the pool before its absence is checked.
    QTest::qWait(50);
    settle();
    EXPECT_TRUE(facet_->user_events().empty());
    EXPECT_TRUE(plugin_dialog_shown());
    EXPECT_EQ(find("plugin-dialog-frame")->findChild<QWidget*>("dialog-close"), nullptr);

    // A dismissible one under a new id: Escape asks the plug-in, which closes it.
    facet_->set_on_event([](const DialogEvent& e) {
        return std::holds_alternative<DialogEvent::Dismissed>(e.value)
                   ? DialogResponse{DialogResponse::Close{}}
                   : DialogResponse{DialogResponse::Keep{}};
    });
    next_dialog_ = demo_dialog("d2", true);
    // Sent as a command because d1 is still open over the chrome tag that would otherwise be
    // clicked.
    win_.root->dispatch(cmd::PluginAction{"demo", {"show-branch", {}}, false});
    // The answer comes from the pool: d1's frame may still be going when d2 shows.
    ASSERT_TRUE(eventually([&] {
        settle();
        return overlay_dialog() == "d2" && plugin_dialog_shown() &&
               find("plugin-dialog-frame")->findChild<QWidget*>("dialog-close") != nullptr;
    }));
    in_dialog("name")->setFocus(Qt::OtherFocusReason);
    key(Qt::Key_Escape);
    // The count starts from nothing, since Escape in d1 sent no event; this is the first one.
    ASSERT_TRUE(user_events_reach(1));
    ASSERT_EQ(facet_->user_events().size(), 1u);
    EXPECT_EQ(facet_->user_events()[0],
              (DialogEvent{DialogEvent::Dismissed{pui::DismissReason::Escape}}));
    ASSERT_TRUE(eventually([&] {
        settle();
        return !layer().has_dialog();
    }));
}

TEST_F(PluginUiWindow, PatchesAndReplacesKeepWhatWasTypedUnderTheSameId) {
    open_window();
    open_dialog(demo_dialog());
    auto* name = in_dialog<QLineEdit>("name");
    name->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(name, "yz");

    // A patch: the label and the bar change; the typed text and the unticked box stay.
    facet_->set_on_event([](const DialogEvent&) {
        using B = ui_model::BindingValue;
        return DialogResponse{DialogResponse::Patch{{
            {"msg", B{B::Label{"Patched"}}},
            {"name", B{B::Text{"ignored"}}},
            {"agree", B{B::Checked{true}}},
            {"p", B{B::Progress{80, false}}},
            {"count", B{B::Disabled{true}}},
        }}};
    });
    // The event only serves to get an answer; the function set above does not look at it.
    win_.root->services().plugin_dialogs->send_event(*win_.root, 0, "poke");
    ASSERT_TRUE(eventually([&] {
        settle();
        return in_dialog<QLabel>("msg")->text() == QStringLiteral("Patched");
    }));
    EXPECT_EQ(in_dialog<QProgressBar>("p")->value(), 80);
    EXPECT_EQ(name->text(), QStringLiteral("xyz"));
    EXPECT_FALSE(in_dialog<QCheckBox>("agree")->isChecked());
    EXPECT_FALSE(number_field("count")->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), name);

    // A replace under the same id: the same field, its text and focus; a new field shows
    // its label only.
    pui::Dialog same = demo_dialog("d1", false, "from-plugin");
    std::get<UiNode::Column>(same.child.value)
        .children.push_back(node(UiNode::Input{"extra", "Extra", "e", std::nullopt, false}));
    facet_->set_on_event([&](const DialogEvent&) {
        return DialogResponse{DialogResponse::Replace{same}};
    });
    win_.root->services().plugin_dialogs->send_event(*win_.root, 0, "poke");
    ASSERT_TRUE(eventually([&] {
        settle();
        return in_dialog<QLineEdit>("extra") != nullptr;
    }));
    EXPECT_EQ(in_dialog<QLineEdit>("name"), name);
    EXPECT_EQ(name->text(), QStringLiteral("xyz"));
    EXPECT_EQ(QApplication::focusWidget(), name);
    // The replaced dialog starts without the patch's bindings, so the label goes back from
    // "Patched" to the node's own text.
    EXPECT_EQ(in_dialog<QLabel>("msg")->text(), QStringLiteral("Hello"));
    ASSERT_TRUE(in_dialog<QLineEdit>("extra"));
    // The field was not there when d1's values were seeded, so its line edit exists but stays
    // hidden.
    EXPECT_FALSE(in_dialog<QLineEdit>("extra")->isVisible());

    // A replace under a new id is a new dialog, its fields seeded afresh.
    pui::Dialog fresh = demo_dialog("d3", false, "fresh");
    facet_->set_on_event([&](const DialogEvent&) {
        return DialogResponse{DialogResponse::Replace{fresh}};
    });
    win_.root->services().plugin_dialogs->send_event(*win_.root, 0, "poke");
    ASSERT_TRUE(eventually([&] {
        settle();
        return overlay_dialog() == "d3" &&
               plugin_dialog_shown();
    }));
    // The new id drops the typed "xyz" and seeds from the new dialog's nodes.
    EXPECT_EQ(in_dialog<QLineEdit>("name")->text(), QStringLiteral("fresh"));
    // The new dialog takes the old one's place; it is not stacked on top.
    EXPECT_EQ(layer().depth(), 1u);
}

TEST_F(PluginUiWindow, ThePollTickReachesThePlugInOnEverySecondTick) {
    open_window();
    open_dialog(demo_dialog());
    ASSERT_TRUE(eventually([&] {
        // Reads events(), since user_events() leaves ticks out. One tick with the integer value 0
        // for "d1" is enough; the time between ticks is not measured.
        for (const auto& [id, e] : facet_->events())
            if (id == "d1" && e == DialogEvent{DialogEvent::FieldChanged{"cyclic-tick", std::int64_t{0}}})
                return true;
        return false;
    }));
}

TEST_F(PluginUiWindow, TheDialogOfAPlugInWithoutAFacetCloses) {
    open_window();
    open_dialog(demo_dialog());
    // Takes the facet out of the registry only; the fixture still holds the object. The test sends
    // no event itself, so the poll tick is what finds the plug-in gone.
    ASSERT_TRUE(state().ui_registry.unregister("demo"));
    // Nothing of the plug-in answers any more; its next event closes the dialog.
    ASSERT_TRUE(eventually([&] {
        settle();
        return !state().plugin_dialog && !layer().has_dialog() && !win_.root->overlay();
    }));
}

// Shut until opened; a facet call waiting on it gives up after a minute, so that a test
// that never opens it fails instead of hanging.
class CallGate {
  public:
    // Lets through the calls that wait and all later ones, until close().
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Holds back later calls. A call that was woken but has not yet taken the lock would find the
    // gate shut again, so close it only when no call is pending.
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void pass() {
        std::unique_lock lock(mutex_);
        // The flag is tested under the lock before waiting, so an open() that came earlier is not
        // missed. When the minute is over the call simply goes on.
        changed_.wait_for(lock, std::chrono::minutes(1), [this] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

TEST_F(PluginUiWindow, AnAnswerComesToNothingOnceThePlugInWentOrItsPanelMoved) {
    const fs::path sub = home_ / "sub";
    fs::create_directories(sub);
    // Declared before the guard below and so destroyed after it. The guard's deleter runs even for
    // a null pointer, so the gate also opens when a failed ASSERT leaves the test early.
    CallGate gate;
    // Whatever happens below, no facet call is left waiting when the window goes.
    const std::shared_ptr<void> release(nullptr, [&](void*) { gate.open(); });
    facet_->set_on_action([&](const pui::UiAction& a) -> std::optional<HostCommand> {
        gate.pass();
        if (a.id == "show-branch") return HostCommand{HostCommand::ShowDialog{demo_dialog()}};
        if (a.id == "refresh") return HostCommand{HostCommand::GoUp{}};
        return std::nullopt;
    });
    open_window();
    navigation::install_navigation(*win_.root);
    // Waits until the state has no plug-in call outstanding, which actions_reach() does not show:
    // that one returns while the answer still waits at the gate.
    const auto answered = [&] {
        return eventually([&] {
            settle();
            return !state().plugin_calls_pending();
        });
    };
    // The path changes before the listing is complete, so both are checked.
    const auto left_in = [&](const fs::path& dir) {
        return eventually([&] {
            settle();
            return state().left.path.str() == dir.string() &&
                   !win_.root->state().listing_loading(false);
        });
    };

    // Go up, asked in the home folder; the panel goes into sub meanwhile and stays there.
    click(find("chrome-0-demo-refresh"));
    // The call must have reached the facet, with the home folder as its context, before the panel
    // moves; otherwise it might be asked in sub and the case would not arise.
    ASSERT_TRUE(actions_reach(1));
    win_.root->dispatch(cmd::NavigateTo{sub.string(), false});
    ASSERT_TRUE(left_in(sub));
    gate.open();
    ASSERT_TRUE(answered());
    // Had the late GoUp been carried out, the panel would be back in the home folder, the parent
    // of sub.
    EXPECT_EQ(state().left.path.str(), sub.string());

    // Asked in sub and answered there, it goes up.
    ASSERT_TRUE(chrome_answered());
    click(find("chrome-0-demo-refresh"));
    ASSERT_TRUE(actions_reach(2));
    // The gate is still open from the first part, so this answer comes without waiting, and the
    // panel goes from sub up to the home folder.
    ASSERT_TRUE(answered());
    ASSERT_TRUE(left_in(home_));

    // The plug-in is disabled and enabled again while it answers: its dialog does not open.
    gate.close();
    ASSERT_TRUE(chrome_answered());
    click(find("chrome-0-demo-branch"));
    ASSERT_TRUE(actions_reach(3));
    // The old facet's call is still at the gate while a new object takes over the id "demo". The
    // late answer must therefore be refused although a plug-in of that id is registered again.
    ASSERT_TRUE(state().ui_registry.unregister("demo"));
    state().ui_registry.register_facet(std::make_shared<DemoFacet>());
    state().after_plugin_activated();
    gate.open();
    ASSERT_TRUE(answered());
    // Nothing is pending any more, so the checks that no dialog opened need no extra pause.
    settle();
    EXPECT_FALSE(state().plugin_dialog);
    EXPECT_FALSE(plugin_dialog_shown());
    EXPECT_FALSE(overlay_dialog());
}

TEST_F(PluginUiWindow, TheDialogWaitsBehindAPendingTransferDialog) {
    const fs::path src = home_ / "src";
    const fs::path dst = home_ / "dst";
    fs::create_directories(src);
    fs::create_directories(dst);
    std::ofstream(src / "a.txt") << "a";
    open_window();
    navigation::install_navigation(*win_.root);
    win_.root->dispatch(cmd::NavigateTo{src.string(), false});
    win_.root->dispatch(cmd::NavigateTo{dst.string(), true});
    // Both folders must be listed before F5: the left one for a.txt at index 1, the right one as
    // the place to copy to.
    ASSERT_TRUE(eventually([&] {
        settle();
        const auto info = state().entry_info(false, 1);
        return info && info->name == "a.txt" && !win_.root->state().listing_loading(true);
    }));
    win_.root->dispatch(cmd::ActivatePanel{false});
    win_.root->dispatch(cmd::SelectEntry{1, 0, false});
    find("list-0")->setFocus(Qt::OtherFocusReason);
    key(Qt::Key_F5);
    ASSERT_TRUE(eventually([&] {
        settle();
        return layer().has_dialog() && layer().top_id() == QLatin1String("transfer-dialog");
    }));

    next_dialog_ = demo_dialog();
    // Sent as a command, since the transfer dialog is over the chrome.
    win_.root->dispatch(cmd::PluginAction{"demo", {"show-branch", {}}, false});
    // The answer has reached the state, which holds the dialog; the checks below show that the
    // layer does not show it yet.
    ASSERT_TRUE(eventually([&] { return state().plugin_dialog.has_value(); }));
    QTest::qWait(50);
    settle();
    EXPECT_EQ(layer().top_id(), QStringLiteral("transfer-dialog"));
    EXPECT_EQ(layer().depth(), 1u);

    // The transfer dialog goes: the plug-in's dialog comes.
    key(Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] {
        settle();
        return plugin_dialog_shown();
    }));
    EXPECT_EQ(layer().depth(), 1u);
}

// ---- Without the window

TEST(PluginDialogParts, ConfirmPicksTheOkButtonElseTheLastButton) {
    const auto footer = [](std::vector<std::pair<std::string, std::string>> buttons) {
        pui::Dialog d;
        for (auto& [id, action] : buttons)
            d.footer.push_back(node(UiNode::Button{id, id, std::nullopt, action}));
        // Ends each footer with a node that is not a button, so "the last button" has to be found
        // by kind and not by taking the last node.
        d.footer.push_back(node(UiNode::Label{"note", "not a button"}));
        return d;
    };
    // "ok" wins from the middle, ahead of the last button's "later". It is matched by the action,
    // as that button's id is "o".
    EXPECT_EQ(default_button_action(footer({{"c", "cancel"}, {"o", "ok"}, {"x", "later"}})), "ok");
    // No "ok" here, so the last button counts; with the label alone in the footer there is no
    // action at all.
    EXPECT_EQ(default_button_action(footer({{"n", "no"}, {"y", "yes"}})), "yes");
    EXPECT_EQ(default_button_action(footer({})), std::nullopt);
}

TEST(PluginDialogParts, FieldsAreSeededFromBindingsThenNodesInWalkOrder) {
    using B = ui_model::BindingValue;
    core::app::PluginDialogState s;
    s.dialog = demo_dialog();
    // A field in the footer counts too. It has no binding, so its own ticked state gives
    // "late=true".
    s.dialog.footer.push_back(node(UiNode::Checkbox{"late", "Late", true, false}));
    std::get<UiNode::Column>(s.dialog.child.value)
        .children.push_back(node(UiNode::NumberInput{"empty", std::nullopt, std::nullopt,
                                                     std::nullopt, std::nullopt, false}));
    // Bindings go before the nodes' values: name is "bound" instead of "x", count -7 instead of 3,
    // agree true instead of false. The one for msg belongs to a label and gives no value.
    s.bindings = {{"name", B{B::Text{"bound"}}},
                  {"count", B{B::Number{-7}}},
                  {"agree", B{B::Checked{true}}},
                  {"msg", B{B::Text{"no field"}}}};
    DialogInputs inputs;
    sync_plugin_dialog_inputs(s, inputs);
    // Text and number fields come first, then checkboxes, each kind in tree order: "empty" stands
    // before "agree" although it is the column's last child. A number field without a value is
    // sent as "empty=".
    EXPECT_EQ(plugin_dialog_values(inputs),
              (std::vector<std::string>{"name=bound", "count=-7", "empty=", "agree=true",
                                        "late=true"}));
    // Built once per dialog id: a changed binding does not reseed.
    *inputs.inputs.find("name") = QStringLiteral("typed");
    s.bindings["name"] = B{B::Text{"other"}};
    sync_plugin_dialog_inputs(s, inputs);
    EXPECT_EQ(*inputs.inputs.find("name"), QStringLiteral("typed"));
    // The new id makes the next sync seed again, from the binding as it now is, "other", and the
    // typed text is gone.
    s.dialog.id = "d2";
    sync_plugin_dialog_inputs(s, inputs);
    EXPECT_EQ(*inputs.inputs.find("name"), QStringLiteral("other"));
}

TEST(PluginUiParts, ElementIdsAndIcons) {
    // With no dialog inputs in the context the id gets the chrome prefix; the final true makes it
    // panel 1.
    UiNodeContext chrome{"demo", nullptr, nullptr, nullptr, true};
    EXPECT_EQ(element_id(chrome, "refresh"), QStringLiteral("chrome-1-demo-refresh"));
    // Ids that look like placeholders must come through unchanged. Filling a pattern with one
    // QString::arg() after another would replace the "%1" just put in.
    chrome.plugin_id = "%1";
    EXPECT_EQ(element_id(chrome, "%2"), QStringLiteral("chrome-1-%1-%2"));
    // With dialog inputs present the node's id is used bare, which is what in_dialog() looks up.
    UiNodeContext dialog{"demo", nullptr, std::make_shared<DialogInputs>(), nullptr, false};
    EXPECT_EQ(element_id(dialog, "refresh"), QStringLiteral("refresh"));

    EXPECT_FALSE(plugin_svg_icon(kDot).isNull());
    EXPECT_EQ(plugin_svg_icon(kDot).size(), QSize(14, 14));
    EXPECT_TRUE(plugin_svg_icon("not svg").isNull());
    // The same good markup after 40 × 1024 = 40960 spaces gives no icon, so it is the length that
    // rules it out.
    EXPECT_TRUE(plugin_svg_icon(std::string(40 * 1024, ' ') + kDot).isNull());
    // Well-formed markup that refers to an image file gives no icon either.
    EXPECT_TRUE(plugin_svg_icon("<svg xmlns='http://www.w3.org/2000/svg'><image href='/etc/x.png' "
                                "width='16' height='16'/></svg>")
                    .isNull());
}

}  // namespace
}  // namespace orvane::app::plugin_ui
