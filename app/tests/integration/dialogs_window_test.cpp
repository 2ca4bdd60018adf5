// The agreement gate, the update dialog, the close-tab alert and the texts of the views
// kept between openings across a language switch, on the real window over a real
// application state, in a fresh profile (no agreement accepted unless a test says so). Update
// states are set by the tests; Download goes to a recording opener. The window is offscreen;
// screenshots go to screenshots/ in the build folder.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <filesystem>
#include <fstream>

#include "orvane/app/dialogs/close_tab.hpp"
#include "orvane/app/dialogs/connect_dialog.hpp"
#include "orvane/app/dialogs/eula_gate.hpp"
#include "orvane/app/dialogs/tasks_model.hpp"
#include "orvane/app/dialogs/update_dialog.hpp"
#include "orvane/app/navigation/panel_hooks.hpp"
#include "orvane/app/panel/panel_view.hpp"
#include "orvane/app/quit.hpp"
#include "orvane/app/tab_host.hpp"
#include "orvane/backend/version_store.hpp"
#include "orvane/core/app/app_state.hpp"
#include "orvane/core/settings/app_data.hpp"
#include "orvane/core/settings/settings.hpp"
#include "orvane/i18n/locale.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/platform/open_paths.hpp"
#include "orvane/version.hpp"
#include "support/eventually.hpp"
#include "support/test_window.hpp"

namespace orvane::app {
namespace {

using test_support::eventually;
namespace cmd = core::app::cmd;
namespace fs = std::filesystem;
namespace messages = i18n::messages;
using backend::update::CheckUpdateResponse;
using backend::update::Motd;
using backend::update::ReleaseInfo;
using backend::update::UpdateStatus;

// The release that most update tests offer. They compare widgets with its literals: title "Orvane
// 0.0.2", version label "v0.0.2", stored skipped version "0.0.2" and the words "side by side" from
// the changelog. A change here must be carried over there. The default address is https; the
// download test passes a file URL instead.
ReleaseInfo release(std::string url = "https://example.org/orvane-0.0.2.tar.gz") {
    ReleaseInfo r;
    r.version = "0.0.2";
    r.title = "Orvane 0.0.2";
    r.download_url = std::move(url);
    r.changelog = "## Faster\n\n- Copies of many small files run side by side.\n- The preview "
                  "opens at once.\n\n## Fixed\n\n- Renaming keeps the cursor on the entry.";
    return r;
}

// Widgets return QString while messages and snapshots hold std::string. fromStdString reads the
// bytes as UTF-8, so Russian texts compare as correctly as English ones.
QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// SetUp prepares the disk and each test opens the window itself, so a test can still put something
// in the profile in between, such as the folder that blocks settings.json. Helpers that use ASSERT
// return from the helper alone; the calling test goes on after such a failure.
class DialogsWindow : public ::testing::Test {
  protected:
    // The profile comes before HOME is read, because home_ and both panel folders are derived from
    // that variable.
    void SetUp() override {
        test_support::empty_profile();
        home_ = fs::path(qEnvironmentVariable("HOME").toStdString());
        fs::create_directories(home_ / "src");
        fs::create_directories(home_ / "dst");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // it, so notes.txt is complete before a panel lists it.
        std::ofstream(home_ / "src" / "notes.txt") << "notes";
    }
    // The window closes while its settings still exist. The locale outlives the fixture, and one
    // test switches it to Russian, so it goes back to English for tests that compare with English
    // literals. remove_all with an error code does not throw for a missing path and also removes
    // the folder that one test puts in the file's place.
    void TearDown() override {
        win_.close();
        i18n::set_locale(i18n::Locale::En);
        std::error_code ec;
        if (settings_file()) fs::remove_all(*settings_file(), ec);
    }

    // Can be empty, so TearDown checks it, and the test that blocks the settings file asserts it
    // before dereferencing.
    static std::optional<fs::path> settings_file() { return core::settings_path(); }

    // Brings every test to the same start: the left panel in src, the right one in dst, and
    // notes.txt listed on the left. The same wait runs with an agreement pending, so the panels
    // are filled behind the gate too.
    void open_window(bool agreement_pending) {
        auto state = core::app::AppState::with_registries(*vfs::MountRegistry::make(), {}, {});
        test_support::TestWindow::Options options;
        options.agreement_pending = agreement_pending;
        // The fixture keeps its own shared pointer to the opener given to the dialogs, so a test
        // can read opened_uris after a click.
        options.more_init = [this](OrvaneInit& init) {
            init.services.update_dialogs = dialogs::update::make_update_dialogs(opener_);
        };
        win_.build(std::make_unique<AppStatePort>(std::move(state)), options);
        // Dereferences win_.root, so it has to come after build().
        navigation::install_navigation(*win_.root);
        ASSERT_TRUE(win_.show(1200, 760));
        settle();
        // The flag picks the panel: false is left, true is right. The listing may arrive later
        // than the command, hence the polling for the row instead of a single check.
        root().dispatch(cmd::NavigateTo{(home_ / "src").string(), false});
        root().dispatch(cmd::NavigateTo{(home_ / "dst").string(), true});
        ASSERT_TRUE(eventually([&] { return entry_row("notes.txt").has_value(); }));
    }

    Orvane& root() { return *win_.root; }
    DialogLayer& layer() { return win_.window->dialogs(); }
    update_gate::UpdateCheckState& updates() { return root().update_check(); }
    // Returns a copy of the right panel as it is at the call. Ask again after each command; a kept
    // copy would not follow the change.
    core::app::PanelSnapshot right() { return root().state().snapshot_cached().right; }

