// The Markdown previewer over a hand-driven executor: what the body shows while loading,
// after it and after a failure; links that go to the desktop's browser and those that do
// not; no request for a remote image; and the styling of odd documents.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QTest>
#include <QTextDocument>
#include <cerrno>
#include <cstring>

#include "orvane/app/tab_host.hpp"
#include "orvane/preview_markdown/markdown_previewer.hpp"
#include "orvane/preview_markdown/markdown_style.hpp"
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
    EXPECT_GT(view()->resource_requests, 0) << "the image was asked for, and answered with nothing";
    body->hide();
}

}  // namespace
}  // namespace orvane::app::previews::testing
