// The feedback window on the real window: opened by the title bar's button, the Send gate,
// attachments from an injected chooser, and sending to the backend's loopback server.
// Screenshots of the form with attachments and of the thanks go to screenshots/ in the
// build folder.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>

#include "orvane/app/feedback/feedback.hpp"
#include "orvane/app/panel/job_executor.hpp"
#include "orvane/app/startup.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/app/update_gate/update_gate.hpp"
#include "orvane/backend/config.hpp"
#include "orvane/backend/http_transport.hpp"
#include "orvane/core/settings/app_data.hpp"
#include "orvane/core/settings/settings.hpp"
#include "orvane/i18n/locale.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/ui/key_system.hpp"
#include "support/pixels.hpp"
#include "test_server.hpp"

namespace {

using namespace std::chrono_literals;
using namespace orvane;
namespace fs = std::filesystem;
namespace messages = i18n::messages;

// Hands back the next scripted selection on a later turn, as a real chooser would.
class ScriptedChooser final : public app::feedback::FileChooser {
  public:
    // Each entry answers one click on the add-file button. With the queue empty, `choose_files`
    // counts the call and never runs `done`.
    std::deque<app::feedback::Paths> selections;
    // Counted before the empty check, so calls that get no answer count too. A test compares it
    // before and after a click to prove that the click never reached the chooser.
    std::size_t opened = 0;
    void choose_files(QWidget*, std::function<void(app::feedback::Paths)> done) override {
        ++opened;
        if (selections.empty()) return;
        app::feedback::Paths paths = selections.front();
        selections.pop_front();
        // The lambda holds copies of `done` and `paths`, because both locals are gone when the
        // timer fires. A zero timer still needs a turn of the event loop, so a test must wait
        // after the click before it looks for the attachments.
        QTimer::singleShot(0, [done, paths] { done(paths); });
    }
};

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// The order within a test matters: `SetUp` fills `env_`, the test scripts the server's replies,
// `start` builds the shell around `env_`, and only then can widgets be looked up. `env_` and
// `chooser_` are shared pointers kept by the fixture, so a test can still queue selections after
// the shell is running.
class FeedbackWindow : public ::testing::Test {
  protected:
    // The variables are set before anything is stored or the shell is built, so code that looks
    // them up finds the temporary home. An invalid temporary directory is a fatal failure here,
    // and gtest then skips the test body.
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        const std::string home = home_.path().toStdString();
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        ::unsetenv("ORVANE_LOCALE");
        files_ = fs::path(home) / "files";
        // Creates `files_` as well as the folder inside it. The folder is there to be offered as
        // an attachment.
        fs::create_directories(files_ / "folder");

        env_->backend.base_url = server_.base_url();
        env_->backend.user_agent = backend::user_agent();
        env_->backend.transport = backend::make_curl_transport();
        // Short on purpose: a stalled exchange has to give up well within the 30 seconds the tests
        // wait for a result.
        env_->backend.timeouts.feedback = 1500ms;
        env_->executor = app::panel::qt_job_executor();
        env_->chooser = chooser_;
    }
    // The shell goes first, while the server and the temporary home still exist. The locale
    // belongs to the process, not to the fixture, so the test that switches to Russian would
    // otherwise leave it set for the tests after it.
    void TearDown() override {
        shell_.reset();
        i18n::set_locale(i18n::Locale::En);
        // A submission still on the pool finishes before the server goes.
        QTest::qWait(50);
    }

    // Pass false to start with the agreement still pending. The ASSERT macros in this helper and
    // the ones below return from the helper alone; the test body goes on after a failure.
    void start(bool accepted = true) {
        if (accepted) {
            // Stored before the shell starts, so the shell comes up with the agreement already
            // accepted.
            ASSERT_TRUE(core::accept_agreement("eula-eap1"));
        }
        app::startup::StartOptions options;
        options.services.feedback = env_;
        // Update checks find no device id: no request, no log.
        auto updates = std::make_shared<app::update_gate::Environment>();
        updates->executor = app::panel::qt_job_executor();
        updates->device_id = [] { return std::expected<std::string, std::string>(std::unexpected("none")); };
        options.services.update_checks = updates;
        shell_ = app::startup::start_app(*qApp, std::move(options));
        // A child widget reports itself visible only once its window is shown, so `shown` would be
        // false for everything before this point.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shell_->window.get()));
        QCoreApplication::processEvents();
    }

