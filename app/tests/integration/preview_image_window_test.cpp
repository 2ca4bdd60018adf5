// The image previewer in the real main window over a real application state on a temporary
// home folder: F3 on image files, the toolbar, wheel zoom and fit, the checkerboard. Decoding
// runs on Qt's pool. The window is offscreen; screenshots go to screenshots/ in the build
// folder.

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "orvane/app/preview/image_previewer.hpp"
#include "orvane/core/settings/settings.hpp"
#include "orvane/i18n/messages.hpp"
#include "preview_image_fixtures.hpp"
#include "preview_window.hpp"
#include "support/eventually.hpp"

namespace orvane::app::previews {
namespace {

using test_support::eventually;
namespace fs = std::filesystem;
namespace m = i18n::messages;

// Fixture for the tests below: SetUp writes the sample files, open_window and preview come from
// the base, and the helpers look widgets up in the pane afresh on each call, so no widget pointer
// is kept between steps. The preview is expected in the right panel, whose session the tests read
// beside what is drawn.
class ImageWindow : public testing::PreviewWindowTest {
  protected:
    void SetUp() override {
        PreviewWindowTest::SetUp();
        // 200 x 100: a red left half, a transparent right half.
        QImage png(200, 100, QImage::Format_ARGB32);
        // QImage leaves its pixels uninitialised, so without this fill the right half would hold
        // arbitrary data.
        png.fill(Qt::transparent);
        // The temporary painter is destroyed at the end of this statement, which finishes the
        // painting before save reads the image.
        QPainter(&png).fillRect(0, 0, 100, 100, Qt::red);
        png.save(QString::fromStdString((home_ / "dot.png").string()));
        std::ofstream(home_ / "drawing.svg")
            << "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'>"
               "<rect width='40' height='20' fill='#2080ff'/><circle cx='20' cy='10' r='8' "
               "fill='#ffd000'/></svg>";
        std::ofstream(home_ / "broken.png") << "not an image at all";
        const auto gif = testing::solid_gif(64, 32, {Qt::red, Qt::green}, 5);
        // Binary mode keeps bytes that look like line ends from being translated on Windows, which
        // would corrupt the GIF.
        std::ofstream(home_ / "blink.gif", std::ios::binary)
            .write(reinterpret_cast<const char*>(gif.data()), std::streamsize(gif.size()));
    }

    // Keeps a raw pointer before ownership moves into the entry. image_ is null until this has
    // run, and it must not be used after the window's previewers are gone.
    PreviewParts preview_parts() override {
        PreviewParts parts;
        auto image = std::make_unique<ImagePreviewer>(
            ImageParts{.executor = nullptr, .host_notify = host_notify(*win_.root)});
        image_ = image.get();
        parts.previewers.push_back(PreviewerEntry::element(std::move(image)));
        return parts;
    }

