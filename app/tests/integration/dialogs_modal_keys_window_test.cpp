// The keyboard inside the main window's modal dialogs, in the window the program's own
// start-up brings up. For every dialog: Tab and Shift+Tab go round its own controls and
// nothing else, the keys of the panels, of Tab's panel switch and of the terminal reach
// nothing behind it, and Escape or Enter then do what the dialog makes of them. Keys go to
// the window that has the keyboard, as the window system delivers them.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QWindow>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "orvane/app/dialogs/update_dialog.hpp"
#include "orvane/app/tab_host.hpp"
#include "orvane/core/app/app_state.hpp"
#include "orvane/core/settings/app_data.hpp"
#include "orvane/core/settings/settings.hpp"
#include "orvane/i18n/locale.hpp"
#include "orvane/platform/open_paths.hpp"
#include "orvane/plugin_host/ui_facet.hpp"
#include "support/eventually.hpp"
#include "support/quiet_facet.hpp"
#include "support/test_window.hpp"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
namespace cmd = core::app::cmd;
namespace pui = plugin_host::ui;
using backend::update::CheckUpdateResponse;
using backend::update::ReleaseInfo;
using backend::update::UpdateStatus;
using test_support::eventually;

// Names a widget for failure messages. Null is allowed because QApplication::focusWidget() may
// give none. The three-argument arg() fills all the places in one pass, so a percent sign in an
// object name is not taken for a place.
QString described(const QWidget* w) {
    if (!w) return QStringLiteral("nothing");
    return QStringLiteral("%1 (%2) in %3")
        .arg(w->objectName(), QString::fromLatin1(w->metaObject()->className()),
             w->window()->objectName());
}

// What the window behind a dialog shows; a key that reached it changes some of it.
struct Behind {
    // The order of these members matters: ModalKeys::behind() fills the struct by position.
    std::size_t left_cursor = 0;
    std::size_t right_cursor = 0;
    bool active_side = false;
    bool terminal_shown = false;
    std::string left_path;
    std::string right_path;
    // Whether a transfer is under way or asked about at all; its details are not compared.
    bool transfer = false;
    // The depth of the dialog layer. Together with top it shows a second dialog that a key brought
    // up over the one under test.
    std::size_t dialogs = 0;
    QString top;
    // Compares each member, so a new one joins the check by itself; behind() and the printing
    // operator below have to be extended by hand.
    friend bool operator==(const Behind&, const Behind&) = default;
};
// GoogleTest prints both sides of a failed EXPECT_EQ with this, so the message tells which part of
// the window changed.
std::ostream& operator<<(std::ostream& out, const Behind& b) {
    return out << "cursors " << b.left_cursor << "/" << b.right_cursor << ", active "
               << b.active_side << ", terminal " << b.terminal_shown << ", paths " << b.left_path
               << " | " << b.right_path << ", transfer " << b.transfer << ", " << b.dialogs
               << " dialog(s), top " << b.top.toStdString();
}

// A plug-in "demo" whose dialog stays until it answers its OK; every event is recorded.
class DemoFacet final : public test_support::QuietFacet {
  public:
    // In order of arrival. The tests read it after the last key: empty means the dialog asked the
    // plug-in nothing, and back() is the latest answer.
    std::vector<pui::DialogEvent> events;

    std::string_view plugin_id() const override { return "demo"; }
    pui::DialogResponse handle_dialog_event(const pui::PanelContext&, std::string_view,
                                            const pui::DialogEvent& event) override {
        const auto* field = std::get_if<pui::DialogEvent::FieldChanged>(&event.value);
        // These field changes are kept out of the record. Otherwise they could fill events without
        // a key of the user, and the Escape case, which wants it empty, would fail.
        if (field && field->field_id == "cyclic-tick") return {pui::DialogResponse::Keep{}};
        events.push_back(event);
        const auto* button = std::get_if<pui::DialogEvent::Button>(&event.value);
        // Only the button whose action is "ok" closes the dialog. The other events, Cancel among
        // them, are recorded and leave it open.
        if (button && button->action.id == "ok") return {pui::DialogResponse::Close{}};
        return {pui::DialogResponse::Keep{}};
    }
};

// Wraps one kind of node, so that the nested lists in demo_dialog() can name a Column, Input or
// Button directly.
ui_model::UiNode node(ui_model::UiNode::Value v) {
    return ui_model::UiNode{std::move(v)};
}

// A dialog that may not be dismissed: a text field and a checkbox, Cancel and OK.
pui::Dialog demo_dialog() {
    pui::Dialog d;
    d.id = "d1";
    d.title = "Rename";
    // PluginDialogEscapeStays rests on this: Escape must leave the dialog up and send the facet no
    // event.
    d.dismissible = false;
    // The body's order and then the footer's give the Tab order the plug-in cases expect: name,
    // agree, cancel, ok. A change here needs the same change in their stops.
    d.child = node(ui_model::UiNode::Column{
        "body",
        {node(ui_model::UiNode::Input{"name", "Name", "x", std::nullopt, false}),
         node(ui_model::UiNode::Checkbox{"agree", "Agree", false, false})},
        std::nullopt});
    d.footer.push_back(node(ui_model::UiNode::Button{"cancel", "Cancel", std::nullopt, "cancel"}));
    d.footer.push_back(node(ui_model::UiNode::Button{"ok", "OK", std::nullopt, "ok"}));
    return d;
}