    // Searches all descendants of the window by object name. The result is null when the name is
    // absent or the widget is not a `T`, and many callers dereference it directly, so a renamed id
    // crashes the test instead of failing it.
    template <class T = QWidget>
    T* find(const QString& id) const {
        return shell_->window->findChild<T*>(id);
    }
    template <class T = QWidget>
    T* find(const char* id) const {
        return find<T>(QString::fromLatin1(id));
    }
    // False both for a widget that does not exist and for one hidden by itself or by an ancestor.
    // A misspelt id therefore passes any check that expects false.
    bool shown(const char* id) const {
        QWidget* w = find(id);
        return w && w->isVisible();
    }
    // Null while the agreement is pending, as the last test checks; the other tests use it once
    // the window has been opened.
    app::feedback::FeedbackHost* host() const { return shell_->root->feedback_host(); }

    // The frame must be visible as soon as the click returns; there is no wait in between.
    void open_by_button() {
        auto* button = find<QToolButton>("feedback-button");
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(shown("feedback-frame"));
    }
    // `category` is an index into the list, and -1 clears the choice. The description is replaced,
    // not extended: `fill(0, 49)` followed by `fill(0, 50)` leaves 50 characters.
    void fill(int category, int chars) {
        find<QComboBox>("feedback-category")->setCurrentIndex(category);
        find<QPlainTextEdit>("feedback-description")->setPlainText(QString(chars, QChar(u'x')));
    }
    void write_file(const fs::path& path, std::size_t bytes) {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file, so its size is final before a test attaches it.
        std::ofstream(path, std::ios::binary) << std::string(bytes, 'a');
    }
    // The format is passed explicitly, so the image is written as PNG whatever extension `name`
    // has.
    fs::path png(const char* name) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(QColor(56, 189, 248));
        const fs::path path = files_ / name;
        EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
        return path;
    }
    // Offers the paths through the add-file button and waits until `tiles` tiles stand.
    void attach(app::feedback::Paths paths, std::size_t tiles) {
        // `tiles` is the total expected after the call, not the number added. If the total already
        // matches, the wait returns at once, before the chooser has answered, so a selection that
        // adds nothing needs a different condition to wait for.
        chooser_->selections.push_back(std::move(paths));
        QTest::mouseClick(find<QToolButton>("feedback-add-file"), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return host()->attachments().size() == tiles; }, 30000));
        QCoreApplication::processEvents();
    }
    // Tiles are numbered from 0. A missing tile gives an empty string, so the comparison fails
    // with a readable message and nothing is dereferenced.
    QString tile_text(int n) const {
        QWidget* tile = find(QStringLiteral("feedback-attach-%1").arg(n));
        if (!tile) return {};
        return tile->findChild<QLabel*>("feedback-attach-description")->text();
    }
    void screenshot(const char* name) {
        QCoreApplication::processEvents();
        QDir().mkpath(QStringLiteral(ORVANE_SCREENSHOT_DIR));
        // `ORVANE_SCREENSHOT_DIR` must expand to a string literal, since it is joined to the file
        // name at compile time.
        const QString path = QStringLiteral(ORVANE_SCREENSHOT_DIR "/feedback-%1.png").arg(name);
        EXPECT_TRUE(shell_->window->grab().save(path)) << path.toStdString();
    }

    // Members are destroyed in reverse order, so the directory, declared first, is removed last,
    // after the server and whatever is left of the environment.
    QTemporaryDir home_;
    fs::path files_;
    backend::testing::TestServer server_;
    std::shared_ptr<ScriptedChooser> chooser_ = std::make_shared<ScriptedChooser>();
    std::shared_ptr<app::feedback::Environment> env_ = std::make_shared<app::feedback::Environment>();
    std::unique_ptr<app::startup::Shell> shell_;
};

