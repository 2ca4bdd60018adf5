// The preview pane in the real main window over a real application state on a temporary
// home folder, with the default key bindings, counting fakes for "text" and "image" ahead
// of the system preview, a recording opener and no thumbnail service. The window is
// offscreen; screenshots go to screenshots/ in the build folder.

#include "preview_window.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>

#include "orvane/app/preview/system_previewer.hpp"
#include "orvane/i18n/messages.hpp"
#include "preview_fakes.hpp"
#include "support/eventually.hpp"

namespace orvane::app::previews {
namespace {

using test_support::eventually;
using testing::FullPreviewer;
using testing::Log;
using testing::MinimalPreviewer;

namespace cmd = core::app::cmd;
namespace fs = std::filesystem;
using PreviewContent = core::preview::session::PreviewContent;

// Drives the preview pane with real key presses, clicks and menu choices, then checks the panel
// snapshot, the widgets found by object name and the calls the fake previewers logged. open_window
// asks preview_parts for the fakes, and preview then presses F3 on a row of the left panel. The
// fakes write to a log that the fixture shares, so a test clears it just before the step it
// measures. Widgets follow the application state in sync passes, so checks come after a flush, a
// sync or an eventually loop that waits for background work.
class NoThumbnails final : public platform::Thumbnailer {
  public:
    bool available() override { return false; }
    void queue(const std::string&, const std::string&, std::function<void()>) override {}
};

// The base class asks for preview_parts inside open_window, not in SetUp, so text_ stays null
// until a test has opened its window.
class PreviewWindow : public testing::PreviewWindowTest {
  protected:
    // The base runs first because it sets home_, and the paths below build on it.
    void SetUp() override {
        PreviewWindowTest::SetUp();
        fs::create_directories(home_ / "sub");
        // The content is the file's own name, nine characters long, which is where "9 B" in the
        // size checks comes from.
        std::ofstream(home_ / "notes.txt") << "notes.txt";
        std::ofstream(home_ / "alpha.txt") << "a";
        // The folder exists and the variable is set before open_window builds the state, so
        // whatever reads it during the build finds a place inside the test's home.
        runtime_ = home_ / "run";
        fs::create_directories(runtime_);
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    // The base closes the window first, so the variable stays set for as long as the window is
    // open.
    void TearDown() override {
        PreviewWindowTest::TearDown();
        ::unsetenv("XDG_RUNTIME_DIR");
    }

    // Counting fakes for "text" and "image", a recording opener and no thumbnail service.
    PreviewParts preview_parts() override {
        PreviewParts parts;
        auto text = std::make_unique<FullPreviewer>("text", "text", log_);
        auto image = std::make_unique<MinimalPreviewer>("image", "image", log_);
        // Taken before the move below empties the unique_ptr. The entry owns the previewer from
        // then on, so text_ is borrowed and must not be used once the window's previewers are
        // gone.
        text_ = text.get();
        // The order of these entries is the order of the picker and of Shift+F3: text, image, then
        // the system preview, then text again.
        parts.previewers.push_back(PreviewerEntry::element(std::move(text)));
        parts.previewers.push_back(PreviewerEntry::element(std::move(image)));
        parts.opener = opener_;
        parts.thumbnailer = std::make_shared<NoThumbnails>();
        return parts;
    }

    // Asks for a pass and runs it at once, so a test gets a fresh one even when nothing it did
    // called for it, as right after clearing the log.
    void sync() {
        win_.root->request_sync();
        win_.root->flush_sync();
    }
    // Looked up anew on each call, because unbinding drops the view and a kept pointer would
    // dangle. Null while the right side has no system preview.
    SystemPreviewView* system_view() {
        return find<SystemPreviewView>(QStringLiteral("system-preview-1"));
    }
    // A view that exists is not enough: it must be visible and sit inside the right panel's native
    // area, so a view left elsewhere does not count.
    bool shows_system_preview() {
        SystemPreviewView* view = system_view();
        return view && view->isVisible() && find("native-preview-1")->isAncestorOf(view);
    }
    // Goes through the real picker: the click comes first, then the menu and its item are looked
    // up by name, so "text" finds "preview-viewer-item-text". The flush at the end lets the chosen
    // previewer bind before the caller looks. A failed ASSERT leaves only this helper, and the
    // test runs on.
    void choose(const char* id) {
        in_pane<QToolButton>("preview-viewer-1")->click();
        auto* menu = in_pane<QMenu>("preview-viewer-menu-1");
        ASSERT_TRUE(menu);
        QAction* item = menu->findChild<QAction*>(QString::fromLatin1("preview-viewer-item-") + id);
        ASSERT_TRUE(item) << id;
        item->trigger();
        menu->close();
        win_.root->flush_sync();
    }
    // The index must name an existing tab; at() throws otherwise.
    std::uint64_t tab_id(const core::app::PanelSnapshot& panel, std::size_t i) {
        return panel.tabs.at(i).id;
    }
    // Matches a whole line, side and arguments included, and says nothing about how often or in
    // what order it was logged.
    bool logged(const std::string& line) {
        return std::find(log_->begin(), log_->end(), line) != log_->end();
    }

    fs::path runtime_;
    // The fakes hold this same object, so tests empty it in place; a new Log here would no longer
    // receive their lines.
    std::shared_ptr<Log> log_ = std::make_shared<Log>();
    FullPreviewer* text_ = nullptr;
    std::shared_ptr<platform::RecordingOpener> opener_ =
        std::make_shared<platform::RecordingOpener>();
};

TEST_F(PreviewWindow, F3ShowsTheSystemPreviewOfALocalFile) {
    open_window();
    preview("notes.txt");
    // The size arrives some time after F3, and the label itself may not exist yet, hence the null
    // check inside the loop.
    ASSERT_TRUE(eventually([&] {
        auto* size = find<QLabel>("system-preview-size");
        return size && size->text() == "9 B";
    }));
    EXPECT_TRUE(shows_system_preview());
    EXPECT_EQ(find<QLabel>("system-preview-name")->text(), "notes.txt");
    EXPECT_EQ(in_pane<QLabel>("preview-size-1")->text(), "9 B");
    EXPECT_EQ(in_pane<QToolButton>("preview-viewer-1")->text(), "System preview")
        << "the session has no choice yet";
    EXPECT_EQ(win_.keys->key_context(find("preview-pane-1")), "Preview");
    EXPECT_EQ(win_.keys->key_context(find("preview-container-1")), "QuickLookPreview");
    EXPECT_EQ(host_->hosts().view(true), system_view());
    ASSERT_TRUE(host_->hosts().bounds(true));
    const QWidget* native = find("native-preview-1");
    // The host reports bounds in window coordinates, so the native area's top left corner is
    // mapped to its window before comparing.
    EXPECT_EQ(*host_->hosts().bounds(true),
              QRect(native->mapTo(native->window(), QPoint(0, 0)), native->size()));
    win_.window->resize(1100, 700);
    // The resize reaches the nested layouts through events, so they must run before the new bounds
    // can be read.
    QCoreApplication::processEvents();
    EXPECT_EQ(host_->hosts().bounds(true)->size(), native->size()) << "after a resize";
    EXPECT_EQ(in_pane<QToolButton>("preview-viewer-1")->height(), 32);
    EXPECT_EQ(find("preview-toolbar-1")->height(), 32);
    screenshot("preview-system.png");

    // "Open" hands the file to the desktop.
    find<QPushButton>("system-preview-open")->click();
    EXPECT_EQ(opener_->opened, (std::vector<fs::path>{home_ / "notes.txt"}));
}

TEST_F(PreviewWindow, EachPassRetainsTabsUnbindsTheOthersThenBindsAndAListingUnbindsAll) {
    open_window();
    preview("notes.txt");
    log_->clear();
    sync();
    const auto l = left(), r = right();
    // Each id gets a comma in front, so tabs 3 and 4 give ",3,4" and the expected line reads
    // "text.retain(R,3,4)".
    std::string right_ids;
    for (const auto& tab : r.tabs)
        right_ids += "," + std::to_string(tab.id);
    // Both sides retain their tabs before either side unbinds, and left comes before right. Both
    // fakes unbind on the right too, because the system preview is bound there and it does not
    // write to this log.
    EXPECT_EQ(*log_, (Log{"text.retain(L," + std::to_string(tab_id(l, 0)) + ")",
                          "text.retain(R" + right_ids + ")", "text.unbind(L)", "image.unbind(L)",
                          "text.unbind(R)", "image.unbind(R)"}));

    // A previewer's host-notify asks for one more pass, once the rows' metadata the cursor
    // asked for has landed with passes of its own.
    ASSERT_TRUE(test_support::eventually([&] {
        settle();
        const core::app::AppState* s = win_.root->state().state();
        return s->left.row_meta.idle() && s->right.row_meta.idle();
    }));
    // Counted only after both sides' metadata is idle; a pass started by late metadata would
    // otherwise make the difference two or more.
    const std::uint64_t passes = win_.root->sync_passes();
    (*host_notify(*win_.root))();
    // The notify only schedules the pass, which runs with the pending events.
    QCoreApplication::processEvents();
    EXPECT_EQ(win_.root->sync_passes(), passes + 1);

    // F3 again closes the preview tab: every previewer lets go and the host is empty.
    key(Qt::Key_F3);
    ASSERT_FALSE(right().is_preview);
    EXPECT_TRUE(logged("text.unbind(R)"));
    EXPECT_EQ(host_->hosts().view(true), nullptr);
    EXPECT_FALSE(host_->hosts().bounds(true));
    EXPECT_EQ(system_view(), nullptr) << "unbind dropped the view";
    // The panel F3 was pressed in keeps the keyboard.
    EXPECT_FALSE(win_.root->state().active_side());
    EXPECT_EQ(QApplication::focusWidget(), find("list-0"));
}

TEST_F(PreviewWindow, APressOnARowOrTheBodyActivatesItsSide) {
    open_window();
    preview("notes.txt");
    // Sides are booleans: false is left and true is right, matching the 0 and 1 that end the
    // object names.
    ASSERT_FALSE(win_.root->state().active_side());
    QTest::mouseClick(find("preview-toolbar-1"), Qt::LeftButton);
    win_.root->flush_sync();
    EXPECT_TRUE(win_.root->state().active_side());
    EXPECT_EQ(QApplication::focusWidget(), find("preview-pane-1"));

    // Clicking the left list makes the right side inactive again, so the next press has something
    // to change.
    QTest::mouseClick(find("list-0"), Qt::LeftButton, {}, QPoint(40, 10));
    win_.root->flush_sync();
    ASSERT_FALSE(win_.root->state().active_side());
    QTest::mouseClick(find("system-preview-name"), Qt::LeftButton);
    win_.root->flush_sync();
    EXPECT_TRUE(win_.root->state().active_side()) << "a press on the body";

    // Back to the left by command this time; the flush after the click covers both steps.
    win_.root->dispatch(cmd::ActivatePanel{false});
    QTest::mouseClick(find("preview-status-1"), Qt::LeftButton, {}, QPoint(4, 4));
    win_.root->flush_sync();
    EXPECT_TRUE(win_.root->state().active_side()) << "a press on the status row";
}

TEST_F(PreviewWindow, TabSwitchesIntoThePaneAndBackUnlessThePreviewerCapturesIt) {
    open_window();
    preview("notes.txt");
    ASSERT_EQ(QApplication::focusWidget(), find("list-0"));
    key(Qt::Key_Tab);
    EXPECT_TRUE(win_.root->state().active_side());
    EXPECT_EQ(QApplication::focusWidget(), find("preview-pane-1"));
    key(Qt::Key_Tab);
    EXPECT_FALSE(win_.root->state().active_side());
    EXPECT_EQ(QApplication::focusWidget(), find("list-0"));

    // Choosing from the picker leaves the keyboard in the left list, so the Tab below starts from
    // the same place as the first one.
    choose("text");
    ASSERT_EQ(QApplication::focusWidget(), find("list-0"));
    // The capture holds even though the keyboard is in the left list: what counts is the previewer
    // bound on the other side.
    text_->capture_tab = true;
    key(Qt::Key_Tab);
    EXPECT_FALSE(win_.root->state().active_side()) << "the text previewer keeps Tab";
    text_->capture_tab = false;
    find("list-0")->setFocus(Qt::OtherFocusReason);  // the plain Tab moved Qt's focus on
    key(Qt::Key_Tab);
    EXPECT_TRUE(win_.root->state().active_side());
    // With the text previewer the keyboard goes to the container, while with the system preview
    // above it went to the pane.
    EXPECT_EQ(QApplication::focusWidget(), find("preview-container-1"));
}

TEST_F(PreviewWindow, ASecondF3ClosesThePreviewAndTheKeyboardGoesToTheActiveList) {
    open_window();
    preview("notes.txt");
    key(Qt::Key_F3);
    ASSERT_FALSE(right().is_preview);
    // The test leaves open which side is active after closing; it requires only that the keyboard
    // is in that side's list.
    const bool side = win_.root->state().active_side();
    EXPECT_EQ(QApplication::focusWidget(), find(side ? "list-1" : "list-0"));
}

TEST_F(PreviewWindow, ThePickerSwitchesPreviewersAndTheSystemPreviewComesBack) {
    open_window();
    preview("notes.txt");
    ASSERT_TRUE(shows_system_preview());

    in_pane<QToolButton>("preview-viewer-1")->click();
    auto* menu = in_pane<QMenu>("preview-viewer-menu-1");
    ASSERT_TRUE(menu);
    QStringList labels;
    // A star marks the checked entry. Nothing was chosen yet, so the default, the system preview,
    // must carry it.
    for (QAction* action : menu->actions())
        labels << action->text() + (action->isChecked() ? "*" : "");
    EXPECT_EQ(labels, (QStringList{"Text", "Image", "System preview*"}));
    menu->close();

    log_->clear();
    choose("text");
    EXPECT_EQ(right().previewer_id, "text");
    EXPECT_EQ(in_pane<QToolButton>("preview-viewer-1")->text(), "Text");
    EXPECT_FALSE(shows_system_preview());
    EXPECT_EQ(host_->hosts().view(true), nullptr);
    // Searches the native area itself, since the view has to be gone and not merely hidden.
    EXPECT_EQ(find("native-preview-1")->findChild<SystemPreviewView*>(), nullptr);
    EXPECT_TRUE(logged("text.bind(R,notes.txt)"));
    EXPECT_TRUE(text_->last_source && text_->last_source->host_path == home_ / "notes.txt");
    EXPECT_TRUE(text_->last_source->editable);
    // The source must carry the id of the active right tab, which is how a previewer tells one
    // tab's state from another's.
    EXPECT_EQ(text_->last_source->tab.tab_id(), tab_id(right(), right().active_tab));
    QWidget* body = find("text-body-R");
    ASSERT_TRUE(body);
    EXPECT_TRUE(body->isVisible());
    EXPECT_TRUE(find("preview-toolbar-start-1")->isAncestorOf(find("text-item-R")))
        << "the previewer's toolbar item";
    EXPECT_EQ(win_.keys->key_context(find("preview-container-1")), "TextPreview");

    choose("image");
    // The item is hidden rather than deleted when its previewer is unbound, so it can still be
    // found here by name.
    EXPECT_FALSE(find("text-item-R")->isVisible()) << "the minimal previewer adds no items";
    EXPECT_TRUE(find("image-body-R")->isVisible());
    EXPECT_EQ(win_.keys->key_context(find("preview-container-1")), "ImagePreview");

    // "quicklook" is the id behind the entry labelled "System preview".
    choose("quicklook");
    EXPECT_TRUE(shows_system_preview());
    EXPECT_EQ(host_->hosts().view(true), system_view());
}

TEST_F(PreviewWindow, TheTextPreviewsKeysReachItsPreviewerAndEscapePassesOnUnlessItCapturesTab) {
    open_window();
    int passed_on = 0;
    // This handler sits on the root view, so it counts only the Escapes that the preview did not
    // handle itself.
    win_.keys->on_action(win_.root, ui::ActionId::Cancel, [&] {
        ++passed_on;
        return ui::ActionResult::Handled;
    });
    preview("notes.txt");
    choose("text");
    // The keyboard must be inside the container, because the text preview's bindings belong to
    // that widget's key context.
    QTest::mouseClick(find("text-body-R"), Qt::LeftButton);
    win_.root->flush_sync();
    ASSERT_EQ(QApplication::focusWidget(), find("preview-container-1"));
    ASSERT_TRUE(win_.root->state().active_side());

    log_->clear();
    key(Qt::Key_S, Qt::ControlModifier);
    key(Qt::Key_W, Qt::AltModifier);
    key(Qt::Key_B, Qt::AltModifier);
    key(Qt::Key_Return);
    // Key presses can also start sync passes, whose retain and bind lines would land between
    // these, so only the perform lines are compared.
    Log performed;
    for (const std::string& line : *log_)
        if (line.find(".perform(") != std::string::npos) performed.push_back(line);
    EXPECT_EQ(performed,
              (Log{"text.perform(R,text.save)", "text.perform(R,text.toggle_wrap)",
                   "text.perform(R,text.toggle_whitespace)", "text.perform(R,text.begin_edit)"}));

    log_->clear();
    key(Qt::Key_Escape);
    EXPECT_EQ(passed_on, 1) << "not editing: Escape goes on";
    EXPECT_FALSE(logged("text.perform(R,text.cancel_edit)"));
    // The same flag that keeps Tab also stands for editing: with it set, Escape becomes
    // cancel_edit and the count stays at 1.
    text_->capture_tab = true;
    key(Qt::Key_Escape);
    EXPECT_EQ(passed_on, 1);
    EXPECT_TRUE(logged("text.perform(R,text.cancel_edit)"));
    text_->capture_tab = false;

    // No enter command that can run now: the key goes on and opens nothing.
    text_->active.clear();
    log_->clear();
    key(Qt::Key_Return);
    EXPECT_FALSE(logged("text.perform(R,text.begin_edit)"));
}

TEST_F(PreviewWindow, EnterInAnImagePreviewDoesNothingAndShiftF3Cycles) {
    open_window();
    preview("notes.txt");
    put_cursor_on("sub");  // the preview follows the cursor to the folder
    choose("image");
    QTest::mouseClick(find("image-body-R"), Qt::LeftButton);
    win_.root->flush_sync();
    // The image previewer leaves the keyboard on the pane, not on the container as the text
    // previewer does.
    ASSERT_EQ(QApplication::focusWidget(), find("preview-pane-1"));
    ASSERT_TRUE(win_.root->state().active_side());
    // The left cursor is on a folder, so an Enter that leaked through to the list would enter it
    // and change this path.
    const std::string before = left().path;
    log_->clear();
    key(Qt::Key_Return);
    EXPECT_EQ(left().path, before) << "the cursor entry stays closed";
    EXPECT_FALSE(logged("text.perform(R,text.begin_edit)"));

    // The cycle starts at image, goes on to the system preview and then wraps to the first
    // previewer.
    key(Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(right().previewer_id, "quicklook");
    key(Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(right().previewer_id, "text");
    EXPECT_EQ(QApplication::focusWidget(), find("preview-container-1"))
        << "the keyboard follows to the text body";
}

TEST_F(PreviewWindow, AnInWindowDialogCoversTheSystemPreviewUntilItCloses) {
    open_window();
    preview("notes.txt");
    ASSERT_TRUE(shows_system_preview());
    QWidget* native = find("native-preview-1");
    const QPoint centre = native->mapTo(win_.window.get(), native->rect().center());
    // childAt returns the topmost child at that point, so this tells what the user would see over
    // the middle of the preview.
    const auto on_top = [&] { return win_.window->childAt(centre); };
    ASSERT_TRUE(system_view()->isAncestorOf(on_top()) || on_top() == system_view());

    auto* content = new QLabel(QStringLiteral("A dialog"));
    content->setFixedSize(900, 600);
    win_.window->dialogs().open(DialogSpec{QStringLiteral("test-dialog"), content, {}, {}});
    // The pass carries the open dialog's effect to the native host; both the root's answer and the
    // host's own flag must then say the preview is not on top.
    sync();
    EXPECT_FALSE(win_.root->native_previews_above());
    EXPECT_FALSE(host_->hosts().above());
    QWidget* top = on_top();
    // Either the dialog layer itself or something inside it may lie at that point; both mean that
    // the preview is covered.
    EXPECT_TRUE(top == &win_.window->dialogs() || win_.window->dialogs().isAncestorOf(top))
        << (top ? top->objectName().toStdString() : "(none)");

    win_.window->dialogs().close_top();
    sync();
    EXPECT_TRUE(host_->hosts().above());
    EXPECT_TRUE(system_view()->isAncestorOf(on_top()) || on_top() == system_view());
}

TEST_F(PreviewWindow, AHeldBackExportShowsItsColumnAndCancelShowsTheMessage) {
    plugin_.fs.add_dir("/d");
    plugin_.fs.add_file("/d/big.bin", std::string(200'000, 'x'));
    plugin_.fs.add_file("/d/a.bin", "a");
    // Closed before F3 starts the export, so the copy stops partway and its figures hold still
    // while the bar is checked.
    plugin_.gate->close(1);
    open_window(core::preview::testing::panel_at(plugin_.mount(), "/d"));
    preview("big.bin");

    // Waiting for the Exporting content alone is not enough: the gate must be reached too, or the
    // copied count could still move between reading it and comparing it with the bar.
    ASSERT_TRUE(eventually([&] {
        sync();
        return right().preview &&
               std::holds_alternative<PreviewContent::Exporting>(right().preview->value) &&
               plugin_.gate->reached();
    }));
    sync();
    // A copy, because right() returns a temporary and a reference into it would dangle.
    const auto exporting = std::get<PreviewContent::Exporting>(right().preview->value);
    EXPECT_TRUE(in_pane("preview-export-column-1")->isVisible());
    EXPECT_TRUE(in_pane<QLabel>("preview-export-text-1")->text().startsWith("Store to "));
    EXPECT_TRUE(in_pane<QLabel>("preview-export-text-1")
                    ->text()
                    .contains(QString::fromStdString(exporting.destination.string())));
    auto* bar = in_pane<QProgressBar>("preview-export");
    ASSERT_TRUE(exporting.total);
    // The percentage is cut, not rounded: 65,536 of 200,000 bytes is 32.768 percent, so the bar
    // would hold 32.
    EXPECT_EQ(bar->value(), int(std::min(1.0, double(exporting.copied) / *exporting.total) * 100));
    EXPECT_GT(bar->value(), 0);
    EXPECT_LT(bar->value(), 100);
    screenshot("preview-export.png");

    // The bar's value rule on contents the session does not reach here.
    PreviewPane* pane = host_->pane(true);
    // The altered snapshot goes straight to the pane, so the application state keeps the real
    // export.
    core::app::PanelSnapshot copy = right();
    // A total of 10 with 25 copied gives 2.5, which is capped at 1.0 and shown as 100.
    copy.preview = PreviewContent{PreviewContent::Exporting{exporting.destination, 10, 25}};
    pane->sync(copy);
    EXPECT_EQ(bar->value(), 100) << "copied above total";
    copy.preview =
        PreviewContent{PreviewContent::Exporting{exporting.destination, std::nullopt, 5}};
    pane->sync(copy);
    // One below the minimum is how QProgressBar marks that it has no value. Its busy mode would
    // need a maximum equal to the minimum of 0, which the next check rules out.
    EXPECT_EQ(bar->value(), bar->minimum() - 1) << "no value";
    EXPECT_EQ(bar->maximum(), 100) << "not the busy mode";
    // Without a rule of its own, a zero total would divide 0 by 0.
    copy.preview = PreviewContent{PreviewContent::Exporting{exporting.destination, 0, 0}};
    pane->sync(copy);
    EXPECT_EQ(bar->value(), bar->minimum() - 1) << "a zero total carries no value";
    // A pass from the real state puts the actual export back in the pane before Cancel is clicked.
    sync();

    // Cancel comes before the gate opens; the other way round, the export could finish first and
    // no message would appear.
    in_pane<QPushButton>("preview-export-cancel")->click();
    plugin_.gate->open();
    const QString cancelled = QString::fromStdString(i18n::messages::preview_cancelled());
    ASSERT_TRUE(eventually([&] {
        sync();
        return in_pane<QLabel>("preview-message-1")->text() == cancelled;
    }));
    EXPECT_TRUE(in_pane<QLabel>("preview-message-1")->isVisible());
    EXPECT_EQ(win_.keys->key_context(find("preview-container-1")), "") << "nothing ready";
    screenshot("preview-failure.png");
}

TEST_F(PreviewWindow, EachContentCaseShowsItsBody) {
    open_window();
    preview("notes.txt");
    PreviewPane* pane = host_->pane(true);
    const QString empty = QString::fromStdString(i18n::messages::preview_empty());
    // One row gives a content, the message it should show and the container's key context. Only
    // Ready contents have a context, and an unknown previewer id falls back to the plain
    // "Preview".
    struct Case {
        const char* what;
        std::optional<PreviewContent> content;
        QString message;  // empty: not the message page
        std::string context;
    };
    const Case cases[] = {
        {"none", std::nullopt, empty, ""},
        {"empty", PreviewContent{PreviewContent::Empty{}}, empty, ""},
        {"error", PreviewContent{PreviewContent::Error{"It broke"}}, "It broke", ""},
        {"unknown previewer",
         PreviewContent{PreviewContent::Ready{
             "notes.txt", PreviewContent::HostFile{home_ / "notes.txt"}, "nobody", false}},
         empty, "Preview"},
        {"system preview",
         PreviewContent{PreviewContent::Ready{
             "notes.txt", PreviewContent::HostFile{home_ / "notes.txt"}, "quicklook", true}},
         "", "QuickLookPreview"},
    };
    for (const Case& c : cases) {
        core::app::PanelSnapshot panel = right();
        // Starts from the real panel and swaps only the content, so tabs and paths stay valid. The
        // pane is synced directly and no pass runs between cases, which would bring the real
        // content back.
        panel.preview = c.content;
        pane->sync(panel);
        auto* message = in_pane<QLabel>("preview-message-1");
        if (c.message.isEmpty()) {
            EXPECT_FALSE(message->isVisible()) << c.what;
            EXPECT_TRUE(shows_system_preview()) << c.what;
        } else {
            EXPECT_TRUE(message->isVisible()) << c.what;
            EXPECT_EQ(message->text(), c.message) << c.what;
            // A message case must also leave the native host empty, or the system view would stay
            // over the text.
            EXPECT_EQ(host_->hosts().view(true), nullptr) << c.what;
        }
        EXPECT_EQ(win_.keys->key_context(find("preview-container-1")), c.context) << c.what;
    }
}

}  // namespace
}  // namespace orvane::app::previews
