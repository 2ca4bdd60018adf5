// The image previewer in the real main window over a real application state on a temporary
// home folder: F3 on image files, the toolbar, wheel zoom and fit, the checkerboard. Decoding
// runs on Qt's pool. The window is offscreen; screenshots go to screenshots/ in the build
// folder.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <filesystem>
#include <fstream>

#include "orvane/app/navigation/panel_hooks.hpp"
#include "orvane/app/preview/image_previewer.hpp"
#include "orvane/app/preview/previews.hpp"
#include "orvane/core/settings/settings.hpp"
#include "orvane/i18n/messages.hpp"
#include "support/eventually.hpp"
#include "support/test_window.hpp"

namespace orvane::app::previews {
namespace {

using test_support::eventually;
namespace cmd = core::app::cmd;
namespace fs = std::filesystem;
namespace m = i18n::messages;

class ImageWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = fs::path(qEnvironmentVariable("HOME").toStdString());
        test_support::empty_profile();
        fs::create_directories(home_);
        // 200 x 100: a red left half, a transparent right half.
        QImage png(200, 100, QImage::Format_ARGB32);
        png.fill(Qt::transparent);
        QPainter(&png).fillRect(0, 0, 100, 100, Qt::red);
        png.save(QString::fromStdString((home_ / "dot.png").string()));
        std::ofstream(home_ / "drawing.svg")
            << "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'>"
               "<rect width='40' height='20' fill='#2080ff'/><circle cx='20' cy='10' r='8' "
               "fill='#ffd000'/></svg>";
        std::ofstream(home_ / "broken.png") << "not an image at all";
    }
    void TearDown() override { win_.close(); }

    void open_window() {
        auto state = core::app::AppState::with_registries(*vfs::MountRegistry::make(), {}, {});
        win_.build(std::make_unique<AppStatePort>(std::move(state)));
        navigation::install_navigation(*win_.root);
        PreviewParts parts;
        auto image = std::make_unique<ImagePreviewer>(
            ImageParts{.executor = nullptr, .host_notify = host_notify(*win_.root)});
        image_ = image.get();
        parts.previewers.push_back(PreviewerEntry::element(std::move(image)));
        host_ = &install_previews(*win_.root, std::move(parts));
        ASSERT_TRUE(win_.show(1200, 760));
        find("list-0")->setFocus(Qt::OtherFocusReason);
        win_.root->flush_sync();
    }

    template <class W = QWidget>
    W* find(const QString& name) {
        return win_.window->findChild<W*>(name);
    }
    template <class W = QWidget>
    W* in_pane(const QString& name) {
        return find(QStringLiteral("preview-pane-1"))->findChild<W*>(name);
    }
    ImageView* view() { return in_pane<ImageView>("preview-image-view"); }
    QString zoom_text() {
        auto* zoom = in_pane<QAbstractSpinBox>("preview-image-zoom");
        return zoom ? zoom->text() : QString();
    }
    const ImageSession& session() { return image_->sessions().session(ui_model::PanelId::Right); }
    void settle() {
        QCoreApplication::processEvents();
        win_.root->flush_sync();
        QCoreApplication::processEvents();
    }
    void put_cursor_on(std::string_view name) {
        const core::app::AppState* state = win_.root->state().state();
        for (std::size_t i = 0;; ++i) {
            const auto info = state->entry_info(false, i);
            ASSERT_TRUE(info) << "no row " << name;
            if (info->name == name) {
                win_.root->dispatch(cmd::SelectEntry{i, 0, false});
                win_.root->flush_sync();
                return;
            }
        }
    }
    // F3 on the left panel's entry: the right panel shows its preview once it is decoded.
    void preview(std::string_view name) {
        ASSERT_TRUE(eventually(
            [&] { return win_.root->state().state()->entry_info(false, 1).has_value(); }));
        put_cursor_on(name);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F3);
        win_.root->flush_sync();
        ASSERT_TRUE(win_.root->state().snapshot_cached().right.is_preview);
    }
    bool shows_image() {
        settle();
        return view() && view()->isVisible() && !view()->image_rect().isEmpty();
    }
    void screenshot(const char* name) {
        QDir().mkpath(QStringLiteral(ORVANE_SCREENSHOT_DIR));
        QCoreApplication::processEvents();
        win_.window->grab().save(QStringLiteral(ORVANE_SCREENSHOT_DIR "/") + name);
    }
    void wheel(QPointF at, QPoint angle, QPoint pixels = {}) {
        QWheelEvent event(at, view()->mapToGlobal(at), pixels, angle, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(view(), &event);
        settle();
    }

    fs::path home_;
    test_support::TestWindow win_;
    PreviewHost* host_ = nullptr;
    ImagePreviewer* image_ = nullptr;
};

TEST_F(ImageWindow, F3OnAPngShowsItFittedButNotAboveFullSize) {
    open_window();
    preview("dot.png");
    ASSERT_TRUE(eventually([&] { return shows_image(); }));
    EXPECT_EQ(in_pane<QToolButton>("preview-viewer-1")->text(),
              QString::fromStdString(m::preview_viewer_image()));
    // The view is larger than the picture: it stays at 100 %, centred.
    const QSize size = view()->size();
    ASSERT_GT(size.width(), 200);
    ASSERT_GT(size.height(), 100);
    EXPECT_EQ(view()->image_rect(),
              QRectF((size.width() - 200) / 2.0, (size.height() - 100) / 2.0, 200, 100));
    EXPECT_EQ(zoom_text(), "100");
    EXPECT_TRUE(in_pane("preview-image-checker"));
    EXPECT_TRUE(in_pane("preview-image-fit"));
    screenshot("preview-image-png.png");

    // The picture is drawn: the left half is red where it lands.
    const QImage grab = view()->grab().toImage();
    const QRectF r = view()->image_rect();
    EXPECT_EQ(QColor(grab.pixel(int(r.x() + 50), int(r.y() + 50))), QColor(Qt::red));
}

}  // namespace
}  // namespace orvane::app::previews