TEST_F(FeedbackWindow, SendWaitsForACategoryAndALongEnoughDescription) {
    start();
    open_by_button();
    auto* send = find<QPushButton>("feedback-send");
    ASSERT_NE(send, nullptr);
    // -1 is the combo box's value for no choice, so the form does not preselect a category.
    EXPECT_EQ(find<QComboBox>("feedback-category")->currentIndex(), -1);
    EXPECT_FALSE(send->isEnabled());
    EXPECT_FALSE(shown("feedback-description-hint"));  // empty: no hint

    struct Case {
        int category;
        int chars;
        bool hint;
        bool enabled;
    };
    // Both limits are inclusive: 50 and 100,000 characters enable Send, 49 and 100,001 do not. The
    // hint speaks only for a text that is too short, so it stays away at 100,001. In the first
    // case 60 characters are enough and the missing category alone blocks Send. The cases share
    // one form, so the hint shown at 49 also has to disappear at 50.
    for (const Case& c : {Case{-1, 60, false, false}, Case{0, 49, true, false},
                          Case{0, 50, false, true}, Case{3, 100'000, false, true},
                          Case{3, 100'001, false, false}}) {
        SCOPED_TRACE(c.chars);
        fill(c.category, c.chars);
        EXPECT_EQ(shown("feedback-description-hint"), c.hint);
        EXPECT_EQ(send->isEnabled(), c.enabled);
    }
    // Fifty spaces count: the text is not trimmed.
    auto* description = find<QPlainTextEdit>("feedback-description");
    description->setPlainText(QString(50, QChar(u' ')));
    EXPECT_TRUE(send->isEnabled());

    // Return in the description starts a new line; it sends nothing.
    description->setFocus();
    // Setting the text leaves the cursor at the start. Without this move the new line would go
    // before the spaces and the comparison below would fail.
    description->moveCursor(QTextCursor::End);
    QTest::keyClick(description, Qt::Key_Return);
    EXPECT_FALSE(host()->sending());
    EXPECT_EQ(description->toPlainText(), QString(50, QChar(u' ')) + QChar(u'\n'));
}

TEST_F(FeedbackWindow, AttachmentsShowTheirTypeAndSizeAndStopAtThree) {
    start();
    open_by_button();
    const fs::path photo = png("photo.PNG");
    const fs::path makefile = files_ / "Makefile";
    write_file(makefile, 512);
    const fs::path big = files_ / "big.bin";
    // 6,291,456 bytes, which is over the limit for one attachment.
    write_file(big, 6 * 1024 * 1024);

    attach({files_ / "folder", photo, makefile}, 2);  // the folder is skipped, silently
    EXPECT_FALSE(shown("feedback-attachment-error"));
    // The encoded size of the image depends on the PNG writer, so the expected text is computed
    // from the file. The Makefile has exactly 512 bytes and can be compared with a fixed text.
    const std::string png_size = app::feedback::size_text(fs::file_size(photo));
    EXPECT_EQ(tile_text(0), qs("PNG \u00b7 " + png_size));
    EXPECT_EQ(tile_text(1), QStringLiteral("FILE \u00b7 512 B"));
    // The `picture` property tells a preview made from the image from the one used for other
    // files.
    EXPECT_TRUE(find("feedback-attach-0")->findChild<QLabel*>("feedback-attach-preview")
                    ->property("picture").toBool());
    EXPECT_FALSE(find("feedback-attach-1")->findChild<QLabel*>("feedback-attach-preview")
                     ->property("picture").toBool());

    // `attach` cannot serve here: the refused file leaves the count at 2, so its wait would end
    // before the selection arrived. The error line is the sign that the file was handled.
    chooser_->selections.push_back({big});
    QTest::mouseClick(find<QToolButton>("feedback-add-file"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("feedback-attachment-error"); }, 30000));
    EXPECT_EQ(find<QLabel>("feedback-attachment-error")->text(),
              qs(messages::feedback_attachment_too_large()));
    EXPECT_EQ(host()->attachments().size(), 2u);

    // The Makefile is already attached, and the same path is accepted a second time. Two tiles
    // plus one make three, and the photo is dropped. The new selection also clears the earlier
    // error, and dropping the photo raises none.
    attach({makefile, photo}, 3);  // one place left: the first path takes it
    EXPECT_FALSE(shown("feedback-attachment-error"));
    EXPECT_EQ(tile_text(2), QStringLiteral("FILE \u00b7 512 B"));
    auto* add = find<QToolButton>("feedback-add-file");
    EXPECT_FALSE(add->isEnabled());
    const std::size_t opened = chooser_->opened;
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_EQ(chooser_->opened, opened);  // inert
    fill(0, 80);
    find<QLineEdit>("feedback-title")->setText(QStringLiteral("Panels forget their sort"));
    screenshot("form");

    // Removing the first of two equal paths leaves the other.
    host()->remove_attachment(makefile);
    // The list was photo, Makefile, Makefile. One call takes out one entry, not every equal path,
    // and the freed place enables the add button again.
    ASSERT_EQ(host()->attachments().size(), 2u);
    EXPECT_EQ(host()->attachments()[0].path, photo);
    EXPECT_EQ(host()->attachments()[1].path, makefile);
    EXPECT_TRUE(add->isEnabled());
}

TEST_F(FeedbackWindow, SendingShowsProgressThenTheThanksAndTheServerGetsTheForm) {
    // Queued before the click on Send, so the reply is ready when the request comes in.
    server_.script(backend::testing::reply(200, "OK", R"({"feedback_id": "f-1"})"));
    start();
    open_by_button();
    const fs::path makefile = files_ / "Makefile";
    write_file(makefile, 512);
    attach({makefile}, 1);
    fill(1, 60);
    // A title of spaces and a padded name show how the optional fields are trimmed: the title is
    // left out of the request and the name arrives as `Ada`.
    find<QLineEdit>("feedback-title")->setText(QStringLiteral("   "));
    find<QLineEdit>("feedback-name")->setText(QStringLiteral("  Ada  "));

    QTest::mouseClick(find<QPushButton>("feedback-send"), Qt::LeftButton);
    // Checked straight after the click with no wait, so the click itself has to put the form into
    // its sending state.
    EXPECT_TRUE(shown("feedback-send-progress"));
    EXPECT_FALSE(find<QPushButton>("feedback-send")->isEnabled());
    EXPECT_TRUE(find<QPushButton>("feedback-send")->text().contains(qs(messages::feedback_sending())));
    EXPECT_FALSE(find<QToolButton>("feedback-add-file")->isEnabled());

    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("feedback-ok"); }, 30000));
    EXPECT_FALSE(shown("feedback-send"));
    EXPECT_FALSE(shown("feedback-cancel"));
    EXPECT_FALSE(shown("feedback-form"));
    EXPECT_EQ(find<QLabel>("feedback-success")->text(), qs(messages::feedback_success()));

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    // A reference into the local `requests`, which has to outlive the checks on the body.
    const std::string& body = requests.front().body;
    EXPECT_EQ(requests.front().request_line, "POST /v1/feedback HTTP/1.1");
    // In a multipart body a blank line separates a part's headers from its value. Index 1 travels
    // as the identifier `feature_request`, not as the text shown in the list.
    EXPECT_NE(body.find("name=\"category\"\r\n\r\nfeature_request\r\n"), std::string::npos);
    EXPECT_NE(body.find("name=\"description\"\r\n\r\n" + std::string(60, 'x') + "\r\n"),
              std::string::npos);
    EXPECT_NE(body.find("name=\"name\"\r\n\r\nAda\r\n"), std::string::npos);
    EXPECT_EQ(body.find("name=\"title\""), std::string::npos);  // only spaces: absent
    EXPECT_NE(body.find("filename=\"Makefile\""), std::string::npos);
    // The file holds nothing but this letter, so an unbroken run of 512 shows that its whole
    // content was sent.
    EXPECT_NE(body.find(std::string(512, 'a')), std::string::npos);
    screenshot("thanks");

    QTest::mouseClick(find<QPushButton>("feedback-ok"), Qt::LeftButton);
    EXPECT_FALSE(shown("feedback-frame"));
    // Runs the pending deletions now. Until then the closed frame could still be found under the
    // same object names as the new one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the old frame
    shell_->root->open_feedback_window();
    ASSERT_TRUE(shown("feedback-frame"));
    EXPECT_TRUE(shown("feedback-form"));
    EXPECT_EQ(find<QComboBox>("feedback-category")->currentIndex(), -1);
    EXPECT_TRUE(find<QPlainTextEdit>("feedback-description")->toPlainText().isEmpty());
    EXPECT_TRUE(host()->attachments().empty());
}