// Built afresh with the same values on each call, so a test can compare the opened address with
// release().download_url without keeping the object that the dialog was given.
ReleaseInfo release() {
    ReleaseInfo r;
    r.version = "0.0.2";
    r.title = "Orvane 0.0.2";
    r.download_url = "https://example.org/orvane-0.0.2.tar.gz";
    r.changelog = "## Fixed\n\n- Renaming keeps the cursor on the entry.";
    return r;
}

// Declared ahead because each needs the other: the callbacks in ModalCase take a ModalKeys, and
// ModalKeys is a fixture with ModalCase as its parameter.
class ModalKeys;

// One dialog: how the user brings it up, its frame, the controls Tab visits in order from
// the one that has the keyboard when it opens (one: Tab leaves the keyboard where it is),
// and the last key with what it did.
struct ModalCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // Must return with the dialog shown and the keyboard on the first stop; the test checks both
    // before it presses anything.
    std::function<void(ModalKeys&)> open;
    const char* frame;
    // Names as stop_name() gives them, without duplicates, since the test finds its place in the
    // round by name.
    std::vector<const char*> stops;
    // Runs last, with the keyboard brought back to the first stop. It may close the dialog or even
    // the window, as nothing after it looks at the frame.
    std::function<void(ModalKeys&)> finish;
    // Starts the window with the agreement still to be accepted. SetUp then stops early, without
    // placing the cursors or the keyboard.
    bool agreement_pending = false;
};
// Without this GoogleTest would print the parameter as raw bytes.
void PrintTo(const ModalCase& c, std::ostream* out) {
    *out << c.name;
}

// Gives each case its own profile, folders and started window, and the helpers that press keys and
// read the state. win_ is declared last and so destroyed first, while the opener and the facet it
// was given are still held here.
class ModalKeys : public ::testing::TestWithParam<ModalCase> {
  public:
    // The order counts: the profile is emptied before files are put in it, the bookmarks are on
    // disk before the window starts, and the window is active before any key is sent.
    void SetUp() override {
        ::unsetenv("ORVANE_LOCALE");
        i18n::set_locale(i18n::Locale::En);
        test_support::empty_profile();
        // HOME must be set by now. An empty value would make the folders below relative to the
        // working directory.
        home_ = fs::path(qEnvironmentVariable("HOME").toStdString());
        for (const char* dir : {"docs", "src", "dst", "dst/sub"})
            fs::create_directories(home_ / dir);
        // Each file holds its own name as text. With "older" in dst/a.txt, the conflict cases can
        // tell from docs/a.txt what happened: "older" means replaced, "a.txt" means skipped.
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            std::ofstream(home_ / "docs" / name) << name;
        std::ofstream(home_ / "dst" / "a.txt") << "older";
        // A group with the id "work" and one place in it. delete_group() needs both: the id to
        // name it, and the child because a group that holds something asks before it goes.
        write_bookmarks(
            "version: 1\ntree:\n- id: work\n  kind: group\n  label: Work\n"
            "  expanded: true\n  children:\n  - id: docs\n    kind: place\n"
            "    label: Docs\n    target:\n      path: " +
            (home_ / "docs").string() + "\n");

        test_support::TestWindow::Options options;
        options.agreement_pending = GetParam().agreement_pending;
        options.settle_after_keys = true;
        // Builds the update dialogs on the recording opener, so a test can read in opened_uris
        // what the download button opened.
        options.more_services = [this](Services& s) {
            s.update_dialogs = dialogs::update::make_update_dialogs(opener_);
        };
        ASSERT_TRUE(win_.start(options));
        win_.window->activateWindow();
        // key() sends to the window that has the keyboard, so without this wait the first key
        // might find none.
        ASSERT_TRUE(QTest::qWaitForWindowActive(win_.window.get()));
        // Must come before plugin_dialog() shows a dialog for "demo", whose answers go to this
        // facet.
        state().ui_registry.register_facet(facet_);
        // Files on the left; the right panel is active, its cursor on a folder.
        win_.navigate(home_ / "docs", false);
        win_.navigate(home_ / "dst", true);
        // Behind the agreement gate nothing else can be done.
        if (GetParam().agreement_pending) return;
        // The left cursor serves the F3 preview and the slot cases, the right one the copy and
        // delete cases. The wrapper is needed because a fatal failure inside a helper ends only
        // that helper.
        ASSERT_NO_FATAL_FAILURE(win_.put_cursor_on("b.txt", false));
        ASSERT_NO_FATAL_FAILURE(win_.put_cursor_on("sub", true));
        // The active side in the state and the keyboard's place in Qt are set separately.
        // function_key() checks the focus, while back_on_the_list() goes by the state.
        root().dispatch(cmd::ActivatePanel{true});
        list(true)->setFocus(Qt::OtherFocusReason);
        settle();
    }
    void TearDown() override {
        // The window is closed before its profile is emptied under it.
        win_.close();
        i18n::set_locale(i18n::Locale::En);
        test_support::empty_profile();
    }

    // ---- The window