    // The shown widget of that name, else any: closed dialogs linger until deleted.
    template <class W = QWidget>
    W* find(const char* id) {
        // A null result means that no widget of this name and type exists in the window at all,
        // which says more than shown() being false. The gate test uses this to tell that there is
        // no dialog-close, not just a hidden one.
        const QList<W*> all = win_.window->findChildren<W*>(QString::fromLatin1(id));
        for (W* w : all)
            if (w->isVisible()) return w;
        return all.isEmpty() ? nullptr : all.front();
    }
    bool shown(const char* id) {
        // isVisible() also needs every ancestor to be visible, so a button on a hidden page, or in
        // a window that has closed, counts as not shown.
        QWidget* w = find(id);
        return w && w->isVisible();
    }
    // The widget of that name inside the widget `host` (as `find` picks it).
    template <class W = QWidget>
    W* inside(const char* host, const char* id) {
        // Needed for short names such as "cancel" and "proceed", which do not say which dialog
        // they belong to. Null when either the host or the child is missing.
        QWidget* h = find(host);
        return h ? h->findChild<W*>(QString::fromLatin1(id)) : nullptr;
    }
    template <class Case>
    bool overlay_is() {
        // False when there is no overlay, so callers can poll it before one has been set.
        return root().overlay() && std::holds_alternative<Case>(*root().overlay());
    }
    // Handling events can ask for a sync, and a sync can post new events, so one round may leave
    // work behind. The fixed count of three keeps this from running on; work that takes longer is
    // awaited with eventually().
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            root().flush_sync();
        }
    }
    // One sync pass now, as a change of the update state asks for.
    void pass() {
        // Tests write the fields of the update state directly, so the sync has to be requested by
        // hand. No events are processed here, so checks placed right after it see what the sync
        // alone has done.
        root().request_sync();
        root().flush_sync();
    }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = {}) {
        // The key goes to the widget with the focus, so tests aimed at a panel must focus its list
        // first. While a dialog holds the focus, the same call tests the dialog's own handling.
        QWidget* target = QApplication::focusWidget();
        ASSERT_TRUE(target);
        QTest::keyClick(target, k, mods);
        settle();
    }
    // A click where the widget's centre is drawn: it reaches the child found there, as
    // the pointer's would.
    void click(const char* id) {
        auto* w = find(id);
        ASSERT_TRUE(w && w->isVisible()) << id;
        QWidget* target = w;
        QPoint at = w->rect().center();
        // An event sent to the named widget would bypass a child lying over its centre. The point
        // is mapped because mouseClick expects it in the coordinates of the widget that receives
        // it.
        if (QWidget* child = w->childAt(at)) {
            at = child->mapFrom(w, at);
            target = child;
        }
        QTest::mouseClick(target, Qt::LeftButton, {}, at);
        settle();
    }
    void screenshot(const char* name) {
        QDir().mkpath(QStringLiteral(ORVANE_SCREENSHOT_DIR));
        // Lets pending layout and paint work finish before the window is grabbed. The result of
        // save() is not asserted, so a picture that cannot be written does not fail a test.
        QCoreApplication::processEvents();
        win_.window->grab().save(QStringLiteral(ORVANE_SCREENSHOT_DIR "/") + name);
    }
    // Walks the left panel from row 0 until entry_info() has nothing more to give. An entry that
    // is absent and one that is not listed yet both yield nullopt, which is what lets
    // open_window() poll with it. Looking up by name keeps tests independent of sort order and of
    // other rows.
    std::optional<std::size_t> entry_row(std::string_view name) {
        const core::app::AppState* state = root().state().state();
        for (std::size_t i = 0;; ++i) {
            const auto info = state->entry_info(false, i);
            if (!info) return std::nullopt;
            if (info->name == name) return i;
        }
    }
    // A copy of notes.txt to the right panel waits in the transfer dialog's first phase.
    void start_modal_copy() {
        const std::optional<std::size_t> row = entry_row("notes.txt");
        ASSERT_TRUE(row);
        // BeginCopy names neither panel nor entry, so the panel and the selection have to be set
        // first, in this order. The transfer is in the state as soon as the command returns; its
        // dialog may come later or be held back by the gate, so callers wait for the overlay
        // themselves.
        root().dispatch(cmd::ActivatePanel{false});
        root().dispatch(cmd::SelectEntry{*row, 0, false});
        root().dispatch(cmd::BeginCopy{});
        ASSERT_TRUE(root().state().snapshot_cached().transfer.has_value());
    }
    // Clicks the link with this target where the view draws it.
    static bool click_link(QTextBrowser* view, const QString& href) {
        // Links are runs of text with an anchor, so the document is searched block by block and
        // fragment by fragment for an exactly equal target. False when there is none, which makes
        // the caller's assertion fail instead of clicking somewhere at random.
        QTextDocument* doc = view->document();
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (fragment.charFormat().anchorHref() != href) continue;
                QTextCursor cursor(doc);
                // Aims at the middle of the link: a fragment at position 40 with 10 characters
                // puts the cursor at 45. The ends are avoided because a click there could fall on
                // the neighbouring text.
                cursor.setPosition(fragment.position() + fragment.length() / 2);
                // cursorRect() is given in viewport coordinates, so the click goes to the viewport
                // and not to the view around it.
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                                  view->cursorRect(cursor).center());
                return true;
            }
        return false;
    }
    void show_gate() {
        open_window(true);
        ASSERT_TRUE(eventually([&] { return shown("eula-gate"); }));
    }
    void open_document() {
        // Must start from the disclaimer page. The target has to match with its leading slash; a
        // plain "EULA.md" is one of the links that do nothing.
        auto* disclaimer = find<QTextBrowser>("eula-gate-disclaimer");
        ASSERT_TRUE(disclaimer);
        ASSERT_TRUE(click_link(disclaimer, QStringLiteral("/EULA.md")));
        settle();
        ASSERT_TRUE(shown("eula-gate-document"));
    }
    void set_reply(UpdateStatus status, std::optional<ReleaseInfo> rel,
                   std::optional<Motd> motd = std::nullopt) {
        // Replaces the reply alone. The change shows after pass(), and for statuses other than
        // force_required the tests also set show_dialog to get a dialog.
        updates().last_reply = CheckUpdateResponse{status, std::move(rel), std::move(motd)};
    }
    backend::VersionFile versions() {
        // Reads from disk at each call, so it can be polled while a write is on its way. If
        // nothing can be loaded the result is an empty record, and the comparison fails until the
        // file is there.
        return backend::load_version_file(core::data_dir()).value_or(backend::VersionFile{});
    }
    // F3 on notes.txt previews it in the right panel; the preview tab is then marked
    // modified through its TabRef, as an editing previewer does.
    void modified_preview_tab() {
        open_window(false);
        const std::optional<std::size_t> row = entry_row("notes.txt");
        ASSERT_TRUE(row);
        root().dispatch(cmd::SelectEntry{*row, 0, false});
        // F3 is sent to the focused widget, so the left list must have the focus before the key.
        find("list-0")->setFocus(Qt::OtherFocusReason);
        key(Qt::Key_F3);
        ASSERT_TRUE(right().is_preview);
        preview_id_ = right().tabs[right().active_tab].id;
        // The mark travels through root().tab_ops(); draining them here applies it before the
        // snapshot below is checked.
        tab_host::make_tab_ref(root().tab_ops(), preview_id_, true).set_modified(true);
        tab_host::drain_tab_ops(root());
        settle();
        ASSERT_TRUE(right().tabs[right().active_tab].modified);
        preview_title_ = right().tabs[right().active_tab].title;
    }
    bool preview_tab_open() {
        // Looks for the id and not for an index, since the active tab changes in some tests and
        // indexes move when a tab closes.
        for (const auto& tab : right().tabs)
            if (tab.id == preview_id_) return true;
        return false;
    }

    fs::path home_;
    // Declared before win_, so it is destroyed after it: members go in reverse order, and the
    // window is gone before the fixture lets go of the opener.
    std::shared_ptr<platform::RecordingOpener> opener_ =
        std::make_shared<platform::RecordingOpener>();
    test_support::TestWindow win_;
    // Set by modified_preview_tab(), like the title below. The tests pass both to
    // request_close_tab() or compare them with the alert and the tab list.
    std::uint64_t preview_id_ = 0;
    std::string preview_title_;
};

