// The Markdown previewer over a hand-driven executor: what the body shows while loading,
// after it and after a failure; links that go to the desktop's browser and those that do
// not; no request for a remote image or read of a local one; the styling of odd documents;
// and texts whose shape would cost Qt's reader or the layout far more than their size.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFormat>
#include <time.h>

#include <cerrno>
#include <cstring>

#include "orvane/app/tab_host.hpp"
#include "orvane/preview_markdown/markdown_previewer.hpp"
#include "orvane/preview_markdown/markdown_style.hpp"
#include "orvane/preview_markdown/markdown_weight.hpp"
#include "orvane/ui_jobs/testing/fake_executor.hpp"
#include "preview_text_support.hpp"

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

// Whatever shape the Markdown has, styling keeps every word and painting stays inside the
// document: ragged and empty tables, deep and mixed nesting, empty code.
TEST(MarkdownStyle, OddDocumentsKeepTheirTextAndPaint) {
    const char* const inputs[] = {
        "",
        "| a |\n|---|\n",
        "| a | b |\n|---|---|\n| 1 |\n| 1 | 2 | 3 |\n",
        "| |\n|-|\n| |\n",
        "| `c` | [l](https://x.org) |\n|---|---|\n| **b** | _i_ |\n",
        "> > > > > deep\n>\n> shallow\n",
        "- item\n\n  ```\n  code in a list\n  ```\n",
        "> ```\n> code in a quote\n> ```\n",
        "```\n```\n",
        "    indented\n\n```\nfenced\n```\n> q\n```\nagain\n```\n",
        "`a` `b` [`c`](https://x.org)\n",
    };
    const preview_markdown::MarkdownLook look;
    for (const char* input : inputs) {
        QTextDocument doc;
        doc.setMarkdown(QString::fromUtf8(input), QTextDocument::MarkdownDialectGitHub);
        const QStringList words =
            doc.toPlainText().split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
        preview_markdown::style_markdown_document(doc, look);
        const QString after = doc.toPlainText();
        for (const QString& word : words)
            EXPECT_TRUE(after.contains(word)) << input << ": lost " << word.toStdString();
        doc.setTextWidth(300);
        const QSizeF size = doc.size();
        QImage image(300, int(size.height()) + 1, QImage::Format_ARGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        preview_markdown::paint_markdown_decorations(painter, doc, look,
                                                     QRectF(QPointF(0, 0), size));
        doc.drawContents(&painter);
    }
}

// A listening socket on 127.0.0.1 that only tells whether anyone connected.
class Listener {
  public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd_, 4) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port_ = ntohs(addr.sin_port);
    }
    ~Listener() { ::close(fd_); }
    int port() const { return port_; }
    bool connected_within(int ms) const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