    Orvane& root() { return *win_.root; }
    core::app::AppState& state() { return win_.state(); }
    DialogLayer& layer() { return win_.window->dialogs(); }
    // The shown widget of that name, else any: closed dialogs linger until deleted.
    template <class W = QWidget>
    W* find(const char* id) {
        // Searches the whole tree under the main window. Null when nothing has the name; a hidden
        // widget may come back, so callers that need it on screen must check that or use shown().
        const QList<W*> all = win_.window->findChildren<W*>(QString::fromLatin1(id));
        for (W* w : all)
            if (w->isVisible()) return w;
        return all.isEmpty() ? nullptr : all.front();
    }
    bool shown(const char* id) {
        QWidget* w = find(id);
        return w && w->isVisible();
    }
    QWidget* list(bool side) { return find(side ? "list-1" : "list-0"); }
    bool top_is(const char* id) {
        // Asks for a dialog first, so the top's name is compared only when there is one.
        return layer().has_dialog() && layer().top_id() == QLatin1String(id);
    }
    template <class Case>
    bool overlay_is() {
        return root().overlay() && std::holds_alternative<Case>(*root().overlay());
    }
    std::optional<core::transfer::TransferSnapshot> transfer() {
        return root().state().snapshot_cached().transfer;
    }
    Behind behind() {
        // The cursors, the side and the transfer come from one snapshot, so they belong to the
        // same moment. The values are listed in the order of the members of Behind.
        const auto s = root().state().snapshot_cached();
        QWidget* terminal = find("terminal-area");
        // A terminal area that does not exist counts as not shown.
        return {s.left.cursor,           s.right.cursor,
                s.active_side,           terminal && terminal->isVisible(),
                state().left.path.str(), state().right.path.str(),
                s.transfer.has_value(),  layer().depth(),
                layer().top_id()};
    }
    // The short wait runs the event loop, so that posted events and due timers get their turn; the
    // second settle takes up what they caused.
    void settle() {
        win_.settle();
        QTest::qWait(1);
        win_.settle();
    }
    // Ticks the poll loop until the condition holds.
    template <class Pred>
    bool ticks_until(Pred done) {
        return win_.wait_until(done);
    }