TEST_F(FeedbackWindow, AFailedSendKeepsTheFormUnderTheErrorAndSendingAgainClearsIt) {
    // The replies are used in order: the first send fails with a 500, the second stalls and so
    // keeps the form in its sending state while the last checks run.
    server_.script(backend::testing::reply(500, "Internal Server Error"));
    server_.script(backend::testing::stall());
    start();
    open_by_button();
    const fs::path makefile = files_ / "Makefile";
    write_file(makefile, 100);
    attach({makefile}, 1);
    fill(2, 70);
    QTest::mouseClick(find<QPushButton>("feedback-send"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("feedback-failure"); }, 30000));
    EXPECT_EQ(find<QLabel>("feedback-failure")->text(), qs(messages::feedback_error_send()));
    EXPECT_EQ(find<QComboBox>("feedback-category")->currentIndex(), 2);
    EXPECT_EQ(find<QPlainTextEdit>("feedback-description")->toPlainText(), QString(70, QChar(u'x')));
    EXPECT_EQ(host()->attachments().size(), 1u);
    EXPECT_TRUE(find<QPushButton>("feedback-send")->isEnabled());

    QTest::mouseClick(find<QPushButton>("feedback-send"), Qt::LeftButton);
    EXPECT_FALSE(shown("feedback-failure"));  // at once
    EXPECT_TRUE(shown("feedback-send-progress"));
}