// ---- The agreement gate

TEST_F(DialogsWindow, TheGateComesFirstAndHoldsBackATransferUntilContinue) {
    show_gate();
    EXPECT_TRUE(overlay_is<AgreementGate>());
    EXPECT_EQ(layer().top_id(), QStringLiteral("eula-gate"));
    EXPECT_EQ(find("eula-gate-frame")->width(), 520);
    EXPECT_EQ(find<QLabel>("eula-gate-product")->text(), qs(messages::eula_gate_product_name()));
    EXPECT_EQ(find<QLabel>("eula-gate-version")->text(), QStringLiteral("v" ORVANE_VERSION));
    ASSERT_TRUE(find<QLabel>("eula-gate-icon"));
    EXPECT_EQ(find<QLabel>("eula-gate-icon")->pixmap().size(), QSize(112, 112));
    EXPECT_TRUE(shown("eula-gate-exit") && shown("eula-gate-continue"));
    EXPECT_FALSE(shown("eula-gate-doc-close"));
    EXPECT_EQ(find("dialog-close"), nullptr);
    screenshot("eula-gate-disclaimer.png");

    // The transfer exists in the state while the gate is up, yet must not take the overlay from
    // it. That something does not appear cannot be polled for, so a fixed wait gives a wrong
    // dialog time to show.
    start_modal_copy();
    QTest::qWait(200);
    settle();
    EXPECT_TRUE(overlay_is<AgreementGate>());
    EXPECT_EQ(layer().depth(), 1u);

    // Continue both stores the agreement and clears the pending flag. Only then does the waiting
    // transfer take the overlay, and the depth of 1 shows that it replaced the gate and was not
    // stacked on it.
    click("eula-gate-continue");
    EXPECT_TRUE(core::has_accepted_agreement("eula-eap1"));
    EXPECT_FALSE(root().agreement_pending());
    ASSERT_TRUE(eventually([&] { return overlay_is<TransferDialog>(); }));
    EXPECT_EQ(layer().top_id(), QStringLiteral("transfer-dialog"));
    EXPECT_EQ(layer().depth(), 1u);
}