TEST_F(MarkdownTest, ARemoteImageIsNeverRequested) {
    Listener server;
    ASSERT_NE(server.port(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/i.png";
    write_file(dir_ / "img.md", "Before\n\n![picture](" + url + ")\n\nAfter\n");
    previewer_->bind(source(dir_ / "img.md"));
    executor_->settle();
    QWidget* body = previewer_->render_body(L);
    body->resize(400, 300);
    body->show();
    QCoreApplication::processEvents();
    body->grab();
    QCoreApplication::processEvents();
    EXPECT_FALSE(server.connected_within(300));
    EXPECT_GT(view()->resource_requests(), 0) << "the image was asked for, and answered with nothing";
    body->hide();
}

// QTextDocument reads a local image itself when its owner answers with nothing: the
// previewer's document does not, on whatever thread it is laid out.
TEST_F(MarkdownTest, ALocalImageIsNeverRead) {
    QImage red(200, 200, QImage::Format_RGB32);
    red.fill(Qt::red);
    const fs::path png = dir_ / "red.png";
    ASSERT_TRUE(red.save(QString::fromStdString(png.string())));
    write_file(dir_ / "local.md", "Before\n\n![a](" + png.string() + ")\n\n![b](red.png)\n\nAfter\n");
    previewer_->bind(source(dir_ / "local.md"));
    executor_->settle();
    QWidget* body = previewer_->render_body(L);
    body->resize(400, 600);
    body->show();
    QCoreApplication::processEvents();
    body->grab();
    QTextDocument* doc = view()->document();
    int images = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        if (!b.text().contains(QChar::ObjectReplacementCharacter)) continue;
        ++images;
        EXPECT_LT(doc->documentLayout()->blockBoundingRect(b).height(), 100) << "no picture laid out";
    }
    EXPECT_EQ(images, 2);
    for (const QUrl& url : {QUrl::fromLocalFile(QString::fromStdString(png.string())),
                            QUrl(QStringLiteral("red.png"))})
        EXPECT_FALSE(doc->resource(QTextDocument::ImageResource, url).isValid()) << url.toString().toStdString();
    EXPECT_GT(view()->resource_requests(), 0);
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

// Emphasis nested 16,000 deep in 64 KB: Qt's reader took 16 s of the window's thread for
// it, growing with the square of the depth. The document is made on the pool, and what the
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
    // Too deep to read as Markdown, the text is shown as it is, its unbroken run cut in lines.
    QString shown = view()->document()->toPlainText();
    shown.remove(u'\n');
    EXPECT_TRUE(shown.toStdString() == text.substr(0, text.size() - 1))
        << shown.size() << " characters shown of " << text.size() - 1;
}

// The shapes that cost Qt's reader or the layout superlinear time weigh past what fits,
// while ordinary documents of the same sizes fit.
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

TEST(MarkdownWeight, ShapesThatGrowFastDoNotFit) {
    const std::string section =
        "## Release 1.2\n\nSome *emphasis*, **strong** text, a [link](https://x.org) and "
        "`code`.\n\n- one\n- two with `code`\n\n> a quote\n\n```\nmake test\n```\n\n"
        "| a | b |\n|---|---|\n| 1 | 2 |\n\n";
    const std::string prose =
        "## Release 1.2\n\nSome *emphasis*, **strong** text, a [link](https://x.org) and "
        "`code`.\n\n- one\n- two with `code`\n\n> a quote\n\n```\nmake test\n```\n\n";
    struct Case {
        const char* name;
        std::string text;
        bool fits;
    };
    const Case cases[] = {
        {"nested emphasis", repeated("*_", 16000) + "x" + repeated("_*", 16000), false},
        {"emphasis between letters", repeated("a*", 20000), false},
        {"links in one paragraph", repeated("[a](b) ", 20000), false},
        {"entities in one paragraph", repeated("&amp;", 50000), false},
        {"one list of many items", repeated("- item\n\n", 20000), false},
        {"one table of many rows", "| a | b |\n|---|---|\n" + repeated("| 1 | 2 |\n", 5000), false},
        {"many tables", repeated("| a | b |\n|---|---|\n| 1 | 2 |\n\n", 3000), false},
        {"a run without white space", std::string(100000, 'x'), false},
        {"a paragraph of 100,000 words", repeated("word ", 100000), false},
        {"an HTML block", repeated("<div>\nx\n</div>\n", 20000), false},
        {"ordinary sections, 60 KB", repeated(section, 300), true},
        {"ordinary sections without tables, 600 KB", repeated(prose, 4000), true},
        {"ordinary sections with a few small tables, 2 MiB", ordinary_markdown(2 << 20, 300), true},
        // Each table goes over the document before it: 4.8 s of the reader.
        {"a small table every 30 sections, 2 MiB", ordinary_markdown(2 << 20, 30), false},
        {"a long code block", "```\n" + repeated("int x = 1;\n", 50000) + "```\n", true},
        {"many short paragraphs", repeated("A short paragraph.\n\n", 50000), true},
        {"a list of 500 items", repeated("- item with *emphasis*\n", 500), true},
        {"a table of 150 rows", "| a | b | c |\n|---|---|---|\n" + repeated("| 1 | 2 | 3 |\n", 150), true},
        {"a table of 300 rows", "| a | b | c |\n|---|---|---|\n" + repeated("| 1 | 2 | 3 |\n", 300), false},
    };
    for (const Case& c : cases) {
        const preview_markdown::MarkdownWeight w = preview_markdown::weigh_markdown(
            c.text, static_cast<unsigned>(QTextDocument::MarkdownDialectGitHub));
        EXPECT_EQ(preview_markdown::markdown_fits(w, preview_markdown::kPoolImportBudget), c.fits)
            << c.name << ": " << w.import_units / 1e6 << " M units, block " << w.longest_block
            << ", run " << w.longest_run << ", table " << w.largest_table;
    }
}

std::string nested(std::string_view open, std::string_view inner, std::string_view close,
                   std::size_t levels) {
    return repeated(open, levels) + std::string(inner) + repeated(close, levels);
}

// Tables within tables cost the layout about twice as much per level, however short the
// text: 16 levels in 530 bytes took 6.7 s of the window's thread. HTML that nests them
// weighs by its nesting, wherever Markdown lets it through; what people write still fits.
TEST(MarkdownWeight, NestedHtmlWeighsByItsDepth) {
    const std::string cell_open = "<table><tr><td>";
    const std::string cell_close = "</td></tr></table>";
    std::string in_lists;
    for (int i = 0; i < 10; ++i) in_lists += std::string(2 * i, ' ') + "- <table><tr><td>\n";
    in_lists += std::string(20, ' ') + "x\n";
    for (int i = 9; i >= 0; --i) in_lists += std::string(2 * i + 2, ' ') + "</td></tr></table>\n";
    std::string in_quotes;
    for (int i = 1; i <= 10; ++i) in_quotes += std::string(i, '>') + " <table><tr><td>\n\n";
    in_quotes += "x\n";
    const std::string readme_table =
        "<table>\n<tr>\n<td>\n\n**Markdown** in a cell\n\n</td>\n<td>\n\n- a list\n\n</td>\n"
        "</tr>\n</table>\n";
    struct Case {
        const char* name;
        std::string text;
        bool fits;
    };
    const Case cases[] = {
        {"16 nested tables", nested(cell_open, "x", cell_close, 16) + "\n", false},
        {"18 nested tables", nested(cell_open, "x", cell_close, 18) + "\n", false},
        {"10 nested tables of two cells",
         nested("<table><tr><td>a</td><td>", "x", cell_close, 10) + "\n", false},
        {"10 nested tables never closed", repeated(cell_open, 10) + "x\n", false},
        {"10 nested tables in upper case", nested("<TABLE><TR><TD>", "x", "</TD></TR></TABLE>", 10),
         false},
        {"nested tables inline in a paragraph", "a " + nested(cell_open, "x", cell_close, 10) + " b\n",
         false},
        {"nested tables in a Markdown table's cell",
         "| a |\n|---|\n| " + nested(cell_open, "x", cell_close, 8) + " |\n", false},
        {"nested tables in a Markdown table whose cell closes tables first",
         "| a |\n|---|\n| </table></table> " + nested(cell_open, "x", cell_close, 6) + " |\n", false},
        {"tables opened in nested list items", in_lists, false},
        {"tables opened in nested quotes", in_quotes, false},
        {"tables in lists in divisions",
         nested("<div><ul><li><table><tr><td>", "x", "</td></tr></table></li></ul></div>", 8) + "\n",
         false},
        {"divisions 40 deep", nested("<div>", "x", "</div>", 40) + "\n", false},
        {"lists 40 deep", nested("<ul><li>", "x", "</li></ul>", 40) + "\n", false},
        {"quotes 40 deep", nested("<blockquote>", "x", "</blockquote>", 40) + "\n", false},
        {"4 nested tables around 100,000 words", nested(cell_open, repeated("word ", 100000), cell_close, 4),
         false},
        {"an HTML table of 3,000 rows",
         "<table>" + repeated("<tr><td>1</td><td>2</td><td>3</td></tr>", 3000) + "</table>\n", false},
        {"a README's table of Markdown", readme_table, true},
        {"three nested tables", nested(cell_open, "x", cell_close, 3) + "\n", true},
        {"divisions 8 deep", nested("<div>", "x", "</div>", 8) + "\n", true},
        {"many tables side by side", repeated(nested(cell_open, "x", cell_close, 2) + "\n\n", 200), true},
        {"an HTML table of 100 rows",
         "<table>" + repeated("<tr><td>1</td><td>2</td><td>3</td></tr>", 100) + "</table>\n", true},
        {"pictures and line breaks", repeated("<img src=\"a\"> <br> ![i](x)\n\n", 500), true},
    };
    for (const Case& c : cases) {
        const preview_markdown::MarkdownWeight w = preview_markdown::weigh_markdown(
            c.text, static_cast<unsigned>(QTextDocument::MarkdownDialectGitHub));
        EXPECT_EQ(preview_markdown::markdown_fits(w, preview_markdown::kPoolImportBudget), c.fits)
            << c.name << ": " << w.import_units / 1e6 << " M units, table layout "
            << w.table_layout_units / 1e6 << " M units, tables " << w.deepest_table << " deep, HTML "
            << w.deepest_html << " deep";
    }
}

// What fits is exactly what Qt's reader and the styling make of it; what does not is its
// text, with a break wherever one line would cost the layout too much, and nothing lost.
// Qt lays a long document out in steps of up to 200,000 characters, each in one go; the view
// lays it out itself a slice at a time, and ends with the scroll bars over the whole
// document. A new width starts it again; a replaced document is freed.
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

TEST(MarkdownDocument, FitsReadAsMarkdownElseAsTextWithinLayoutBounds) {
    const preview_markdown::MarkdownLook look;
    for (const char* input : {"# Title\n\nSome *text* and `code`.\n",
                              "| a | b |\n|---|---|\n| 1 | 2 |\n\n> quote\n\n- x\n- y\n",
                              "```\ncode\n```\n[l](https://x.org) ~~gone~~\n"}) {
        QTextDocument direct;
        direct.setMarkdown(QString::fromUtf8(input), QTextDocument::MarkdownDialectGitHub);
        preview_markdown::style_markdown_document(direct, look);
        const auto built = preview_markdown::build_markdown_document(input, look);
        EXPECT_EQ(built->toHtml().toStdString(), direct.toHtml().toStdString()) << input;
    }

    const std::string run = std::string(30000, 'x') + " tail\n" + repeated("word ", 20000);
    const auto built = preview_markdown::build_markdown_document(run, look);
    QString joined;
    for (QTextBlock b = built->begin(); b.isValid(); b = b.next()) {
        EXPECT_LE(std::size_t(b.length() - 1), preview_markdown::kLongestPlainLine);
        std::size_t longest = 0, current = 0;
        for (const QChar c : b.text()) {
            current = c.isSpace() ? 0 : current + 1;
            longest = std::max(longest, current);
        }
        EXPECT_LE(longest, preview_markdown::kLongestRun);
        joined += b.text();
    }
    QString expected = QString::fromStdString(run);
    expected.remove(u'\n');
    EXPECT_EQ(joined.toStdString(), expected.toStdString());
}

// 2 MiB without a line feed is shown as text in lines short enough for the layout, each cut
// between characters: never between the halves of a surrogate pair (an emoji would draw as
// two marks of a missing glyph) nor before a combining mark.
TEST(MarkdownDocument, PlainTextIsCutBetweenCharacters) {
    // 9 UTF-16 units a piece, so that the cuts meet every place of it.
    const std::string piece = "ab \xF0\x9F\x98\x80 e\xCC\x81 ";
    const std::string text = repeated(piece, 2 * 1024 * 1024 / piece.size());
    const auto built = preview_markdown::build_markdown_document(text, {});
    ASSERT_GT(built->blockCount(), 1);
    QString joined;
    for (QTextBlock b = built->begin(); b.isValid(); b = b.next()) {
        const QString line = b.text();
        ASSERT_FALSE(line.isEmpty()) << "block " << b.blockNumber();
        EXPECT_LE(std::size_t(line.size()), preview_markdown::kLongestPlainLine)
            << "block " << b.blockNumber();
        EXPECT_FALSE(line.front().isLowSurrogate() || line.back().isHighSurrogate() ||
                     line.front().isMark())
            << "block " << b.blockNumber() << " starts with U+" << std::hex
            << unsigned(line.front().unicode()) << ", ends with U+"
            << unsigned(line.back().unicode());
        joined += line;
    }
    EXPECT_TRUE(joined == QString::fromStdString(text)) << "nothing lost or added";
}

// Pictures lose their names so that the layout never loads them from the disk; renaming
// them one by one as a walk over the block went on freed the fragments it walked (three
// pictures in 30 bytes). Every picture of every shape goes nameless, and styling that
// changes the formats of links and code next to one another keeps the text whole.
TEST(MarkdownDocument, EveryPictureLosesItsNameWhateverSitsBesideIt) {
    const char* const inputs[] = {
        "<img src=\"a\"> ![i](x) ![r](y)\n",
        "![a](x)![b](y)![c](z)\n",
        "<img src=\"a\"><img src=\"b\"><img src=\"a\">\n",
        "[![a](x)](https://x.org) [![b](y)](https://y.org) ![c](x)\n",
        "| ![a](x) | ![b](y) |\n|---|---|\n| <img src=\"c\"> ![d](x) | ![e](x)![f](x) |\n",
        "- ![a](x) ![a](x)\n  - <img src=\"a\"> ![b](b)\n",
        "`a`[b](https://x.org)`c`<code>d</code><a href=\"https://x.org\">e</a>`f`\n",
        "<code style=\"background:#2e2e2e\">a</code><code>b</code><code>c</code>\n",
        "<span style=\"color:#60a5fa\">a</span>[b](https://x.org)[c](https://x.org)\n",
    };
    for (const char* input : inputs) {
        const auto built = preview_markdown::build_markdown_document(input, {});
        int pictures = 0;
        for (QTextBlock b = built->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat f = it.fragment().charFormat();
                if (!f.isImageFormat()) continue;
                pictures += it.fragment().length();
                EXPECT_TRUE(f.toImageFormat().name().isEmpty())
                    << input << ": " << f.toImageFormat().name().toStdString();
            }
        EXPECT_EQ(pictures, built->toPlainText().count(QChar::ObjectReplacementCharacter)) << input;
    }
}

}  // namespace
}  // namespace orvane::app::previews::testing