TEST_F(FeedbackWindow, ClosingDuringASendAndReopeningShowsTheLateResult) {
    server_.script(backend::testing::stall());
    start();
    open_by_button();
    fill(0, 55);
    QTest::mouseClick(find<QPushButton>("feedback-send"), Qt::LeftButton);
    ASSERT_TRUE(host()->sending());
    // Cancel closes the window but does not withdraw the submission, whose result still reaches
    // the host later.
    QTest::mouseClick(find<QPushButton>("feedback-cancel"), Qt::LeftButton);
    EXPECT_FALSE(shown("feedback-frame"));
    EXPECT_FALSE(host()->sending());  // closing resets the form
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The exchange gives up at its bound; the result lands on the reset form.
    ASSERT_TRUE(QTest::qWaitFor([&] { return host()->status() != app::feedback::FeedbackHost::Status::none; }, 30000));
    // The failure shows above an empty form: the result outlived the close, the typed text did
    // not.
    open_by_button();
    EXPECT_TRUE(shown("feedback-failure"));
    EXPECT_TRUE(find<QPlainTextEdit>("feedback-description")->toPlainText().isEmpty());
}

TEST_F(FeedbackWindow, EnterOnAValidFormSendsAndClosesTheWindowButNotOnAShortOne) {
    server_.script(backend::testing::reply(200, "OK", R"({"feedback_id": "f-2"})"));
    start();
    open_by_button();
    auto* title = find<QLineEdit>("feedback-title");
    title->setText(QStringLiteral("Enter sends"));

    // One character short: nothing is sent and the window stays.
    fill(0, 49);
    // Return counts as Send from the title field, unlike in the description, where it starts a new
    // line.
    title->setFocus();
    QTest::keyClick(title, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown("feedback-frame"));
    EXPECT_FALSE(host()->sending());

    fill(0, 50);
    title->setFocus();
    QTest::keyClick(title, Qt::Key_Return);
    QCoreApplication::processEvents();
    // Sending by Enter closes the window at once, whereas a click on Send keeps it open to show
    // the progress.
    EXPECT_FALSE(shown("feedback-frame"));
    EXPECT_FALSE(shell_->root->overlay().has_value());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The submission goes on after the close and its thanks wait for the next opening.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return host()->status() == app::feedback::FeedbackHost::Status::sent; }, 30000));
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_NE(server_.requests().front().body.find("name=\"title\"\r\n\r\nEnter sends\r\n"),
              std::string::npos);
    open_by_button();
    EXPECT_TRUE(shown("feedback-ok"));
}