TEST_F(DialogsWindow, TheLinkShowsTheDocumentCloseAndEscapeComeBackAndEscapeThenExits) {
    show_gate();
    open_document();
    EXPECT_EQ(find("eula-gate-document-page")->height(), 420);
    EXPECT_TRUE(shown("eula-gate-doc-close"));
    EXPECT_FALSE(shown("eula-gate-continue") || shown("eula-gate-disclaimer"));
    const QString document = find<QTextBrowser>("eula-gate-document")->toPlainText();
    EXPECT_TRUE(document.contains(QStringLiteral("Telemetry and Crash Reports"))) << document.toStdString();
    screenshot("eula-gate-document.png");

    click("eula-gate-doc-close");
    EXPECT_TRUE(shown("eula-gate-disclaimer") && shown("eula-gate-continue"));

    // The second opening tries Escape where the first used the button. On the document page Escape
    // goes back one step and the window stays open.
    open_document();
    key(Qt::Key_Escape);
    EXPECT_TRUE(shown("eula-gate-disclaimer"));
    EXPECT_TRUE(win_.window->isVisible());

    // The layout file is removed first, so finding it after the exit proves that this exit wrote
    // it. From the disclaimer Escape closes the window, and leaving that way must not count as
    // accepting.
    const std::optional<fs::path> layout = core::layout_path();
    ASSERT_TRUE(layout);
    fs::remove(*layout);
    key(Qt::Key_Escape);
    EXPECT_FALSE(win_.window->isVisible());
    EXPECT_TRUE(fs::exists(*layout));
    EXPECT_FALSE(core::has_accepted_agreement("eula-eap1"));
}

TEST_F(DialogsWindow, TheDocumentOpensAtItsTopEachTime) {
    show_gate();
    // The second round is the one that matters: the first leaves the text scrolled to its end, and
    // a page that kept its position would then open there.
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        open_document();
        auto* document = find<QTextBrowser>("eula-gate-document");
        QScrollBar* bar = document->verticalScrollBar();
        // The text is longer than its page, so where it stands is visible.
        ASSERT_GT(bar->maximum(), 0);
        EXPECT_EQ(bar->value(), 0);
        // The scroll bar gives just a number; this asks which text is really drawn at the top left
        // corner and expects the document's first block.
        EXPECT_EQ(document->cursorForPosition(QPoint(4, 4)).block().text().toStdString(),
                  document->document()->firstBlock().text().toStdString());
        // Read to the end, then back to the disclaimer: the next opening starts over.
        bar->setValue(bar->maximum());
        click("eula-gate-doc-close");
    }
}

TEST_F(DialogsWindow, OtherLinksOfTheDisclaimerDoNothing) {
    show_gate();
    auto* disclaimer = find<QTextBrowser>("eula-gate-disclaimer");
    ASSERT_TRUE(disclaimer);
    // The signal is emitted directly, so the text need not contain such links. Both are near
    // misses of "/EULA.md": a web address with the same file name, and the name without its slash.
    emit disclaimer->anchorClicked(QUrl(QStringLiteral("https://example.org/EULA.md")));
    emit disclaimer->anchorClicked(QUrl(QStringLiteral("EULA.md")));
    settle();
    EXPECT_TRUE(shown("eula-gate-disclaimer"));
    EXPECT_FALSE(shown("eula-gate-document"));
}

TEST_F(DialogsWindow, ContinueKeepsTheGateWhileSettingsCannotBeWrittenAndClosesItAfter) {
    ASSERT_TRUE(settings_file());
    // A folder where settings.json goes: the rename onto it fails, for root too.
    fs::create_directories(*settings_file() / "occupied");
    show_gate();
    // With the write failing, the acceptance must not hold in memory either: the gate stays and
    // the agreement is still pending.
    click("eula-gate-continue");
    EXPECT_TRUE(shown("eula-gate"));
    EXPECT_TRUE(overlay_is<AgreementGate>());
    EXPECT_TRUE(root().agreement_pending());

    // Once the obstacle is gone the same button works in the same window, so a failed attempt
    // leaves the gate usable.
    fs::remove_all(*settings_file());
    click("eula-gate-continue");
    ASSERT_TRUE(eventually([&] { return !layer().has_dialog(); }));
    EXPECT_FALSE(root().overlay().has_value());
    EXPECT_TRUE(core::has_accepted_agreement("eula-eap1"));
}

// ---- The update dialog

TEST_F(DialogsWindow, AForcedUpdateCannotBeDismissedAndComesBackWhenClosedByHand) {
    open_window(false);
    // show_dialog is left alone on purpose: a forced status opens the dialog by itself.
    set_reply(UpdateStatus::force_required, release());
    pass();
    ASSERT_TRUE(eventually([&] { return shown("update-dialog"); }));
    EXPECT_TRUE(overlay_is<UpdateDialog>());
    EXPECT_EQ(find("dialog-close"), nullptr);
    EXPECT_TRUE(shown("update-download"));
    for (const char* other : {"update-skip", "update-remind", "update-close", "update-close-error"})
        EXPECT_FALSE(shown(other)) << other;
    EXPECT_EQ(find<QLabel>("update-badge")->text(), qs(messages::update_dialog_badge_required()));

    key(Qt::Key_Escape);
    EXPECT_TRUE(shown("update-dialog"));
    EXPECT_TRUE(overlay_is<UpdateDialog>());

    // Closed the way the layer's own means would: the overlay goes with it.
    layer().close_top();
    root().overlay().reset();
    // The reply still says force_required, so the next sync has to open the dialog anew even
    // though both the layer and the overlay were emptied.
    pass();
    ASSERT_TRUE(eventually([&] { return shown("update-dialog"); }));
    EXPECT_TRUE(overlay_is<UpdateDialog>());
}