    ImageView* view() { return in_pane<ImageView>("preview-image-view"); }
    // Gives an empty string when the field is absent, so a comparison fails instead of
    // dereferencing null.
    QString zoom_text() {
        auto* zoom = in_pane<QAbstractSpinBox>("preview-image-zoom");
        return zoom ? zoom->text() : QString();
    }
    const ImageSession& session() { return image_->sessions().session(ui_model::PanelId::Right); }
    // Settles on every call, so it can serve as the polled condition of eventually. The null check
    // comes first because the view may not exist yet.
    bool shows_image() {
        settle();
        return view() && view()->isVisible() && !view()->image_rect().isEmpty();
    }
    // Takes the position in view coordinates and angle in eighths of a degree, so 120 is one notch
    // of a common wheel. sendEvent delivers synchronously, which is why the event can live on the
    // stack.
    void wheel(QPointF at, QPoint angle, QPoint pixels = {}) {
        QWheelEvent event(at, view()->mapToGlobal(at), pixels, angle, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(view(), &event);
        settle();
    }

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
    // Guards the expectations below: a smaller view would force the picture under 100 %. In a 600
    // x 400 view the rectangle starts at (200, 150).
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
    // The offset (50, 50) is inside the red half, which spans x from 0 to 99 at 100 %. Using view
    // coordinates as pixel indexes relies on a device pixel ratio of 1.
    EXPECT_EQ(QColor(grab.pixel(int(r.x() + 50), int(r.y() + 50))), QColor(Qt::red));
}

TEST_F(ImageWindow, TheCheckerboardWheelFitDragAndZoomFieldActOnTheView) {
    open_window();
    preview("dot.png");
    ASSERT_TRUE(eventually([&] { return shows_image(); }));

    // The checkerboard: 16 px cells from the corner, dark first; the choice is saved.
    in_pane<QToolButton>("preview-image-checker")->click();
    settle();
    EXPECT_TRUE(in_pane<QToolButton>("preview-image-checker")->isChecked());
    // Compares the whole object, so an additional saved key would fail too.
    EXPECT_EQ(core::load_previewer_settings("image"),
              nlohmann::ordered_json({{"checkerboard", true}}));
    QImage grab = view()->grab().toImage();
    // The three points fall in cells (0, 0), (1, 0) and (1, 1), as 18 / 16 rounds down to 1. Dark,
    // light, dark shows that the colours alternate along both axes.
    EXPECT_EQ(QColor(grab.pixel(2, 2)), QColor(0x2a, 0x2a, 0x2a));
    EXPECT_EQ(QColor(grab.pixel(18, 2)), QColor(0x3c, 0x3c, 0x3c));
    EXPECT_EQ(QColor(grab.pixel(18, 18)), QColor(0x2a, 0x2a, 0x2a));
    screenshot("preview-image-checkerboard.png");

    // The wheel zooms about the pointer, by notch and by pixels.
    const QRectF r0 = view()->image_rect();
    // This point is 15 % across and 20 % down the picture. At 110 % it must be 33 px and 22 px in,
    // so the rectangle's corner has to move to keep it under the pointer.
    const QPointF at = r0.topLeft() + QPointF(30, 20);
    wheel(at, QPoint(0, 120));
    EXPECT_EQ(zoom_text(), "110");
    const QRectF r1 = view()->image_rect();
    EXPECT_NEAR(r1.width(), 220, 0.01);
    EXPECT_NEAR((at.x() - r1.x()) / r1.width(), 30.0 / 200, 1e-4) << "the point stays put";
    EXPECT_NEAR((at.y() - r1.y()) / r1.height(), 20.0 / 100, 1e-4);
    // With no angle given, 40 pixels act like one notch: 110 times 1.1 is 121.
    wheel(at, QPoint(0, 0), QPoint(0, 40));
    EXPECT_EQ(zoom_text(), "121");
    // At a factor of 1.1 a notch, 40 notches from 121 would end near 2.7, well past the floor of
    // 10.
    for (int i = 0; i < 40; ++i)
        wheel(at, QPoint(0, -120));
    EXPECT_EQ(zoom_text(), "10") << "zooming out stops at the floor";
    EXPECT_NEAR(view()->image_rect().width(), 20, 0.01);

    // Fit fills the view.
    in_pane<QToolButton>("preview-image-fit")->click();
    settle();
    const QSize v = view()->size();
    // Unlike the first display, the button may enlarge beyond 100 %: a 600 x 400 view gives min(3,
    // 4), hence 300.
    const double fit = double(std::min(float(v.width()) / 200, float(v.height()) / 100) * 100.0f);
    EXPECT_EQ(zoom_text().toStdString(), image::zoom_text(fit));
    EXPECT_NEAR(view()->image_rect().width(), 200 * fit / 100, 0.01);

    // A drag pans and carries on outside the view; 48 px stay in view.
    const QPoint centre = view()->rect().center();
    QTest::mousePress(view(), Qt::LeftButton, {}, centre);
    EXPECT_EQ(view()->cursor().shape(), Qt::ClosedHandCursor);
    // A move event has no button of its own; the held left button goes in the buttons argument,
    // which marks this as a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(centre + QPoint(5000, 0)),
                     view()->mapToGlobal(QPointF(centre + QPoint(5000, 0))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view(), &move);
    settle();
    // In a view 600 px wide the picture's left edge stops at 552.
    EXPECT_NEAR(view()->image_rect().x(), v.width() - 48, 0.01);
    QTest::mouseRelease(view(), Qt::LeftButton, {}, centre + QPoint(5000, 0));
    settle();
    EXPECT_FALSE(session().drag);
    EXPECT_EQ(view()->cursor().shape(), Qt::OpenHandCursor);

    // Typing applies each valid value; Tab stays in the field while it has the focus.
    auto* field = in_pane<ZoomField>("preview-image-zoom");
    // The click goes to the inner line edit, the child that receives the mouse in a spin box,
    // while focus is expected on the field itself.
    QTest::mouseClick(field->findChild<QLineEdit*>(), Qt::LeftButton);
    EXPECT_TRUE(field->hasFocus()) << "a click into the field keeps the focus there";
    field->setFocus(Qt::MouseFocusReason);
    // Selecting the text makes the typed digits replace the old value instead of being inserted
    // into it.
    field->selectAll();
    settle();
    EXPECT_TRUE(image_->captures_tab(ui_model::PanelId::Right));
    EXPECT_TRUE(image_->holds_focus(ui_model::PanelId::Right));
    QTest::keyClicks(field, "25");
    settle();
    EXPECT_NEAR(view()->image_rect().width(), 50, 0.01);
    // The digit extends 25 to 250, giving a width of 500. This fails if applying 25 reselects the
    // text, since the 0 would then replace it.
    QTest::keyClicks(field, "0");
    settle();
    EXPECT_NEAR(view()->image_rect().width(), 500, 0.01);
    QTest::keyClick(field, Qt::Key_Up);
    settle();
    EXPECT_EQ(zoom_text(), "300");
    EXPECT_NEAR(view()->image_rect().width(), 600, 0.01);
    // Sent to whichever widget has the focus, as a real key press would be, so the check below
    // covers where Tab leads from there.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    settle();
    EXPECT_TRUE(image_->holds_focus(ui_model::PanelId::Right))
        << QApplication::focusWidget()->metaObject()->className() << " "
        << QApplication::focusWidget()->objectName().toStdString();
    // Moving the focus to the list must release Tab without altering the zoom already applied.
    find("list-0")->setFocus(Qt::OtherFocusReason);
    settle();
    EXPECT_FALSE(image_->captures_tab(ui_model::PanelId::Right));
    EXPECT_EQ(zoom_text(), "300");
}

TEST_F(ImageWindow, AZoomedDrawingGetsALargerRasterAfterThePause) {
    open_window();
    preview("drawing.svg");
    // A picture can be visible while another raster size is still pending, so both conditions are
    // needed before raster_size is compared.
    ASSERT_TRUE(eventually([&] { return shows_image() && !session().pending_target; }));
    const QSize v = view()->size();
    const double fit = double(std::min(float(v.width()) / 40, float(v.height()) / 20) * 100.0f);
    EXPECT_EQ(session().raster_size, image::svg_target({40, 20}, fit)) << "drawn at its fit";
    for (int i = 0; i < 3; ++i)
        wheel(view()->rect().center(), QPoint(0, 120));
    // Three notches multiply the zoom by 1.1 each, 1.331 in all: a fit of 1500 becomes 1996.5.
    const auto wanted = image::svg_target({40, 20}, fit * 1.331);
    // The new raster arrives later than the zoom, so this polls until the size matches and nothing
    // is pending.
    ASSERT_TRUE(eventually([&] {
        settle();
        return session().raster_size == wanted && !session().pending_target;
    }));
    // Checks the decoded pixels themselves, not just the size the session records.
    EXPECT_EQ(session().image->pixels.size(), QSize(int(wanted.width), int(wanted.height)));
    screenshot("preview-image-svg-zoomed.png");
}

TEST_F(ImageWindow, AFileThatIsNotAnImageShowsTheDecoderMessageAndNoToolbar) {
    open_window();
    preview("broken.png");
    // There is no picture to wait for here, so the wait is on the session's load state.
    ASSERT_TRUE(eventually([&] {
        settle();
        return session().failed();
    }));
    settle();
    auto* message = in_pane<QLabel>("preview-image-message");
    ASSERT_TRUE(message);
    // Taken once the load has failed; if a later pass retried the file, the generation would
    // differ after the two settles.
    const std::uint64_t loads = session().load_generation;
    settle();
    settle();
    EXPECT_EQ(session().load_generation, loads) << "the passes that follow load nothing";
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->text().toStdString(),
              std::get<ImageSession::Failed>(session().load_state).message);
    EXPECT_TRUE(message->text().startsWith("Preview export failed"));
    EXPECT_FALSE(in_pane("preview-image-checker"));
    EXPECT_FALSE(in_pane("preview-image-zoom"));
}

TEST_F(ImageWindow, APngOnAMountWithoutHostPathsLoadsThroughItsStream) {
    QImage png(30, 20, QImage::Format_ARGB32);
    png.fill(Qt::yellow);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // QImage::save opens the buffer for writing itself, so no explicit open is needed.
    png.save(&buffer, "PNG");
    plugin_.fs.add_dir("/d");
    plugin_.fs.add_file("/d/mem.png", bytes.toStdString());
    open_window(core::preview::testing::panel_at(plugin_.mount(), "/d"));
    preview("mem.png");
    ASSERT_TRUE(eventually([&] { return shows_image(); }));
    // Confirms which route was taken, since the same picture loaded from a host path would look
    // identical.
    EXPECT_TRUE(std::holds_alternative<ImageSession::Stream>(session().source));
    EXPECT_EQ(session().natural_size, (preview_image::PixelSize{30, 20}));
    EXPECT_EQ(view()->image_rect().size(), QSizeF(30, 20));
}

TEST_F(ImageWindow, AGifPlaysInThePane) {
    open_window();
    preview("blink.gif");
    ASSERT_TRUE(eventually([&] { return shows_image(); }));
    // Each frame is one solid colour, so the pixel at the picture's centre is enough to tell which
    // frame is showing.
    const auto shown = [&] {
        settle();
        const QImage grab = view()->grab().toImage();
        return QColor(grab.pixel(view()->image_rect().center().toPoint()));
    };
    // Green is awaited first because red is the opening frame. Seeing red after green therefore
    // requires the animation to wrap round.
    ASSERT_TRUE(eventually([&] { return shown() == QColor(Qt::green); }));
    screenshot("preview-image-gif.png");
    ASSERT_TRUE(eventually([&] { return shown() == QColor(Qt::red); })) << "it loops";
}

}  // namespace
}  // namespace orvane::app::previews