    // ---- The user's hands

    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = {}) {
        // Asked anew for each key, since a dialog or popup may have taken the keyboard since the
        // last one. A failure here ends only key(), and the caller goes on unless it checks.
        QWindow* target = QGuiApplication::focusWindow();
        ASSERT_TRUE(target) << "no window has the keyboard";
        QTest::keyClick(target, k, modifiers);
        settle();
    }
    void click(QWidget* w, QPoint at = {}) {
        ASSERT_TRUE(w);
        // No point given means the middle. QPoint(0, 0) counts as none, so the exact top left
        // corner cannot be asked for.
        if (at.isNull()) at = w->rect().center();
        QWidget* top = w->window();
        // The event goes to the native window, hence the point is turned from the widget's
        // coordinates into the window's.
        QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, w->mapTo(top, at));
        settle();
    }
    // Clicks the link with this target where the view draws it.
    void click_link(QTextBrowser* view, const QString& href) {
        ASSERT_TRUE(view);
        QTextDocument* doc = view->document();
        // A block is a paragraph and a fragment is a run of text in one format, so a link shows up
        // as a fragment that carries its target. The first match is clicked.
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (fragment.charFormat().anchorHref() != href) continue;
                QTextCursor cursor(doc);
                // Aims at the middle of the link's text: a fragment at position 10 with 8
                // characters gives 14. The edges could fall on the text beside it.
                cursor.setPosition(fragment.position() + fragment.length() / 2);
                // cursorRect() is in the viewport's coordinates, so the viewport is clicked and
                // not the view. Nothing scrolls here: the link must be in sight already.
                click(view->viewport(), view->cursorRect(cursor).center());
                return;
            }
        FAIL() << "no link to " << href.toStdString();
    }
    // F5, F6 or F8 in the right list; the dialog comes up at the next pass.
    void function_key(Qt::Key k) {
        // The key acts on the list that has the keyboard; on another widget the wait below would
        // fail with a less telling message.
        ASSERT_EQ(QApplication::focusWidget(), list(true));
        key(k);
        ASSERT_TRUE(ticks_until([&] { return top_is("transfer-dialog"); })) << "no transfer dialog";
        // Ready, as the dialog shows it.
        ASSERT_TRUE(ticks_until([&] {
            // Looked up again at every tick because the button may not be there yet. An Enter sent
            // while it is still disabled would not start anything.
            auto* proceed = find<QPushButton>("proceed");
            return proceed && proceed->isVisible() && proceed->isEnabled();
        }));
    }
    void show_update(UpdateStatus status) {
        // Puts the answer of an update check in place directly, so the dialog comes up without
        // asking a server. The reply is set before the flag that asks for the dialog to be shown.
        root().update_check().last_reply = CheckUpdateResponse{status, release(), std::nullopt};
        root().update_check().show_dialog = true;
        root().request_sync();
        ASSERT_TRUE(eventually([&] {
            settle();
            return top_is("update-dialog");
        }));
    }
    static void write_bookmarks(const std::string& text) {
        const std::optional<fs::path> path = core::bookmarks_path();
        ASSERT_TRUE(path);
        // The profile has just been emptied, so the folder may be gone. The stream replaces what
        // the file held.
        fs::create_directories(path->parent_path());
        std::ofstream(*path) << text;
    }
    // Reads the file from disk on each call, so it shows what was saved and not what the window
    // holds in memory. A missing file gives empty text.
    std::string bookmarks_yml() {
        const std::optional<fs::path> path = core::bookmarks_path();
        if (!path) return {};
        std::ifstream in(*path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The focus is on the widget of that name, or inside it.
    ::testing::AssertionResult focus_on(const char* id) {
        QWidget* focus = QApplication::focusWidget();
        QWidget* w = find(id);
        // A frame or a compound control counts when any widget inside it has the keyboard.
        if (focus && w && (focus == w || w->isAncestorOf(focus)))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "the keyboard is at " << described(focus).toStdString() << ", not at " << id;
    }

    fs::path home_;
    std::shared_ptr<platform::RecordingOpener> opener_ =
        std::make_shared<platform::RecordingOpener>();
    std::shared_ptr<DemoFacet> facet_ = std::make_shared<DemoFacet>();
    test_support::TestWindow win_;
};

// The widget that holds the keyboard, named as a stop is: by its name, else by the name of
// the nearest named widget around it.
QString stop_name(const QWidget* w) {
    // Starts at the widget itself. An unnamed child of "transfer-dialog" is reported as
    // "transfer-dialog", which is how a dialog with several inner widgets can be one stop. Null,
    // or no name up to the top, gives "?".
    for (; w; w = w->parentWidget())
        if (!w->objectName().isEmpty()) return w->objectName();
    return QStringLiteral("?");
}

// Runs each case in four steps: open, keys that must not get through, Tab round both ways, last
// key. Each step starts from where the one before left the keyboard.
TEST_P(ModalKeys, TheKeyboardStaysInTheDialogAndItsKeysDoWhatItSays) {
    const ModalCase& c = GetParam();
    c.open(*this);
    // An ASSERT inside the open callback returns only from that callback, so its failure has to be
    // looked for here.
    if (HasFatalFailure()) return;
    QWidget* frame = find(c.frame);
    ASSERT_TRUE(frame && frame->isVisible()) << c.frame;
    // Catches frame by reference and is used until the last key. The frame must therefore stay the
    // same widget while the dialog is open.
    const auto in_frame = [&] {
        QWidget* focus = QApplication::focusWidget();
        return focus && (focus == frame || frame->isAncestorOf(focus));
    };
    ASSERT_TRUE(in_frame()) << described(QApplication::focusWidget()).toStdString();
    ASSERT_FALSE(c.stops.empty());
    ASSERT_EQ(stop_name(QApplication::focusWidget()), QString::fromLatin1(c.stops.front()));

    // What the panels, the panel switch and the terminal would take reaches none of them.
    const Behind before = behind();
    // Down would show in the cursors, F5 in the transfer or the number of dialogs. The focus is
    // checked after each round, because a key could move the keyboard out without changing
    // anything in Behind.
    for (int i = 0; i < 2; ++i) {
        key(Qt::Key_Down);
        key(Qt::Key_F5);
        key(Qt::Key_Slash, Qt::ControlModifier);
        ASSERT_TRUE(in_frame()) << described(QApplication::focusWidget()).toStdString();
    }
    EXPECT_EQ(behind(), before);

    // Round the controls and back where it began, forwards and backwards, from wherever
    // the arrows left the keyboard.
    const std::size_t n = c.stops.size();
    // n stands for "not found", as valid places are 0 to n - 1; the check after the loop turns it
    // into a failure.
    std::size_t at = n;
    for (std::size_t i = 0; i < n; ++i)
        if (stop_name(QApplication::focusWidget()) == QString::fromLatin1(c.stops[i])) at = i;
    ASSERT_LT(at, n) << "the keyboard is at "
                     << described(QApplication::focusWidget()).toStdString();
    QStringList forwards{stop_name(QApplication::focusWidget())};
    QStringList expected{QString::fromLatin1(c.stops[at])};
    // One Tab more than a full round, to show that it closes and goes on. With three stops and at
    // = 0 the places expected are 0, 1, 2, 0, 1; with a single stop it is 0 each time.
    for (std::size_t i = 1; i <= n + 1; ++i) {
        key(Qt::Key_Tab);
        ASSERT_TRUE(in_frame()) << "Tab " << i << " left the dialog for "
                                << described(QApplication::focusWidget()).toStdString();
        forwards << stop_name(QApplication::focusWidget());
        expected << QString::fromLatin1(c.stops[(at + i) % n]);
    }
    EXPECT_EQ(forwards, expected) << "Tab went " << forwards.join(" > ").toStdString();
    QStringList backwards{stop_name(QApplication::focusWidget())};
    // The n + 1 Tabs ended one stop past the start. With n = 3 and at = 0 this is 4 % 3 = 1.
    QStringList reversed{QString::fromLatin1(c.stops[(at + n + 1) % n])};
    for (std::size_t i = 1; i <= n + 1; ++i) {
        // Qt reports Shift+Tab as the key Backtab with Shift held, so it is sent in that form.
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        ASSERT_TRUE(in_frame()) << "Shift+Tab " << i << " left the dialog for "
                                << described(QApplication::focusWidget()).toStdString();
        backwards << stop_name(QApplication::focusWidget());
        // Steps back one place at a time: for n = 3 and at = 0 it gives 0, 2, 1, 0, ending where
        // the Tabs began. As i is at most n + 1, the unsigned difference never drops below at.
        reversed << QString::fromLatin1(c.stops[(at + n + 1 - i) % n]);
    }
    EXPECT_EQ(backwards, reversed) << "Shift+Tab went " << backwards.join(" > ").toStdString();
    // Compared with the state from before the first key, so the Tabs must not have switched the
    // active panel either.
    EXPECT_EQ(behind(), before);

    // The last key from the control that had the keyboard when the dialog opened.
    for (std::size_t i = 0;
         i < n && stop_name(QApplication::focusWidget()) != QLatin1String(c.stops.front()); ++i)
        key(Qt::Key_Tab);
    // The loop gives up after n Tabs; this tells a first stop that was never reached from one that
    // was found.
    ASSERT_EQ(stop_name(QApplication::focusWidget()), QString::fromLatin1(c.stops.front()));
    c.finish(*this);
}

// ---- The dialogs

void gate(ModalKeys& t) {
    // No key is needed: the gate comes up by itself when the window starts with the agreement
    // pending.
    ASSERT_TRUE(eventually([&] {
        t.settle();
        return t.top_is("eula-gate");
    }));
}
void gate_document(ModalKeys& t) {
    gate(t);
    if (::testing::Test::HasFatalFailure()) return;
    // The document opens inside the gate's own frame, which is why its cases name the same frame
    // as the gate's.
    t.click_link(t.find<QTextBrowser>("eula-gate-disclaimer"), QStringLiteral("/EULA.md"));
    ASSERT_TRUE(t.shown("eula-gate-document"));
}
void copy_dialog(ModalKeys& t) {
    // The right cursor is on the folder "sub" and the left panel shows docs, so this offers to
    // copy dst/sub to docs/sub.
    t.function_key(Qt::Key_F5);
}
void delete_dialog(ModalKeys& t) {
    t.function_key(Qt::Key_F8);
}
// a.txt is in the left panel's folder already.
void conflict(ModalKeys& t) {
    // Moves the right cursor from "sub" to the file whose name exists on both sides, so the copy
    // has something to ask about.
    ASSERT_NO_FATAL_FAILURE(t.win_.put_cursor_on("a.txt", true));
    t.function_key(Qt::Key_F5);
    if (::testing::Test::HasFatalFailure()) return;
    // Starts the copy. The question then appears in the same transfer dialog, so its "replace"
    // button is what is waited for and not a new dialog.
    t.key(Qt::Key_Return);
    // The question, as the dialog shows it.
    ASSERT_TRUE(t.ticks_until([&] { return t.shown("replace"); }));
}
void connect_dialog(ModalKeys& t) {
    t.key(Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(eventually([&] { return t.top_is("connect"); }));
}
void add_bookmark(ModalKeys& t) {
    t.key(Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(eventually([&] { return t.top_is("add-bookmark"); }));
}
// Slot 1 holds the docs folder; the right panel's folder asks for it too.
void slot_confirm(ModalKeys& t) {
    // The first bookmark for slot 1 comes from the right panel, whose cursor is on "sub".
    t.key(Qt::Key_1, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(eventually([&] { return t.top_is("add-bookmark"); }));
    t.key(Qt::Key_Return);
    // The dialog must be gone before the next Tab, which would otherwise go round its controls and
    // not switch panels.
    ASSERT_TRUE(eventually([&] { return !t.layer().has_dialog(); }));
    t.key(Qt::Key_Tab);
    // False is the left side. The second request for the slot thus comes from the other panel,
    // with its cursor on b.txt, and finds the slot taken.
    ASSERT_FALSE(t.root().state().snapshot_cached().active_side);
    t.key(Qt::Key_1, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(eventually([&] { return t.top_is("add-bookmark"); }));
    t.key(Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return t.top_is("slot-confirm"); }));
}
void close_tab(ModalKeys& t) {
    // F3 on the left's b.txt shows it in the right panel; its tab is then changed, as an
    // editor marks it.
    t.key(Qt::Key_Tab);
    t.key(Qt::Key_F3);
    // The preview arrives some ticks after the key. Only then is the right panel's active tab the
    // one to mark.
    ASSERT_TRUE(t.ticks_until([&] { return t.root().state().snapshot_cached().right.is_preview; }));
    const auto right = t.root().state().snapshot_cached().right;
    // The true at the end names the right side. A changed tab is what makes Ctrl+W ask before
    // closing.
    tab_host::make_tab_ref(t.root().tab_ops(), right.tabs[right.active_tab].id, true)
        .set_modified(true);
    // Carries out the queued tab operations now, so the mark is in place when Ctrl+W arrives.
    tab_host::drain_tab_ops(t.root());
    // The Tab above made the left panel active; the preview to close is on the right.
    t.root().dispatch(cmd::ActivatePanel{true});
    t.list(true)->setFocus(Qt::OtherFocusReason);
    t.settle();
    t.key(Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(eventually([&] { return t.top_is("close-tab-alert"); }));
}
// Looks through all the right panel's tabs, not just the active one, so a preview that merely lost
// its place in front still counts as open.
bool preview_open(ModalKeys& t) {
    for (const auto& tab : t.root().state().snapshot_cached().right.tabs)
        if (tab.is_preview) return true;
    return false;
}
// The popover's group "Work" holds a place: deleting it asks first.
void delete_group(ModalKeys& t) {
    t.key(Qt::Key_B, Qt::ControlModifier);
    ASSERT_TRUE(eventually([&] { return t.top_is("bookmarks-popover"); }));
    // Called on the root by the id from the bookmarks file, with no click in the popover. The
    // popover stays open under the question, and the cases check that it gets the keyboard back.
    t.root().delete_bookmark("work");
    ASSERT_TRUE(eventually([&] { return t.top_is("bookmark-delete-group"); }));
    t.settle();
}
void feedback_form(ModalKeys& t) {
    // Opened with the mouse, because the window's own buttons are no Tab stops. A missing button
    // fails inside click().
    t.click(t.find("feedback-button"));
    ASSERT_TRUE(eventually([&] { return t.top_is("feedback"); }));
}
void plugin_dialog(ModalKeys& t) {
    // "demo" must be the facet's plugin_id(), so that the dialog's events are recorded there.
    t.state().apply_host_commands(false, "demo",
                                  pui::HostCommand{pui::HostCommand::ShowDialog{demo_dialog()}});
    t.root().request_sync();
    ASSERT_TRUE(eventually([&] {
        t.settle();
        return t.top_is("plugin-dialog");
    }));
}
// An update that may be put off: the dialog has skip and remind beside download, and Escape closes
// it.
void update_dialog(ModalKeys& t) {
    t.show_update(UpdateStatus::available);
}
// The same release with another status. Download is then the only stop, and Escape leaves the
// dialog up.
void forced_update(ModalKeys& t) {
    t.show_update(UpdateStatus::force_required);
}

void escape(ModalKeys& t) {
    t.key(Qt::Key_Escape);
}
void enter(ModalKeys& t) {
    t.key(Qt::Key_Return);
}
// The dialog went and the keyboard is back on the active list.
void back_on_the_list(ModalKeys& t) {
    ASSERT_TRUE(eventually([&] { return !t.layer().has_dialog(); }))
        << t.layer().top_id().toStdString();
    // Read after the dialog has gone, so the keyboard is expected on the list that is active now
    // and not on a fixed side.
    const bool side = t.root().state().snapshot_cached().active_side;
    const QString list = side ? QStringLiteral("list-1") : QStringLiteral("list-0");
    // The focus may come back a little later than the dialog goes, hence the second wait.
    EXPECT_TRUE(eventually([&] {
        QWidget* focus = QApplication::focusWidget();
        return focus && focus->objectName() == list;
    })) << described(QApplication::focusWidget()).toStdString();
}

// One row for each dialog and last key; a dialog appears again for each key that ends it
// differently. The last field is given only by the agreement cases.
const ModalCase kCases[] = {
    {"AgreementGateEnterContinues",
     gate,
     "eula-gate-frame",
     {"eula-gate-continue", "eula-gate-disclaimer", "eula-gate-exit"},
     [](ModalKeys& t) {
         enter(t);
         // Read from the stored acceptance, not from the screen: closing the gate alone would not
         // prove that it was recorded.
         EXPECT_TRUE(core::has_accepted_agreement("eula-eap1"));
         back_on_the_list(t);
     },
     true},
    {"AgreementGateEscapeExits",
     gate,
     "eula-gate-frame",
     {"eula-gate-continue", "eula-gate-disclaimer", "eula-gate-exit"},
     [](ModalKeys& t) {
         escape(t);
         // Refusing the agreement leaves the program, so the main window itself must be gone, not
         // just the gate.
         EXPECT_FALSE(t.win_.window->isVisible());
         EXPECT_FALSE(core::has_accepted_agreement("eula-eap1"));
     },
     true},
    {"AgreementDocumentEnterCloses",
     gate_document,
     "eula-gate-frame",
     {"eula-gate-doc-close", "eula-gate-document"},
     [](ModalKeys& t) {
         enter(t);
         EXPECT_TRUE(t.shown("eula-gate-disclaimer"));
         EXPECT_TRUE(t.focus_on("eula-gate-continue"));
         // Enter only closed the text here. It must not pass for consent, though the same key
         // accepts on the page before.
         EXPECT_FALSE(core::has_accepted_agreement("eula-eap1"));
     },
     true},
    {"AgreementDocumentEscapeGoesBack",
     gate_document,
     "eula-gate-frame",
     {"eula-gate-doc-close", "eula-gate-document"},
     [](ModalKeys& t) {
         escape(t);
         EXPECT_TRUE(t.shown("eula-gate-disclaimer"));
         EXPECT_TRUE(t.win_.window->isVisible());
     },
     true},
    {"CopyDialogEscapeCancels",
     copy_dialog,
     "transfer-dialog-frame",
     {"transfer-dialog"},
     [](ModalKeys& t) {
         escape(t);
         EXPECT_FALSE(t.transfer());
         back_on_the_list(t);
     }},
    {"CopyDialogEnterCopies",
     copy_dialog,
     "transfer-dialog-frame",
     {"transfer-dialog"},
     [](ModalKeys& t) {
         enter(t);
         // Both conditions are needed: the folder may exist while the transfer is still going on,
         // and the list gets the keyboard back only after that.
         EXPECT_TRUE(
             t.ticks_until([&] { return fs::exists(t.home_ / "docs/sub") && !t.transfer(); }));
         back_on_the_list(t);
     }},
    {"AgreementLinkByKeyboard",
     gate,
     "eula-gate-frame",
     {"eula-gate-continue", "eula-gate-disclaimer", "eula-gate-exit"},
     [](ModalKeys& t) {
         // Moves to the disclaimer text, where Enter follows its link. This is the way to the
         // document without the mouse.
         t.key(Qt::Key_Tab);
         enter(t);
         EXPECT_TRUE(t.shown("eula-gate-document"));
         EXPECT_TRUE(t.focus_on("eula-gate-doc-close"));
     },
     true},
    {"DeleteDialogEnterDeletes",
     delete_dialog,
     "transfer-dialog-frame",
     {"transfer-dialog"},
     [](ModalKeys& t) {
         enter(t);
         EXPECT_TRUE(
             t.ticks_until([&] { return !fs::exists(t.home_ / "dst/sub") && !t.transfer(); }));
         back_on_the_list(t);
     }},
    {"DeleteDialogEscapeKeeps",
     delete_dialog,
     "transfer-dialog-frame",
     {"transfer-dialog"},
     [](ModalKeys& t) {
         escape(t);
         EXPECT_FALSE(t.transfer());
         EXPECT_TRUE(fs::exists(t.home_ / "dst/sub"));
         back_on_the_list(t);
     }},
    {"ConflictEnterReplaces",
     conflict,
     "transfer-dialog-frame",
     {"transfer-dialog"},
     [](ModalKeys& t) {
         enter(t);
         EXPECT_TRUE(t.ticks_until([&] { return !t.transfer(); }));
         std::ifstream in(t.home_ / "docs/a.txt");
         EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "older");
         back_on_the_list(t);
     }},
    {"ConflictSpaceSkips",
     conflict,
     "transfer-dialog-frame",
     {"transfer-dialog"},
     [](ModalKeys& t) {
         t.key(Qt::Key_Space);
         EXPECT_TRUE(t.ticks_until([&] { return !t.transfer(); }));
         // Skipping must end the transfer and leave the left file's own text in place.
         std::ifstream in(t.home_ / "docs/a.txt");
         EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a.txt");
         back_on_the_list(t);
     }},
    {"ConflictEscapeCancels",
     conflict,
     "transfer-dialog-frame",
     {"transfer-dialog"},
     [](ModalKeys& t) {
         escape(t);
         EXPECT_FALSE(t.transfer());
         back_on_the_list(t);
     }},
    {"ConnectDialogEscapeCloses",
     connect_dialog,
     "connect-frame",
     {"connect-uri-input", "connect-save-bookmark", "connect-cancel", "scheme-picker"},
     [](ModalKeys& t) {
         escape(t);
         back_on_the_list(t);
     }},
    {"AddBookmarkEnterAdds",
     add_bookmark,
     "add-bookmark-frame",
     {"add-bookmark-name", "bookmark-group-pick", "add-bookmark-cancel", "add-bookmark-ok"},
     [](ModalKeys& t) {
         enter(t);
         // The line break after the path makes it match a whole value: "dst" followed by a newline
         // is not found in "dst/sub".
         EXPECT_NE(t.bookmarks_yml().find((t.home_ / "dst").string() + "\n"), std::string::npos)
             << t.bookmarks_yml();
         back_on_the_list(t);
     }},
    {"AddBookmarkEscapeAddsNothing",
     add_bookmark,
     "add-bookmark-frame",
     {"add-bookmark-name", "bookmark-group-pick", "add-bookmark-cancel", "add-bookmark-ok"},
     [](ModalKeys& t) {
         escape(t);
         EXPECT_EQ(t.bookmarks_yml().find((t.home_ / "dst").string() + "\n"), std::string::npos)
             << t.bookmarks_yml();
         back_on_the_list(t);
     }},
    {"SlotReplaceEnterReplaces",
     slot_confirm,
     "slot-confirm-frame",
     {"slot-confirm-ok", "slot-confirm-cancel", "slot-confirm-no"},
     [](ModalKeys& t) {
         enter(t);
         const std::string yml = t.bookmarks_yml();
         // The slot line follows the new bookmark's label, so it took the slot over. In the next
         // check "target:" directly after "sub" shows that the old bookmark stayed but lost its
         // slot.
         EXPECT_NE(yml.find("label: b.txt\n  slot: 1\n"), std::string::npos) << yml;
         EXPECT_NE(yml.find("label: sub\n  target:"), std::string::npos) << yml;
         back_on_the_list(t);
     }},
    {"SlotReplaceEscapeGoesBack",
     slot_confirm,
     "slot-confirm-frame",
     {"slot-confirm-ok", "slot-confirm-cancel", "slot-confirm-no"},
     [](ModalKeys& t) {
         escape(t);
         // Escape takes back one step only: the bookmark dialog beneath is on top again and has
         // the keyboard, not the list.
         ASSERT_TRUE(t.top_is("add-bookmark"));
         EXPECT_TRUE(t.focus_on("add-bookmark-frame"));
     }},
    {"DeleteGroupEnterDeletes",
     delete_group,
     "bookmark-delete-group-frame",
     {"bookmark-delete-group-confirm", "bookmark-delete-group-cancel"},
     [](ModalKeys& t) {
         enter(t);
         EXPECT_EQ(t.bookmarks_yml().find("id: work"), std::string::npos) << t.bookmarks_yml();
         // Deleting closes only the question. The popover under it stays and takes the keyboard.
         ASSERT_TRUE(t.top_is("bookmarks-popover"));
         EXPECT_TRUE(t.focus_on("bookmarks-popover-frame"));
     }},
    {"DeleteGroupEscapeKeeps",
     delete_group,
     "bookmark-delete-group-frame",
     {"bookmark-delete-group-confirm", "bookmark-delete-group-cancel"},
     [](ModalKeys& t) {
         escape(t);
         EXPECT_NE(t.bookmarks_yml().find("id: work"), std::string::npos) << t.bookmarks_yml();
         ASSERT_TRUE(t.top_is("bookmarks-popover"));
         EXPECT_TRUE(t.focus_on("bookmarks-popover-frame"));
     }},
    {"CloseTabEnterDiscards",
     close_tab,
     "close-tab-alert-frame",
     {"close-tab-discard", "close-tab-cancel"},
     [](ModalKeys& t) {
         enter(t);
         // The marked preview tab is gone, so its changes were given up without a second question.
         EXPECT_FALSE(preview_open(t));
         back_on_the_list(t);
     }},
    {"CloseTabEscapeKeeps",
     close_tab,
     "close-tab-alert-frame",
     {"close-tab-discard", "close-tab-cancel"},
     [](ModalKeys& t) {
         escape(t);
         EXPECT_TRUE(preview_open(t));
         back_on_the_list(t);
     }},
    // An alert opens on its emphasised button; Space and Enter press the one the ring is
    // on, so Cancel reached by Tab keeps the changes.
    {"CloseTabSpaceOnCancelKeeps",
     close_tab,
     "close-tab-alert-frame",
     {"close-tab-discard", "close-tab-cancel"},
     [](ModalKeys& t) {
         t.key(Qt::Key_Tab);
         ASSERT_TRUE(t.focus_on("close-tab-cancel"));
         t.key(Qt::Key_Space);
         EXPECT_TRUE(preview_open(t));
         back_on_the_list(t);
     }},
    {"CloseTabEnterOnCancelKeeps",
     close_tab,
     "close-tab-alert-frame",
     {"close-tab-discard", "close-tab-cancel"},
     [](ModalKeys& t) {
         t.key(Qt::Key_Tab);
         ASSERT_TRUE(t.focus_on("close-tab-cancel"));
         enter(t);
         EXPECT_TRUE(preview_open(t));
         back_on_the_list(t);
     }},
    {"FeedbackEscapeCloses",
     feedback_form,
     "feedback-frame",
     {"feedback-category", "feedback-title", "feedback-description", "feedback-name",
      "feedback-email", "feedback-add-file", "feedback-cancel"},
     [](ModalKeys& t) {
         escape(t);
         back_on_the_list(t);
     }},
    {"FeedbackEnterSendsNothingUnfilled",
     feedback_form,
     "feedback-frame",
     {"feedback-category", "feedback-title", "feedback-description", "feedback-name",
      "feedback-email", "feedback-add-file", "feedback-cancel"},
     [](ModalKeys& t) {
         enter(t);
         // The required fields are empty, so the form must stay open.
         EXPECT_TRUE(t.top_is("feedback"));
     }},
    {"PluginDialogEnterAnswersOk",
     plugin_dialog,
     "plugin-dialog-frame",
     {"name", "agree", "cancel", "ok"},
     [](ModalKeys& t) {
         enter(t);
         // Checked first because back() on an empty vector is undefined.
         ASSERT_FALSE(t.facet_->events.empty());
         const auto* button = std::get_if<pui::DialogEvent::Button>(&t.facet_->events.back().value);
         ASSERT_TRUE(button);
         EXPECT_EQ(button->action.id, "ok");
         back_on_the_list(t);
     }},
    {"PluginDialogEscapeStays",
     plugin_dialog,
     "plugin-dialog-frame",
     {"name", "agree", "cancel", "ok"},
     [](ModalKeys& t) {
         escape(t);
         EXPECT_TRUE(t.top_is("plugin-dialog"));
         // The dialog staying up is not enough: the plug-in must not have been told of the Escape
         // either.
         EXPECT_TRUE(t.facet_->events.empty());
     }},
    {"UpdateDialogEscapeCloses",
     update_dialog,
     "update-dialog-frame",
     {"update-download", "update-skip", "update-remind"},
     [](ModalKeys& t) {
         escape(t);
         back_on_the_list(t);
     }},
    {"UpdateDialogEnterDownloads",
     update_dialog,
     "update-dialog-frame",
     {"update-download", "update-skip", "update-remind"},
     [](ModalKeys& t) {
         enter(t);
         // Comparing the whole list also shows that one Enter opened the address once. The dialog
         // stays up after it.
         EXPECT_EQ(t.opener_->opened_uris, std::vector<std::string>{release().download_url});
         EXPECT_TRUE(t.top_is("update-dialog"));
     }},
    {"ForcedUpdateEscapeStays",
     forced_update,
     "update-dialog-frame",
     {"update-download"},
     [](ModalKeys& t) {
         escape(t);
         EXPECT_TRUE(t.top_is("update-dialog"));
     }},
    {"ForcedUpdateEnterDownloads",
     forced_update,
     "update-dialog-frame",
     {"update-download"},
     [](ModalKeys& t) {
         enter(t);
         EXPECT_EQ(t.opener_->opened_uris, std::vector<std::string>{release().download_url});
         EXPECT_TRUE(t.top_is("update-dialog"));
     }},
};
// Uses each row's name in place of a number, as in
// Dialogs/ModalKeys.TheKeyboardStaysInTheDialogAndItsKeysDoWhatItSays/CopyDialogEscapeCancels.
INSTANTIATE_TEST_SUITE_P(Dialogs, ModalKeys, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With no dialog, the window's own buttons never take the keyboard by Tab: Tab is the panel
// switch, and from nowhere it goes to a list.
TEST(MainWindowKeys, TabStopsOnlyAtTheLists) {
    test_support::empty_profile();
    test_support::TestWindow win;
    ASSERT_TRUE(win.start());
    win.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(win.window.get()));
    // Eight Tabs in two runs of four: the focus is cleared at 0 and 4, so each run begins from
    // nowhere and then goes on from list to list.
    for (int i = 0; i < 8; ++i) {
        if (i % 4 == 0) {
            // The keyboard nowhere in the window, as after a click on its title.
            if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
            ASSERT_EQ(QApplication::focusWidget(), nullptr);
        }
        // Sent to the main window's handle directly, as no widget in it has the keyboard at the
        // start of a run.
        QTest::keyClick(win.window->windowHandle(), Qt::Key_Tab);
        win.settle();
        QWidget* focus = QApplication::focusWidget();
        // Either list will do. The test is about Tab never landing on a button, not about which
        // side comes first.
        ASSERT_TRUE(focus && (focus->objectName() == "list-0" || focus->objectName() == "list-1"))
            << "Tab " << i + 1 << " went to " << described(focus).toStdString();
    }
    win.close();
    test_support::empty_profile();
}

}  // namespace
}  // namespace orvane::app