TEST_F(DialogsWindow, AForcedUpdateWhileTheGateIsUpOpensNothing) {
    show_gate();
    set_reply(UpdateStatus::force_required, release());
    // Both reasons to open the dialog are now present, the forced status and the flag, and the
    // gate still has to win.
    updates().show_dialog = true;
    pass();
    QTest::qWait(200);
    settle();
    EXPECT_TRUE(overlay_is<AgreementGate>());
    EXPECT_EQ(layer().depth(), 1u);
    EXPECT_EQ(find("update-dialog"), nullptr);
}

TEST_F(DialogsWindow, AnOptionalUpdateOffersSkipWhichStoresTheVersionAndRemindWhichDoesNot) {
    open_window(false);
    set_reply(UpdateStatus::available, release());
    updates().show_dialog = true;
    pass();
    ASSERT_TRUE(eventually([&] { return shown("update-dialog"); }));
    EXPECT_EQ(find("update-dialog-frame")->size(), QSize(520, 520));
    EXPECT_TRUE(shown("dialog-close"));
    EXPECT_EQ(find<QLabel>("update-badge")->text(),
              qs(messages::update_dialog_new_version_available()));
    EXPECT_EQ(find<QLabel>("update-title")->text(), QStringLiteral("Orvane 0.0.2"));
    EXPECT_EQ(find<QLabel>("update-version")->text(), QStringLiteral("v0.0.2"));
    EXPECT_TRUE(shown("update-changelog"));
    EXPECT_TRUE(find<QTextBrowser>("update-changelog-text")->toPlainText().contains("side by side"));
    EXPECT_TRUE(shown("update-download") && shown("update-skip") && shown("update-remind"));
    screenshot("update-dialog.png");

    // Remind closes the dialog and clears the flag but writes nothing. The wait gives a late write
    // time to land, since the skipped version below is also stored with some delay allowed.
    click("update-remind");
    EXPECT_FALSE(layer().has_dialog());
    EXPECT_FALSE(root().overlay().has_value());
    EXPECT_FALSE(updates().show_dialog);
    QTest::qWait(100);
    EXPECT_FALSE(fs::exists(*core::data_dir() / "version.json"));

    // The reply is still in place after Remind, so setting the flag is enough to offer the same
    // release again.
    updates().show_dialog = true;
    pass();
    ASSERT_TRUE(eventually([&] { return shown("update-skip"); }));
    click("update-skip");
    EXPECT_FALSE(layer().has_dialog());
    EXPECT_FALSE(root().overlay().has_value());
    ASSERT_TRUE(eventually([&] { return versions().skipped_version == "0.0.2"; }));
}

TEST_F(DialogsWindow, TheCloseControlDismissesAnOptionalUpdate) {
    open_window(false);
    // The status required shares its badge text with force_required but can be dismissed. It
    // differs from available in offering no Skip.
    set_reply(UpdateStatus::required, release());
    updates().show_dialog = true;
    pass();
    ASSERT_TRUE(eventually([&] { return shown("dialog-close"); }));
    EXPECT_EQ(find<QLabel>("update-badge")->text(), qs(messages::update_dialog_badge_required()));
    EXPECT_FALSE(shown("update-skip"));
    click("dialog-close");
    EXPECT_FALSE(layer().has_dialog());
    EXPECT_FALSE(updates().show_dialog);
}

TEST_F(DialogsWindow, AMessageOnlyDialogTurningIntoAReleaseIsRebuiltInTheSamePass) {
    open_window(false);
    set_reply(UpdateStatus::not_available, std::nullopt, Motd{"m9", "**Maintenance** tonight."});
    updates().show_dialog = true;
    pass();
    ASSERT_TRUE(eventually([&] { return shown("update-dialog"); }));
    EXPECT_TRUE(shown("update-motd"));
    EXPECT_FALSE(shown("update-header"));
    EXPECT_TRUE(shown("update-close"));
    EXPECT_TRUE(shown("dialog-close"));
    QWidget* first = layer().top_content();
    // With a message alone the frame stays lower than the 520 pixels it has with a release, so the
    // switch below has to change its size as well.
    EXPECT_LT(find("update-dialog-frame")->height(), 520);
    // Showing the message stores its id; no button has been pressed yet.
    ASSERT_TRUE(eventually([&] { return versions().last_motd_id == "m9"; }));

    set_reply(UpdateStatus::available, release(), Motd{"m9", "**Maintenance** tonight."});
    pass();
    EXPECT_TRUE(overlay_is<UpdateDialog>());
    ASSERT_EQ(layer().depth(), 1u);
    // Read straight after pass(), with no events in between, to prove that the replacement belongs
    // to that one sync. The new content comes from the layer and not from find(), which could pick
    // the old dialog while it waits for deletion.
    QWidget* rebuilt = layer().top_content();
    // Compares pointer values only; the old content is not dereferenced, as it may already be on
    // its way out.
    EXPECT_NE(rebuilt, first);
    ASSERT_TRUE(rebuilt->parentWidget());
    EXPECT_EQ(rebuilt->parentWidget()->size(), QSize(520, 520));
    // isVisibleTo() asks whether the button would show if its dialog did. That holds even if the
    // new dialog is not on screen yet, where isVisible() would be false.
    EXPECT_TRUE(rebuilt->findChild<QWidget*>("update-skip")->isVisibleTo(rebuilt));
    EXPECT_TRUE(rebuilt->findChild<QWidget*>("update-motd")->isVisibleTo(rebuilt));
}

