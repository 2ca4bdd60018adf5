// The system preview over a temporary thumbnail cache (XDG_CACHE_HOME), a hand-driven
// executor, a recording opener and a fake thumbnail service.

#include "orvane/app/preview/system_previewer.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <filesystem>
#include <fstream>

#include "orvane/platform/preview_dir.hpp"
#include "orvane/preview_quicklook/system_preview.hpp"
#include "orvane/ui_jobs/testing/fake_executor.hpp"
#include "preview_fakes.hpp"

namespace orvane::app::previews {
namespace {

namespace fs = std::filesystem;
using preview::PanelId;

// Stands in for the desktop's service. It never answers by itself: a test plays the late answer by
// calling a stored callback, or clears on_bus to play a session without the service. The two
// vectors grow together, so queued[i] and waiting[i] belong to one request.
class FakeThumbnailer final : public platform::Thumbnailer {
  public:
    bool on_bus = true;
    std::vector<std::string> queued;
    std::vector<std::function<void()>> waiting;

    bool available() override { return on_bus; }
    void queue(const std::string& uri, const std::string&, std::function<void()> ready) override {
        queued.push_back(uri);
        waiting.push_back(std::move(ready));
    }
};

// A null from getenv must not reach std::string's constructor. The value is copied because a later
// setenv may invalidate the pointer.
std::string env_or_empty(const char* name) {
    const char* value = ::getenv(name);
    return value ? value : "";
}

class SystemPreview : public ::testing::Test {
  protected:
    // Set up here and not in a constructor because ASSERT_NE returns from the function on failure,
    // which a constructor does not allow. The environment is redirected before the previewer is
    // made, so it never sees the user's own cache.
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this must be a writable array, and root_ can be
        // read from it only after the call.
        char dir_template[] = "/tmp/orvane-system-preview-XXXXXX";
        ASSERT_NE(::mkdtemp(dir_template), nullptr);
        root_ = dir_template;
        saved_cache_ = env_or_empty("XDG_CACHE_HOME");
        saved_runtime_ = env_or_empty("XDG_RUNTIME_DIR");
        ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        fs::create_directories(root_ / "files");
        std::ofstream(root_ / "files" / "a.txt") << "hello";
        parts_.executor = executor_;
        parts_.opener = opener_;
        parts_.thumbnailer = thumbnailer_;
        previewer_ = std::make_unique<SystemPreviewer>(parts_);
    }
    // The previewer goes first, while jobs may still wait; those are then dropped, and the
    // directory they would read is removed last.
    void TearDown() override {
        previewer_.reset();
        executor_->drop_waiting();
        ::setenv("XDG_CACHE_HOME", saved_cache_.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", saved_runtime_.c_str(), 1);
        fs::remove_all(root_);
    }

    preview::PreviewSource source(fs::path path, PanelId side = PanelId::Left) {
        return testing::make_source(side, path.filename().string(), path);
    }
    // Gives null when the side has no view, unlike the previewer's own view(), which makes an
    // empty one.
    SystemPreviewView* view(PanelId side = PanelId::Left) { return previewer_->side_view(side); }
    // The "(none)" answer keeps a missing label apart from an empty one, so a check for "" fails
    // if the label is gone. The side must already have a view.
    QString text(const char* id, PanelId side = PanelId::Left) {
        auto* label = view(side)->findChild<QLabel*>(QString::fromLatin1(id));
        return label ? label->text() : QStringLiteral("(none)");
    }
    // Writes a thumbnail of the file into the cache, stamped with the given times.
    void write_thumbnail(const fs::path& file, std::int64_t mtime, QColor colour = Qt::red) {
        // One URI gives both the cached file's name and its Thumb::URI text, so the two cannot
        // disagree.
        const std::string uri = *platform::file_uri_for_path(file);
        const fs::path target =
            fs::path(::getenv("XDG_CACHE_HOME")) / "thumbnails" / "large" /
            preview_quicklook::thumbnail_file_name(uri);
        fs::create_directories(target.parent_path());
        QImage image(64, 48, QImage::Format_ARGB32);
        image.fill(colour);
        image.setText(QStringLiteral("Thumb::URI"), QString::fromStdString(uri));
        image.setText(QStringLiteral("Thumb::MTime"), QString::number(mtime));
        // On failure this leaves only the helper; the calling test runs on with the failure
        // recorded.
        ASSERT_TRUE(image.save(QString::fromStdString(target.string()), "PNG"));
    }
    // The file must exist: modified is read without a check for its absence.
    std::int64_t mtime_of(const fs::path& file) {
        return preview_quicklook::read_file_facts(file).modified->seconds;
    }

    fs::path root_;
    std::string saved_cache_, saved_runtime_;
    // Declared before executor_, whose initializer takes it: members are built in this order and
    // destroyed in reverse.
    ui::ManualTime time_;
    std::shared_ptr<panel::testing::FakeExecutor> executor_ =
        std::make_shared<panel::testing::FakeExecutor>(time_);
    std::shared_ptr<platform::RecordingOpener> opener_ =
        std::make_shared<platform::RecordingOpener>();
    std::shared_ptr<FakeThumbnailer> thumbnailer_ = std::make_shared<FakeThumbnailer>();
    // The fixture keeps its own pointers to the same executor, opener and thumbnailer, so a test
    // can drive them and read what they recorded.
    SystemPreviewParts parts_;
    std::unique_ptr<SystemPreviewer> previewer_;
};

TEST_F(SystemPreview, ShowsNameTypeSizeAndDatesReadOnThePool) {
    const fs::path file = root_ / "files" / "a.txt";
    previewer_->bind(source(file));
    ASSERT_NE(view(), nullptr);
    EXPECT_EQ(text("system-preview-name"), "a.txt") << "the name at once";
    EXPECT_EQ(text("system-preview-size"), "") << "nothing read on the UI thread";
    EXPECT_EQ(executor_->blocking.size(), 1u);
    executor_->settle();
    // SetUp wrote "hello", five bytes.
    EXPECT_EQ(text("system-preview-size"), "5 B");
    EXPECT_FALSE(text("system-preview-type").isEmpty());
    EXPECT_FALSE(text("system-preview-modified").isEmpty());
    EXPECT_FALSE(view()->shows_thumbnail());
    EXPECT_FALSE(view()->findChild<QLabel*>("system-preview-image")->pixmap().isNull())
        << "the type icon";
}

TEST_F(SystemPreview, AMatchingThumbnailShowsAStaleOneFallsBackToTheIcon) {
    const fs::path fresh = root_ / "files" / "a.txt";
    write_thumbnail(fresh, mtime_of(fresh));
    previewer_->bind(source(fresh));
    executor_->settle();
    EXPECT_TRUE(view()->shows_thumbnail());
    // The size is that of the image the helper wrote, which shows that the cached picture is drawn
    // and not an icon.
    EXPECT_EQ(view()->findChild<QLabel*>("system-preview-image")->pixmap().size(), QSize(64, 48));
    EXPECT_TRUE(thumbnailer_->queued.empty()) << "a current thumbnail needs no service";

    const fs::path stale = root_ / "files" / "b.txt";
    std::ofstream(stale) << "b";
    // Ten seconds older than the file, as if the file had changed after its thumbnail was made.
    write_thumbnail(stale, mtime_of(stale) - 10);
    thumbnailer_->on_bus = false;
    previewer_->bind(source(stale));
    executor_->settle();
    EXPECT_FALSE(view()->shows_thumbnail());
}

TEST_F(SystemPreview, TheServicesLateAnswerFillsTheThumbnailIn) {
    const fs::path file = root_ / "files" / "a.txt";
    previewer_->bind(source(file));
    executor_->settle();
    // An ASSERT, because waiting.front() below would be undefined on an empty vector.
    ASSERT_EQ(thumbnailer_->queued, (std::vector<std::string>{*platform::file_uri_for_path(file)}));
    EXPECT_FALSE(view()->shows_thumbnail());
    write_thumbnail(file, mtime_of(file));
    thumbnailer_->waiting.front()();
    // The callback only starts another look at the cache; settle runs it. That look finds the
    // thumbnail, so nothing is queued a second time.
    executor_->settle();
    EXPECT_TRUE(view()->shows_thumbnail());
    EXPECT_EQ(thumbnailer_->queued.size(), 1u) << "asked once";
    EXPECT_EQ(text("system-preview-size"), "5 B");
}

TEST_F(SystemPreview, OpenHandsTheFileToTheDesktopExceptAnExportedCopy) {
    const fs::path file = root_ / "files" / "a.txt";
    previewer_->bind(source(file));
    auto* open = view()->findChild<QPushButton*>("system-preview-open");
    ASSERT_NE(open, nullptr);
    EXPECT_TRUE(open->isEnabled());
    open->click();
    EXPECT_EQ(opener_->opened, (std::vector<fs::path>{file}));

    // Lying under preview_export_dir() is what marks a file as an exported copy; its name and
    // content play no part.
    const fs::path copy = platform::preview_export_dir() / "run" / "1" / "a.txt";
    fs::create_directories(copy.parent_path());
    std::ofstream(copy) << "copy";
    previewer_->bind(source(copy));
    EXPECT_FALSE(open->isEnabled());
    // Qt ignores click() on a disabled button, so the count stays at one. The button found earlier
    // is used again, as binding another file keeps the side's view.
    open->click();
    EXPECT_EQ(opener_->opened.size(), 1u);
}

TEST_F(SystemPreview, TheSamePathByComponentsIsNoRebindAndUnbindDropsTheView) {
    fs::create_directories(root_ / "files" / "a");
    const fs::path file = root_ / "files" / "a" / "b";
    std::ofstream(file) << "x";
    previewer_->bind(source(file));
    SystemPreviewView* first = view();
    executor_->settle();
    // "a//b" and "a/b" differ as strings but are equal as filesystem paths, which compare by
    // component.
    previewer_->bind(source(root_ / "files" / "a//b"));
    EXPECT_EQ(view(), first);
    EXPECT_TRUE(executor_->blocking.empty()) << "nothing read again";
    EXPECT_EQ(text("system-preview-size"), "1 B");

    previewer_->unbind(PanelId::Right);
    EXPECT_EQ(view(), first) << "the other side is untouched";
    // A QPointer turns null when its object is destroyed. No events are processed before the
    // check, so unbind must delete the view at once, not later.
    QPointer<SystemPreviewView> held(first);
    previewer_->unbind(PanelId::Left);
    EXPECT_TRUE(held.isNull());
    EXPECT_EQ(view(), nullptr);
    previewer_->bind(source(file));
    ASSERT_NE(view(), nullptr);
    EXPECT_EQ(executor_->blocking.size(), 1u) << "a new view reads the file again";
}

TEST_F(SystemPreview, ABindWithoutAHostPathChangesNothing) {
    preview::PreviewSource plain = source(root_ / "files" / "a.txt");
    plain.host_path.reset();
    previewer_->bind(plain);
    EXPECT_EQ(view(), nullptr);
    ASSERT_NE(previewer_->view(PanelId::Left), nullptr) << "view makes an empty one";
}

TEST_F(SystemPreview, ANameThatIsNotUtf8Shows) {
    // The byte e9 followed by a dot is not valid UTF-8. The size read below shows that the raw
    // bytes still reach the file.
    const fs::path file = root_ / "files" / "caf\xe9.txt";
    std::ofstream(file) << "abc";
    previewer_->bind(source(file));
    EXPECT_EQ(text("system-preview-name"),
              QFile::decodeName(QByteArray::fromStdString(file.filename().native())));
    EXPECT_FALSE(text("system-preview-name").isEmpty());
    executor_->settle();
    EXPECT_EQ(text("system-preview-size"), "3 B");
}

TEST_F(SystemPreview, AVanishedFileShowsItsNameAndTheIcon) {
    const fs::path file = root_ / "files" / "gone.txt";
    std::ofstream(file) << "x";
    previewer_->bind(source(file));
    // Removed between the bind and the read, so the name is already shown when the read on the
    // pool fails.
    fs::remove(file);
    executor_->settle();
    EXPECT_EQ(text("system-preview-name"), "gone.txt");
    EXPECT_EQ(text("system-preview-size"), "");
    EXPECT_FALSE(view()->findChild<QLabel*>("system-preview-image")->pixmap().isNull());

    // The link itself exists but its target does not, a different case from a missing name.
    const fs::path link = root_ / "files" / "dangling";
    fs::create_symlink(root_ / "nowhere", link);
    previewer_->bind(source(link));
    executor_->settle();
    EXPECT_EQ(text("system-preview-name"), "dangling");
    EXPECT_FALSE(view()->findChild<QLabel*>("system-preview-image")->pixmap().isNull());
}

TEST_F(SystemPreview, AResultForAnEarlierFileIsDropped) {
    const fs::path a = root_ / "files" / "a.txt";
    const fs::path b = root_ / "files" / "b.txt";
    std::ofstream(b) << "bbbbbbbbbb";
    previewer_->bind(source(a));
    previewer_->bind(source(b));
    executor_->run_one_blocking();  // a's read finishes after b was bound
    // Delivers a's result while b is shown. Had it been accepted, the size would read "5 B"; b's
    // own read is still waiting, and gives "10 B" after settle.
    executor_->pump();
    EXPECT_EQ(text("system-preview-size"), "");
    executor_->settle();
    EXPECT_EQ(text("system-preview-size"), "10 B");
}

}  // namespace
}  // namespace orvane::app::previews