TEST_F(FeedbackWindow, AnOpenFormFollowsALiveLanguageSwitchAndKeepsItsCategory) {
    start();
    open_by_button();
    // Ten characters are below the minimum of 50, so the hint is up while the language changes.
    fill(2, 10);
    const QString english_intro = find<QLabel>("feedback-intro")->text();
    ASSERT_EQ(english_intro, qs(messages::feedback_intro()));
    shell_->root->set_locale_override(std::string("ru"));
    // The choice is stored off the UI thread first.
    ASSERT_TRUE(QTest::qWaitFor([] { return i18n::current_locale() == i18n::Locale::Ru; }, 30000));
    QCoreApplication::processEvents();
    shell_->root->flush_sync();

    auto* category = find<QComboBox>("feedback-category");
    // The expected texts are fetched after the switch, so they come out in Russian. Each pair
    // holds what the widget shows and what the message gives now.
    const std::vector<std::pair<QString, std::string>> texts = {
        {find<QLabel>("feedback-title-label")->text(), messages::feedback_window_title()},
        {find<QLabel>("feedback-intro")->text(), messages::feedback_intro()},
        {find<QLineEdit>("feedback-title")->placeholderText(),
         messages::feedback_title_placeholder()},
        {find<QLabel>("feedback-description-hint")->text(),
         messages::feedback_description_too_short()},
        {category->itemText(2), messages::feedback_category_improvement()},
        {find<QPushButton>("feedback-cancel")->text(), messages::connect_cancel()},
        {find<QToolButton>("feedback-add-file")->text(), messages::feedback_add_attachment()},
    };
    for (const auto& [shown_text, expected] : texts)
        EXPECT_EQ(shown_text.toStdString(), expected);
    // Guards against a false pass: if the message itself had stayed English, the pairs above would
    // still match.
    EXPECT_NE(find<QLabel>("feedback-intro")->text(), english_intro);
    EXPECT_EQ(category->currentIndex(), 2);
    // The item's data is the identifier that does not change with the language; only its text is
    // translated.
    EXPECT_EQ(category->currentData().toString(), QStringLiteral("improvement"));
    screenshot("russian");
}