TEST_F(DialogsWindow, ARunningCheckShowsTheSpinnerThenItsFailureWithClose) {
    open_window(false);
    // As a manual check starts one: running, and no failure from the check before.
    updates().checking = true;
    updates().failed = false;
    updates().show_dialog = true;
    updates().manual = true;
    pass();
    ASSERT_TRUE(eventually([&] { return shown("update-dialog"); }));
    EXPECT_TRUE(shown("update-check"));
    for (const char* button : {"update-close", "update-close-error", "update-download"})
        EXPECT_FALSE(shown(button)) << button;

    // The check ends in failure while the dialog is open. The same dialog has to change from the
    // spinner to the error, and its close button then also clears the manual flag.
    updates().checking = false;
    updates().failed = true;
    pass();
    EXPECT_FALSE(shown("update-check"));
    EXPECT_TRUE(shown("update-error"));
    EXPECT_TRUE(shown("update-close-error"));
    click("update-close-error");
    EXPECT_FALSE(layer().has_dialog());
    EXPECT_FALSE(updates().manual);
}

TEST_F(DialogsWindow, DownloadOpensAnHttpsAddressAndRefusesAFileUrl) {
    open_window(false);
    set_reply(UpdateStatus::required, release());
    updates().show_dialog = true;
    pass();
    ASSERT_TRUE(eventually([&] { return shown("update-download"); }));
    click("update-download");
    EXPECT_EQ(opener_->opened_uris,
              std::vector<std::string>{"https://example.org/orvane-0.0.2.tar.gz"});
    // Download hands the address over and leaves the dialog open, which lets the next step change
    // the reply underneath it.
    EXPECT_TRUE(shown("update-dialog"));

    // The button must use the address of the current reply, not the one it was first shown with.
    set_reply(UpdateStatus::required, release("file:///etc/passwd"));
    pass();
    ::testing::internal::CaptureStderr();
    click("update-download");
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Still the one address from the first click: the file URL was reported on stderr and not
    // passed on.
    EXPECT_EQ(opener_->opened_uris.size(), 1u);
    EXPECT_NE(err.find("update download url refused: file:///etc/passwd\n"), std::string::npos) << err;
}

TEST_F(DialogsWindow, ResourcesNamedByAChangelogAreNeverRead) {
    // A real picture is written, so an invalid resource below means that it was not read, and not
    // merely that no such file exists.
    const fs::path picture = home_ / "picture.png";
    QImage(4, 4, QImage::Format_RGB32).save(QString::fromStdString(picture.string()));
    open_window(false);
    ReleaseInfo rel = release();
    rel.changelog = "![local](file://" + picture.string() + ") and ![relative](picture.png)";
    set_reply(UpdateStatus::available, rel);
    updates().show_dialog = true;
    pass();
    ASSERT_TRUE(eventually([&] { return shown("update-changelog-text"); }));
    QTextDocument* doc = find<QTextBrowser>("update-changelog-text")->document();
    // resource() loads on demand, so asking for the picture goes the way the view would when
    // drawing it. The absolute and the relative address are both tried.
    EXPECT_FALSE(doc->resource(QTextDocument::ImageResource,
                               QUrl::fromLocalFile(QString::fromStdString(picture.string())))
                     .isValid());
    EXPECT_FALSE(doc->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("picture.png")))
                     .isValid());
}

// ---- The close-tab alert

