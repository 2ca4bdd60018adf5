// The Markdown previewer over a hand-driven executor: what the body shows while loading,
// after it and after a failure; links that go to the desktop's browser and those that do
// not; no request for a remote picture, and the pictures beside the file drawn; a document
// that outlives the thread that made it; and texts whose shape would cost the layout far
// more than their size.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFormat>
#include <QTextObjectInterface>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "orvane/app/tab_host.hpp"
#include "orvane/preview_markdown/markdown_previewer.hpp"
#include "orvane/preview_markdown/markdown_style.hpp"
#include "orvane/ui_jobs/testing/fake_executor.hpp"
#include "preview_text_support.hpp"
#include "support/listener.hpp"

namespace orvane::app::previews::testing {
namespace {

using preview_markdown::MarkdownPreviewer;
using preview_markdown::MarkdownView;
constexpr PanelId L = PanelId::Left;

class MarkdownTest : public ::testing::Test {
  protected:
    MarkdownTest() {
        dir_ = fs::path(qEnvironmentVariable("HOME").toStdString()) / "markdown-fixture";
        fs::create_directories(dir_);
        preview_markdown::MarkdownParts parts;
        parts.executor = executor_;
        parts.opener = opener_;
        previewer_ = std::make_unique<MarkdownPreviewer>(std::move(parts));
    }
    ~MarkdownTest() override {
        previewer_.reset();
        executor_->drop_waiting();
        fs::remove_all(dir_);
    }
    preview::PreviewSource source(const fs::path& host) {
        return preview::PreviewSource{
            .path = host.filename().string(),
            .host_path = host,
            .source_generation = 0,
            .tab = tab_host::make_tab_ref(std::make_shared<tab_host::TabOpQueue>(), 1, false),
            .file = nullptr,
            .side = L,
            .editable = true,
        };
    }
    QString message() {
        QWidget* body = previewer_->render_body(L);
        auto* label = body->findChild<QLabel*>("preview-markdown-message");
        return label->parentWidget()->isVisibleTo(body) ? label->text() : QString();
    }
    MarkdownView* view() { return previewer_->render_body(L)->findChild<MarkdownView*>(); }