// The form keeps one size while the user fills it in, its footer inside the frame's margin,
// and its category list and add-file button take the theme's colours, not the platform's
// light grey.
TEST_F(FeedbackWindow, TheFormKeepsItsSizeAndTheThemesColoursWhileItIsFilledIn) {
    server_.script(backend::testing::reply(500, "Internal Server Error"));
    start();
    open_by_button();
    QWidget* frame = find("feedback-frame");
    ASSERT_NE(frame, nullptr);
    // Handling one batch of events can post further ones, such as layout requests, so a second
    // pass runs before the size is read.
    const auto settled_size = [&] {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return frame->size();
    };
    // The layer gives the frame 16 px around its content.
    const auto footer_inside = [&](const char* step) {
        for (const char* id : {"feedback-cancel", "feedback-send"}) {
            QWidget* button = find(id);
            // Maps the button's lower edge into the frame's coordinates. For a frame 600 px high,
            // for example, the edge may lie at 584 at most.
            const int bottom = button->mapTo(frame, QPoint(0, button->height())).y();
            EXPECT_LE(bottom, frame->height() - 16) << step << ": " << id;
        }
    };
    const QSize size = settled_size();
    footer_inside("opened");

    const fs::path makefile = files_ / "Makefile";
    write_file(makefile, 512);
    const fs::path big = files_ / "big.bin";
    write_file(big, 6 * 1024 * 1024);
    // The steps run in order on one form and build on each other: no file, then one, then two more
    // for three, then two after the removal. Reordering them changes the totals that `attach`
    // waits for.
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"a short description", [&] { fill(0, 10); }},
        {"a long one", [&] { fill(1, 60); }},
        {"short again", [&] { fill(1, 12); }},
        {"emptied", [&] { fill(1, 0); }},
        {"a file too large",
         [&] {
             chooser_->selections.push_back({big});
             QTest::mouseClick(find<QToolButton>("feedback-add-file"), Qt::LeftButton);
             // A failed ASSERT leaves only this lambda, so the loop still goes on to measure the
             // size for this step.
             ASSERT_TRUE(QTest::qWaitFor([&] { return shown("feedback-attachment-error"); }, 30000));
         }},
        {"one file", [&] { attach({makefile}, 1); }},
        {"three files", [&] { attach({makefile, makefile}, 3); }},
        {"one removed", [&] { host()->remove_attachment(makefile); }},
        {"ready to send", [&] { fill(2, 80); }},
    };
    for (const auto& [step, change] : steps) {
        change();
        const QSize now = settled_size();
        // Compared with the size at opening, not with the previous step, so small changes cannot
        // add up unnoticed.
        EXPECT_EQ(now, size) << step << ": " << now.width() << "x" << now.height() << ", opened "
                             << size.width() << "x" << size.height();
        footer_inside(step);
    }

    const app::theme::Theme& t = app::theme::current_theme();
    auto* category = find<QComboBox>("feedback-category");
    const QColor box = app::test_support::dominant_colour(category);
    EXPECT_TRUE(app::test_support::near_colour(box, t.qcolor("secondary.background")))
        << app::test_support::hex(box);
    const QColor add = app::test_support::dominant_colour(find("feedback-add-file"));
    EXPECT_TRUE(app::test_support::near_colour(add, t.qcolor("secondary.background")))
        << app::test_support::hex(add);
    category->showPopup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return category->view()->isVisible(); }, 30000));
    // The list opens in a window of its own, so its colour is taken from the view's window, not
    // from the combo box.
    const QColor list = app::test_support::dominant_colour(category->view()->window());
    EXPECT_TRUE(app::test_support::near_colour(list, t.qcolor("popover.background")))
        << app::test_support::hex(list);
    category->hidePopup();
    screenshot("filled-in");

    // A failed send adds its line above the form; the footer stays inside.
    QTest::mouseClick(find<QPushButton>("feedback-send"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("feedback-failure"); }, 30000));
    // Called only to let the layout settle. The size is not compared here, because the failure
    // line may take extra room.
    settled_size();
    footer_inside("failed");
}

TEST_F(FeedbackWindow, OpenFeedbackDoesNothingWhileTheAgreementIsPending) {
    start(false);
    ASSERT_TRUE(shell_->root->agreement_pending());
    shell_->root->setFocus();
    // Neither the action nor the button may open the form yet. The checks below want no frame at
    // all, not just a hidden one, and no host either.
    shell_->keys->dispatch_action(ui::ActionId::OpenFeedback);
    QTest::mouseClick(find<QToolButton>("feedback-button"), Qt::LeftButton);
    EXPECT_EQ(find("feedback-frame"), nullptr);
    EXPECT_EQ(host(), nullptr);

    // Accepted, the action opens it.
    ASSERT_TRUE(shell_->root->accept_agreement());
    shell_->root->setFocus();
    // The same action that had no effect before must now report true and show the frame, with no
    // restart of the shell in between.
    EXPECT_TRUE(shell_->keys->dispatch_action(ui::ActionId::OpenFeedback));
    EXPECT_TRUE(shown("feedback-frame"));
}

}  // namespace