TEST_F(DialogsWindow, CtrlWOnAModifiedPreviewTabAsksOnceAndCancelOrEscapeKeepIt) {
    modified_preview_tab();
    root().dispatch(cmd::ActivatePanel{true});
    find("list-1")->setFocus(Qt::OtherFocusReason);
    settle();
    key(Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(eventually([&] { return shown("close-tab-alert"); }));
    EXPECT_EQ(find<QLabel>("close-tab-title")->text(),
              qs(messages::tab_close_modified_title(preview_title_)));
    // The title contains the tab's name. Plain text keeps characters in that name that look like
    // markup from being rendered.
    EXPECT_EQ(find<QLabel>("close-tab-title")->textFormat(), Qt::PlainText);
    EXPECT_TRUE(root().close_tab_guard());
    screenshot("close-tab-alert.png");

    // The focus is now inside the alert. Repeating the shortcut there must not stack a second
    // alert on the first.
    key(Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(layer().depth(), 1u);

    click("close-tab-cancel");
    EXPECT_FALSE(layer().has_dialog());
    EXPECT_FALSE(root().close_tab_guard());
    EXPECT_TRUE(preview_tab_open());

    // The focus is put back on the list before each further try, so the shortcut starts from the
    // panel whatever the closed alert left behind.
    find("list-1")->setFocus(Qt::OtherFocusReason);
    key(Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(shown("close-tab-alert"));
    key(Qt::Key_Escape);
    EXPECT_FALSE(layer().has_dialog());
    EXPECT_FALSE(root().close_tab_guard());
    EXPECT_TRUE(preview_tab_open());

    // The guard went with the alert: the next request asks again.
    find("list-1")->setFocus(Qt::OtherFocusReason);
    key(Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(shown("close-tab-alert"));
    click("close-tab-discard");
    EXPECT_FALSE(layer().has_dialog());
    EXPECT_FALSE(root().close_tab_guard());
    EXPECT_FALSE(preview_tab_open());
}

// Ctrl+Q ends the program as closing the main window does, also while the alert asks: only
// the alert's "Don't save" closes the tab, so the quit leaves the tab as it was, and the
// layout is written as at any close.
TEST_F(DialogsWindow, CtrlQWhileTheAlertAsksQuitsWithoutClosingTheTab) {
    modified_preview_tab();
    // open_window() does not bind the quit key, so this test does it itself.
    bind_quit_key(*win_.keys, win_.window.get());
    root().dispatch(cmd::ActivatePanel{true});
    find("list-1")->setFocus(Qt::OtherFocusReason);
    settle();
    key(Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(eventually([&] { return shown("close-tab-alert"); }));
    const fs::path layout = *core::layout_path(std::nullopt);
    // No layout may exist yet; otherwise the file found after the quit would prove nothing.
    ASSERT_FALSE(fs::exists(layout));

    key(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(win_.window->isVisible());
    EXPECT_TRUE(preview_tab_open()) << "the quit answered the alert";
    EXPECT_TRUE(fs::exists(layout));
}

TEST_F(DialogsWindow, TheGuardClearsWhenTheAlertIsRemovedAnyOtherWay) {
    modified_preview_tab();
    panel::request_close_tab(root(), true, preview_id_, preview_title_, true, true);
    ASSERT_TRUE(shown("close-tab-alert"));
    // Removes the alert without going through Cancel, Discard or Escape. If the guard were cleared
    // in those handlers alone, it would stay set here and the second request would be ignored.
    layer().close_all();
    EXPECT_FALSE(root().close_tab_guard());
    panel::request_close_tab(root(), true, preview_id_, preview_title_, true, true);
    EXPECT_TRUE(shown("close-tab-alert"));
}

TEST_F(DialogsWindow, AClickOnTheModifiedMarkerAsksWithoutActivatingTheTab) {
    modified_preview_tab();
    // The names carry panel and tab index: tab-1-0 is the first tab of the right panel, and the
    // preview beside it is tab 1, with the marker tab-mod-1-1.
    click("tab-1-0");
    ASSERT_EQ(right().active_tab, 0u);
    ASSERT_TRUE(find("tab-mod-1-1"));
    click("tab-mod-1-1");
    ASSERT_TRUE(shown("close-tab-alert"));
    // The marker lies on the tab, so a click that also reached the tab would have made index 1
    // active.
    EXPECT_EQ(right().active_tab, 0u);
    click("close-tab-cancel");
    EXPECT_TRUE(preview_tab_open());
}

TEST_F(DialogsWindow, ARequestWhileTheTransferDialogIsOpenAsksNothingAndKeepsTheTab) {
    modified_preview_tab();
    // The copy goes to the right panel's folder: its listing tab comes to the front.
    root().dispatch(cmd::SelectTab{0, true});
    ASSERT_FALSE(right().is_preview);
    start_modal_copy();
    ASSERT_TRUE(eventually([&] { return overlay_is<TransferDialog>(); }));
    // The request is dropped, not postponed. The guard must stay clear as well, or later requests
    // for this tab would find it taken.
    panel::request_close_tab(root(), true, preview_id_, preview_title_, true, true);
    settle();
    EXPECT_EQ(layer().depth(), 1u);
    EXPECT_EQ(layer().top_id(), QStringLiteral("transfer-dialog"));
    EXPECT_FALSE(root().close_tab_guard());
    EXPECT_TRUE(preview_tab_open());
}

// ---- Texts after a language switch

// The label of the task card's caption that reads this text, if the card has one.
QLabel* label_reading(QWidget* card, const std::string& text) {
    // Matches the whole text and returns null when no label has it, so a caption left in the old
    // language makes the caller's check fail. It serves for the connect dialog as well as for a
    // card.
    for (QLabel* label : card->findChildren<QLabel*>())
        if (label->text() == qs(text)) return label;
    return nullptr;
}

TEST_F(DialogsWindow, ViewsMadeInEnglishSpeakRussianAfterALiveSwitch) {
    open_window(false);
    ASSERT_EQ(i18n::current_locale(), i18n::Locale::En);
    ASSERT_TRUE(root().state().snapshot_cached().bookmarks_available);

    // A copy sent to the queue and paused there before it starts keeps a row, and with it
    // a card, in the task popover.
    start_modal_copy();
    ASSERT_TRUE(eventually([&] { return overlay_is<TransferDialog>(); }));
    root().dispatch(cmd::QueueTransfer{});
    ASSERT_EQ(root().state().snapshot_cached().background_tasks.size(), 1u);
    const std::uint64_t task = root().state().snapshot_cached().background_tasks.front().id;
    root().dispatch(cmd::TaskControl{.task_id = task, .action = titlebar::tasks::kPause});
    // Settles inside the condition so that each try also runs the syncs by which the overlay
    // follows the state.
    ASSERT_TRUE(eventually([&] {
        settle();
        return !overlay_is<TransferDialog>();
    }));
    const QString card_id = QStringLiteral("task-card-%1").arg(task);

    // Every view is made once, in English, and kept: the task popover, the bookmarks
    // popover, the connect dialog, and a transfer dialog left open across the switch.
    root().toggle_tasks_popover();
    settle();
    ASSERT_TRUE(shown("tasks-popover"));
    QWidget* card = win_.window->findChild<QWidget*>(card_id);
    ASSERT_TRUE(card);
    EXPECT_TRUE(label_reading(card, messages::tasks_from()));
    // Compared with an English literal and not with messages::, which shows that the view really
    // was made in English before the switch.
    EXPECT_EQ(find<QLabel>("tasks-none")->text(), QStringLiteral("No active tasks"));
    root().toggle_tasks_popover();
    settle();
    root().open_bookmarks_popover();
    settle();
    ASSERT_TRUE(shown("bookmarks-search"));
    root().dismiss_bookmarks_popover();
    settle();
    root().open_connect_dialog();
    settle();
    ASSERT_TRUE(shown("connect-save-bookmark"));
    EXPECT_EQ(find<QCheckBox>("connect-save-bookmark")->text(),
              QStringLiteral("Save to bookmarks"));
    root().close_connect_dialog();
    settle();
    // A second copy, this one left in its dialog, so that one view is open at the moment of the
    // switch while the others are closed.
    start_modal_copy();
    ASSERT_TRUE(
        eventually([&] { return overlay_is<TransferDialog>() && shown("transfer-dialog"); }));
    settle();
    EXPECT_EQ(inside<QPushButton>("transfer-dialog", "cancel")->text(),
              qs(messages::action_transfer_dialog_cancel()));

    // Settings → Language → Russian, while the transfer dialog is up.
    root().set_locale_override(std::string("ru"));
    ASSERT_EQ(i18n::current_locale(), i18n::Locale::Ru);
    settle();
    // Makes sure that the Russian text differs from the English one. If it did not, a view that
    // was never updated would pass the checks below.
    ASSERT_NE(qs(messages::tasks_none()), QStringLiteral("No active tasks"));

    struct Text {
        const char* what;
        QString shown;
        std::string expected;
    };
    // The expected texts are fetched by the callers after the switch, so they are Russian. EXPECT
    // lets the loop run on, and one run names each text that was left behind.
    const auto check = [](const std::vector<Text>& texts) {
        for (const Text& t : texts)
            EXPECT_EQ(t.shown.toStdString(), t.expected) << t.what;
    };
    check({
        {"transfer cancel", inside<QPushButton>("transfer-dialog", "cancel")->text(),
         messages::action_transfer_dialog_cancel()},
        {"transfer queue", inside<QToolButton>("transfer-dialog", "background-action")->text(),
         messages::action_transfer_dialog_proceed_in_queue()},
        {"transfer preserve",
         inside<QCheckBox>("transfer-dialog", "transfer-preserve-attributes")->text(),
         messages::action_transfer_dialog_toggle_preserve_attributes()},
        {"transfer proceed", inside<QPushButton>("transfer-dialog", "proceed")->text(),
         messages::transfer_proceed_copy()},
    });
    screenshot("language-transfer-dialog.png");

    // The finished row stays listed while the dialog's transfer is pending.
    root().toggle_tasks_popover();
    settle();
    ASSERT_TRUE(shown("tasks-popover"));
    // Looked up again by name, as the card may have been rebuilt since the pointer was taken.
    card = win_.window->findChild<QWidget*>(card_id);
    ASSERT_TRUE(card);
    EXPECT_TRUE(label_reading(card, messages::tasks_from())) << "from:";
    EXPECT_TRUE(label_reading(card, messages::tasks_to())) << "to:";
    EXPECT_TRUE(label_reading(card, messages::tasks_kind_copy())) << "Copy";
    check({{"no tasks", find<QLabel>("tasks-none")->text(), messages::tasks_none()}});
    root().toggle_tasks_popover();
    settle();
    // Ends the pending transfer so that its dialog is out of the way before the bookmarks and the
    // connect dialog are opened.
    root().on_transfer_cancel();
    settle();

    root().open_bookmarks_popover();
    settle();
    ASSERT_TRUE(shown("bookmarks-search"));
    check({
        {"bookmarks search", find<QLineEdit>("bookmarks-search")->placeholderText(),
         messages::bookmarks_palette_search_placeholder()},
        {"bookmarks edit", find<QToolButton>("bookmarks-edit-toggle")->toolTip(),
         messages::bookmarks_edit()},
    });
    screenshot("language-bookmarks-popover.png");
    root().dismiss_bookmarks_popover();
    settle();

    root().open_connect_dialog();
    settle();
    ASSERT_TRUE(shown("connect-save-bookmark"));
    // The texts of these two buttons are read from a label inside them. Without one the result is
    // empty, which fails the comparison instead of dereferencing null.
    const auto label_of = [&](const char* button) {
        QLabel* label = find(button)->findChild<QLabel*>();
        return label ? label->text() : QString();
    };
    check({
        {"connect save", find<QCheckBox>("connect-save-bookmark")->text(),
         messages::connect_dialog_save_bookmark()},
        {"connect ok", label_of("connect-ok"), messages::connect_ok()},
        {"connect cancel", label_of("connect-cancel"), messages::connect_cancel()},
    });
    QWidget* connect = root().connect_dialog_host();
    EXPECT_TRUE(label_reading(connect, messages::connect_dialog_title())) << "title";
    EXPECT_TRUE(label_reading(connect, messages::connect_dialog_uri())) << "URI caption";
    screenshot("language-connect-dialog.png");
    root().close_connect_dialog();
}

}  // namespace
}  // namespace orvane::app