    ui::ManualTime time_;
    std::shared_ptr<panel::testing::FakeExecutor> executor_ =
        std::make_shared<panel::testing::FakeExecutor>(time_);
    std::shared_ptr<platform::RecordingOpener> opener_ =
        std::make_shared<platform::RecordingOpener>();
    std::unique_ptr<MarkdownPreviewer> previewer_;
    fs::path dir_;
};

TEST_F(MarkdownTest, ShowsTheEllipsisThenTheDocument) {
    write_file(dir_ / "a.md", "# Title\n\nSome *text*.\n");
    previewer_->bind(source(dir_ / "a.md"));
    previewer_->bind(source(dir_ / "a.md"));
    EXPECT_EQ(executor_->blocking_started, 1u);
    EXPECT_EQ(message(), QStringLiteral("…"));
    executor_->settle();
    EXPECT_EQ(message(), QString());
    EXPECT_EQ(view()->document()->toPlainText(), QStringLiteral("Title\nSome text."));
    EXPECT_EQ(previewer_->status_bar(L), preview::StatusBar{});
    EXPECT_TRUE(previewer_->commands().empty());
    // After an unbind the same file is read again.
    previewer_->unbind(L);
    previewer_->bind(source(dir_ / "a.md"));
    EXPECT_EQ(executor_->blocking_started, 2u);
}

TEST_F(MarkdownTest, ReadFailuresShowTheirMessage) {
    std::string binary = "# Head\n" + std::string(70000, 'a');
    binary += '\0';
    write_file(dir_ / "bin.md", binary);
    previewer_->bind(source(dir_ / "bin.md"));
    executor_->settle();
    EXPECT_EQ(message(), QStringLiteral("Preview export failed: binary content"));

    // Deleted after it was listed.
    previewer_->bind(source(dir_ / "gone.md"));
    executor_->settle();
    EXPECT_EQ(message().toStdString(),
              "Preview export failed: " + std::string(std::strerror(ENOENT)) + " (os error 2)");
    EXPECT_EQ(previewer_->status_bar(L), preview::StatusBar{});
}

TEST_F(MarkdownTest, OnlyWebLinksGoToTheBrowser) {
    write_file(dir_ / "links.md", "[a](https://example.org/a) [b](http://example.org/b)\n");
    previewer_->bind(source(dir_ / "links.md"));
    executor_->settle();
    MarkdownView* v = view();
    for (const char* url : {"https://example.org/a", "http://example.org/b", "file:///etc/passwd",
                            "mailto:someone@example.org", "relative.md"})
        emit v->anchorClicked(QUrl(QString::fromLatin1(url)));
    EXPECT_EQ(opener_->opened_uris,
              (std::vector<std::string>{"https://example.org/a", "http://example.org/b"}));
    EXPECT_TRUE(opener_->opened.empty());
    EXPECT_EQ(v->document()->toPlainText(), QStringLiteral("a b")) << "nothing navigated";
}

using app::testing::Listener;

// What a picture's object says of it: drawn (decoded), or a frame with its alt text.
struct PictureSeen {
    bool drawn;
    QString alt;
    QSizeF size;
};

std::vector<PictureSeen> pictures_of(QTextDocument& document) {
    std::vector<PictureSeen> out;
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            EXPECT_FALSE(f.isImageFormat()) << "no picture is Qt's own image, which Qt would load";
            if (f.objectType() != preview_markdown::kPictureObject) continue;
            QTextObjectInterface* handler = document.documentLayout()->handlerForObject(f.objectType());
            out.push_back({f.hasProperty(preview_markdown::kPictureIndex),
                           f.stringProperty(preview_markdown::kPictureAlt),
                           handler ? handler->intrinsicSize(&document, it.fragment().position(), f)
                                   : QSizeF()});
        }
    return out;
}

// A remote picture is never fetched: no connection reaches the server, and it shows as a
// frame with its alt text.
TEST_F(MarkdownTest, ARemotePictureIsNeverRequested) {
    Listener server;
    ASSERT_NE(server.port(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/i.png";
    write_file(dir_ / "img.md", "Before\n\n![picture](" + url + ")\n\n<img src=\"" + url +
                                    "\" alt=\"badge\">\n\nAfter\n");
    previewer_->bind(source(dir_ / "img.md"));
    executor_->settle();
    QWidget* body = previewer_->render_body(L);
    body->resize(400, 300);
    body->show();
    QCoreApplication::processEvents();
    body->grab();
    QCoreApplication::processEvents();
    EXPECT_FALSE(server.connected_within(300));
    const std::vector<PictureSeen> pictures = pictures_of(*view()->document());
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_FALSE(pictures[0].drawn);
    EXPECT_EQ(pictures[0].alt, QStringLiteral("picture"));
    EXPECT_EQ(pictures[1].alt, QStringLiteral("badge"));
    EXPECT_EQ(view()->resource_requests(), 0) << "the document asks Qt for nothing";
    body->hide();
}

// The pictures beside the file are drawn, scaled down to the pane's width; one outside its
// folder is not read.
TEST_F(MarkdownTest, PicturesBesideTheFileAreDrawn) {
    QImage red(800, 400, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(QString::fromStdString((dir_ / "red.png").string())));
    fs::create_directories(dir_ / "docs");
    ASSERT_TRUE(red.save(QString::fromStdString((dir_ / "docs" / "small.png").string())));
    const fs::path outside = dir_.parent_path() / "outside.png";
    ASSERT_TRUE(red.save(QString::fromStdString(outside.string())));
    write_file(dir_ / "local.md", "Before\n\n![a](red.png)\n\n<img src=\"docs/small.png\" width=\"100\">\n\n"
                                  "![b](../outside.png)\n\nAfter\n");
    previewer_->bind(source(dir_ / "local.md"));
    executor_->settle();
    QWidget* body = previewer_->render_body(L);
    body->resize(400, 600);
    body->show();
    QCoreApplication::processEvents();
    body->grab();
    QTextDocument* doc = view()->document();
    doc->documentLayout()->blockBoundingRect(doc->lastBlock());
    const std::vector<PictureSeen> pictures = pictures_of(*doc);
    ASSERT_EQ(pictures.size(), 3u);
    EXPECT_TRUE(pictures[0].drawn);
    EXPECT_LE(pictures[0].size.width(), view()->viewport()->width()) << "fitted to the pane";
    EXPECT_GT(pictures[0].size.width(), 200);
    EXPECT_NEAR(pictures[0].size.height(), pictures[0].size.width() / 2, 2) << "its shape kept";
    EXPECT_TRUE(pictures[1].drawn);
    EXPECT_NEAR(pictures[1].size.width(), 100, 1) << "the width the HTML asks for";
    EXPECT_FALSE(pictures[2].drawn) << "outside the file's folder";
    fs::remove(outside);
    body->hide();
}

// The document is made on a thread of the pool, which may end while the view shows it (an
// idle one does after a while): nothing of that thread's, its fonts least of all, may be
// left in the document for the window's thread to use after it.
TEST_F(MarkdownTest, ADocumentOutlivesThePoolThreadThatMadeIt) {
    std::string text;
    for (int i = 0; i < 98; ++i) text += "- item\n\n";
    write_file(dir_ / "list.md", text);
    write_file(dir_ / "a.md", "# Before\n");
    previewer_->bind(source(dir_ / "a.md"));
    executor_->settle();
    QWidget* body = previewer_->render_body(L);
    body->resize(500, 400);
    body->show();
    QCoreApplication::processEvents();

    // Shown by a view on screen, which puts its cursor in view as it takes the document.
    previewer_->bind(source(dir_ / "list.md"));
    std::thread([this] { executor_->run_one_blocking(); }).join();
    executor_->settle();
    ASSERT_EQ(message(), QString());
    body->grab();
    view()->selectAll();
    view()->verticalScrollBar()->setValue(view()->verticalScrollBar()->maximum());
    body->grab();
    EXPECT_EQ(view()->textCursor().selectedText().count(QStringLiteral("item")), 98);
    body->hide();
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Emphasis nested 16,000 deep in 64 KB took Qt's own reader 16 s of the window's thread,
// growing with the square of the depth. The document is made on the pool, and what the
// window's thread does with it (take it, lay it out, paint it) stays far from that.
TEST_F(MarkdownTest, DeepEmphasisShowsWithoutHoldingTheWindow) {
    const std::string text = repeated("*_", 16000) + "x" + repeated("_*", 16000) + "\n";
    write_file(dir_ / "deep.md", text);
    previewer_->bind(source(dir_ / "deep.md"));
    const double pool_start = thread_seconds();
    executor_->settle();
    const double pool = thread_seconds() - pool_start;

    const double window_start = thread_seconds();
    QWidget* body = previewer_->render_body(L);
    body->resize(600, 400);
    body->show();
    QCoreApplication::processEvents();
    body->grab();
    const double window = thread_seconds() - window_start;
    body->hide();
    // Guards against the old cost, not measures of speed: both are sanitized-build bounds.
    EXPECT_LT(window, 2.0);
    EXPECT_LT(pool, 4.0);
    EXPECT_EQ(message(), QString());
    EXPECT_TRUE(view()->document()->toPlainText().contains(u'x'));
}

// A document as people write them, cut at `bytes`: headings, prose with spans, lists, code
// and a small table every `table_every` sections.
std::string ordinary_markdown(std::size_t bytes, int table_every = 30) {
    std::string text;
    for (int i = 1; text.size() < bytes; ++i) {
        text += "## Section " + std::to_string(i) +
                "\n\nSome *emphasis*, **strong** text, a [link](https://x.org) and `code`, "
                "in a paragraph long enough to wrap over a few lines of a pane.\n\n"
                "- one\n- two with `code`\n\n1. first\n2. second\n\n> a quote\n\n";
        if (i % 3 == 0) text += "```\nmake test\n```\n\n";
        if (i % table_every == 0) text += "| a | b |\n|---|---|\n| 1 | 2 |\n\n";
    }
    text.resize(bytes);
    return text;
}

// Qt lays a long document out in steps of up to 200,000 characters, each in one go; the view
// lays it out itself a slice at a time, and ends with the scroll bars over the whole
// document. A new width starts it again; a replaced document is freed.
// A new width lays the document out again from its start, which Qt does at once as far as
// the place shown: the view goes to the top for the resize and, once its slices have laid
// the document out as far as that place, back to the block it showed.
TEST(MarkdownView, AResizeFarDownReturnsToThePlaceShown) {
    MarkdownView view(std::make_shared<platform::RecordingOpener>());
    view.resize(600, 400);
    view.show();
    view.show_markdown(ordinary_markdown(300 * 1024));
    const auto run_until_laid_out = [&view] {
        for (int turn = 0; turn < 1'000'000 && view.laying_out(); ++turn)
            QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    };
    run_until_laid_out();
    QScrollBar* bar = view.verticalScrollBar();
    bar->setValue(bar->maximum() * 3 / 4);
    QCoreApplication::processEvents();
    QTextDocument* doc = view.document();
    const auto top_block = [&] {
        return preview_markdown::first_visible_block(*doc, *doc->documentLayout(), bar->value());
    };
    const int shown = top_block().blockNumber();
    ASSERT_GT(shown, 0);

    view.resize(450, 400);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.laying_out());
    run_until_laid_out();
    EXPECT_GT(bar->value(), bar->maximum() / 2) << "back far down";
    EXPECT_EQ(top_block().blockNumber(), shown);
}

TEST(MarkdownView, LaysALongDocumentOutToTheEndInSlices) {
    MarkdownView view(std::make_shared<platform::RecordingOpener>());
    view.resize(600, 400);
    view.show();
    view.show_markdown(ordinary_markdown(300 * 1024));
    EXPECT_TRUE(view.laying_out());
    const auto run_until_laid_out = [&view] {
        for (int turn = 0; turn < 1'000'000 && view.laying_out(); ++turn)
            QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    };
    run_until_laid_out();
    ASSERT_FALSE(view.laying_out());
    const int height = int(view.document()->size().height());
    EXPECT_GT(height, 10000);
    EXPECT_NEAR(view.verticalScrollBar()->maximum() + view.viewport()->height(), height, 2);

    view.resize(400, 400);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.laying_out()) << "a new width lays the document out again";
    run_until_laid_out();
    const int narrower = int(view.document()->size().height());
    EXPECT_NEAR(view.verticalScrollBar()->maximum() + view.viewport()->height(), narrower, 2);

    QPointer<QTextDocument> before = view.document();
    view.show_markdown("# Next\n");
    EXPECT_TRUE(QTest::qWaitFor([&before] { return before.isNull(); }, 10000));
    EXPECT_EQ(view.document()->toPlainText(), QStringLiteral("Next"));
}

}  // namespace
}  // namespace orvane::app::previews::testing
