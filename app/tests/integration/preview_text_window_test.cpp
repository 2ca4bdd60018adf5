// The text and Markdown previewers in the real main window over a real application state
// on a temporary home folder: F3 on source files, editing with Enter, typing, Tab, Ctrl+S
// and Escape, a Markdown file, and a file of an in-memory mount, which stays read-only.
// Reads, parses and saves run on Qt's pool. Screenshots go to screenshots/ in the build
// folder.

#include <gtest/gtest.h>
#include <time.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextFrame>
#include <QTextTable>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "orvane/app/preview/text_previewers.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/preview_markdown/markdown_previewer.hpp"
#include "orvane/preview_text/highlight/style.hpp"
#include "orvane/preview_text_widgets/text_previewer.hpp"
#include "preview_window.hpp"
#include "support/eventually.hpp"

namespace orvane::app::previews {
namespace {

using test_support::eventually;
namespace fs = std::filesystem;
namespace m = i18n::messages;

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

const char* const kSource =
    "#include <cstdio>\r\n"
    "\r\n"
    "int main() {\r\n"
    "    const char* name = \"world\";\r\n"
    "    for (int i = 0; i < 3; ++i) std::printf(\"hello %s\\n\", name);\r\n"
    "    return 0;\r\n"
    "}\r\n";

class TextWindow : public testing::PreviewWindowTest {
  protected:
    void SetUp() override {
        PreviewWindowTest::SetUp();
        options_.settle_after_keys = true;
        std::ofstream(home_ / "hello.cpp", std::ios::binary) << kSource;
        std::ofstream(home_ / "notes.md", std::ios::binary)
            << "# Notes\n\nA list:\n\n- first\n- **second**\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n"
               "See [the site](https://example.org).\n";
    }

    PreviewParts preview_parts() override {
        PreviewParts parts;
        parts.previewers.push_back(make_text_previewer(*win_.root));
        parts.previewers.push_back(make_markdown_previewer(*win_.root, nullptr, opener_));
        return parts;
    }
    void open_window(std::optional<core::panel::PanelState> left = std::nullopt) {
        PreviewWindowTest::open_window(std::move(left));
        text_ = static_cast<preview_text::TextPreviewer*>(
            host_->registry().find("text")->previewer.get());
    }

    preview_text::CodeEditor* editor() {
        return text_->sessions().active(ui_model::PanelId::Right).editor;
    }
    bool shows_text() {
        settle();
        return editor() && editor()->isVisible() && editor()->document()->blockCount() > 1;
    }
    void type(const QString& keys) {
        QTest::keyClicks(QApplication::focusWidget(), keys);
        settle();
    }
    bool tab_marked() {
        settle();
        for (QWidget* w : win_.window->findChildren<QWidget*>())
            if (w->objectName().startsWith(QLatin1String("tab-mod-1-"))) return true;
        return false;
    }

    std::shared_ptr<platform::RecordingOpener> opener_ =
        std::make_shared<platform::RecordingOpener>();
    preview_text::TextPreviewer* text_ = nullptr;
};

TEST_F(TextWindow, F3OnASourceFileShowsItColouredAndItEditsSavesAndCancels) {
    open_window();
    preview("hello.cpp");
    ASSERT_TRUE(eventually([&] { return shows_text(); }));
    EXPECT_EQ(in_pane<QToolButton>("preview-viewer-1")->text(),
              QString::fromStdString(m::preview_viewer_editor()));
    const auto keyword = preview_text::highlight::StyleTable::dark().style_for("keyword");
    ASSERT_TRUE(keyword);
    ASSERT_TRUE(eventually([&] { return editor()->colour_at(5, 4).has_value(); })) << "return";
    EXPECT_EQ(editor()->colour_at(5, 4)->rgba(),
              QColor(int(keyword->rgba >> 24), int((keyword->rgba >> 16) & 0xff),
                     int((keyword->rgba >> 8) & 0xff), int(keyword->rgba & 0xff))
                  .rgba());
    EXPECT_TRUE(in_pane("preview-text-wrap")->isVisible());
    EXPECT_TRUE(in_pane("preview-text-edit")->isVisible());
    screenshot("preview-text-highlighted.png");

    // Enter in the preview starts editing; Enter and Tab then type.
    QTest::mouseClick(editor()->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    settle();
    ASSERT_TRUE(in_pane("preview-container-1")->isAncestorOf(QApplication::focusWidget()) ||
                QApplication::focusWidget() == in_pane("preview-container-1"));
    key(Qt::Key_Return);
    ASSERT_TRUE(text_->sessions().active(ui_model::PanelId::Right).editing);
    ASSERT_EQ(QApplication::focusWidget(), editor());
    EXPECT_TRUE(in_pane("preview-text-save")->isVisible());
    EXPECT_FALSE(in_pane("preview-text-save")->isEnabled());
    type("// hi");
    key(Qt::Key_Tab);
    key(Qt::Key_Return);
    EXPECT_EQ(win_.root->state().active_side(), true) << "Tab stayed in the text";
    ASSERT_TRUE(tab_marked()) << editor()->lines()[0] << " modified "
                              << text_->sessions().active(ui_model::PanelId::Right).modified
                              << " focus "
                              << (QApplication::focusWidget()
                                      ? QApplication::focusWidget()->objectName().toStdString()
                                      : "none");
    EXPECT_TRUE(in_pane("preview-text-save")->isEnabled());
    screenshot("preview-text-editing.png");

    key(Qt::Key_S, Qt::ControlModifier);
    const std::string saved = std::string("// hi\t\r\n") + kSource;
    ASSERT_TRUE(eventually([&] { return read_file(home_ / "hello.cpp") == saved; }))
        << read_file(home_ / "hello.cpp");
    ASSERT_TRUE(eventually([&] { return !tab_marked(); }));
    EXPECT_TRUE(text_->sessions().active(ui_model::PanelId::Right).editing);

    // More typing, then Escape: the saved text comes back and editing ends.
    type("more");
    ASSERT_TRUE(tab_marked());
    key(Qt::Key_Escape);
    EXPECT_FALSE(text_->sessions().active(ui_model::PanelId::Right).editing);
    EXPECT_FALSE(tab_marked());
    EXPECT_EQ(editor()->lines()[0], "// hi\t");
    EXPECT_EQ(editor()->lines()[1], "#include <cstdio>");
    EXPECT_EQ(read_file(home_ / "hello.cpp"), saved);
    EXPECT_TRUE(in_pane("preview-text-edit")->isVisible());
}

TEST_F(TextWindow, AMarkdownFileRenders) {
    open_window();
    preview("notes.md");
    auto browser = [&] { return in_pane<QTextBrowser>("preview-markdown-view"); };
    ASSERT_TRUE(eventually([&] {
        settle();
        return browser() && browser()->isVisible() &&
               browser()->document()->toPlainText().startsWith("Notes");
    }));
    EXPECT_EQ(in_pane<QToolButton>("preview-viewer-1")->text(),
              QString::fromStdString(m::preview_viewer_markdown()));
    EXPECT_FALSE(in_pane("preview-text-wrap") && in_pane("preview-text-wrap")->isVisible());
    screenshot("preview-markdown.png");
}

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Emphasis nested 16,000 deep held the window's thread in Qt's Markdown reader for 16 s:
// the document is built off the window's thread, and its text shows while the window's
// thread does a small part of that work.
TEST_F(TextWindow, DeeplyNestedEmphasisDoesNotHoldTheWindow) {
    std::string deep;
    for (int i = 0; i < 16000; ++i) deep += "*_";
    deep += "x";
    for (int i = 0; i < 16000; ++i) deep += "_*";
    std::ofstream(home_ / "deep.md", std::ios::binary) << deep << "\n";
    open_window();
    const double start = thread_seconds();
    preview("deep.md");
    auto browser = [&] { return in_pane<QTextBrowser>("preview-markdown-view"); };
    ASSERT_TRUE(eventually(
        [&] {
            settle();
            return browser() && browser()->isVisible() &&
                   browser()->document()->toPlainText().contains(u'x');
        },
        std::chrono::seconds(60)));
    auto* document = dynamic_cast<preview_markdown::MarkdownDocument*>(browser()->document());
    ASSERT_NE(document, nullptr);
    EXPECT_TRUE(document->markdown()) << "read as Markdown, within its budget";
    // A guard against the old cost on the window's thread, not a measure of speed.
    EXPECT_LT(thread_seconds() - start, 5.0);
    screenshot("preview-markdown-deep.png");
}

// Three pictures in one line, none of them there: each shows as a frame, none is Qt's own
// image, which Qt would load itself.
TEST_F(TextWindow, PicturesSideBySideShow) {
    std::ofstream(home_ / "pictures.md", std::ios::binary) << "<img src=\"a\"> ![i](x) ![r](y)\n";
    open_window();
    preview("pictures.md");
    auto* view = in_pane<preview_markdown::MarkdownView>("preview-markdown-view");
    ASSERT_TRUE(view);
    ASSERT_TRUE(eventually([&] {
        settle();
        return view->isVisible() &&
               view->document()->toPlainText().contains(QChar::ObjectReplacementCharacter);
    }));
    settle();
    view->viewport()->grab();
    int frames = 0;
    for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            EXPECT_FALSE(f.isImageFormat());
            if (f.objectType() == preview_markdown::kPictureObject) {
                frames += it.fragment().length();
                EXPECT_FALSE(f.hasProperty(preview_markdown::kPictureIndex));
            }
        }
    }
    EXPECT_EQ(frames, 3);
    screenshot("preview-markdown-pictures.png");
}

// Sixteen tables within one another in 530 bytes held the window's thread in the layout for
// seconds: tables nest no deeper than four, those within show their text.
TEST_F(TextWindow, DeeplyNestedTablesNestNoDeeperThanFour) {
    std::string tables;
    for (int i = 0; i < 16; ++i) tables += "<table><tr><td>";
    tables += "x";
    for (int i = 0; i < 16; ++i) tables += "</td></tr></table>";
    std::ofstream(home_ / "tables.md", std::ios::binary) << tables << "\n";
    open_window();
    preview("tables.md");
    auto* view = in_pane<preview_markdown::MarkdownView>("preview-markdown-view");
    ASSERT_TRUE(view);
    ASSERT_TRUE(eventually([&] {
        settle();
        return view->isVisible() && view->document()->toPlainText().contains(u'x');
    }));
    int depth = 0;
    for (QTextFrame* frame = view->document()->rootFrame(); !frame->childFrames().isEmpty();
         frame = frame->childFrames().front())
        ++depth;
    EXPECT_EQ(depth, 4);
    screenshot("preview-markdown-nested-tables.png");
}

// A README reads as a rendered page: tables with lines between cells and padded cells,
// code on a ground of its own, quotes with a bar beside them, all in the theme's colours.
TEST_F(TextWindow, AReadmeShowsTablesCodeAndQuotesStyled) {
    std::ofstream(home_ / "README.md", std::ios::binary)
        << "# Readme\n\n> A quoted line.\n\n```\nmake test\n```\n\n"
           "| Name | Size |\n|---|---|\n| a.txt | 12 B |\n";
    open_window();
    preview("README.md");
    auto* view = in_pane<preview_markdown::MarkdownView>("preview-markdown-view");
    ASSERT_TRUE(view);
    ASSERT_TRUE(eventually([&] {
        settle();
        return view->isVisible() && view->document()->toPlainText().startsWith("Readme");
    }));
    QTextDocument& doc = *view->document();

    std::vector<QTextTable*> tables;
    for (QTextFrame* frame : doc.rootFrame()->childFrames())
        if (auto* table = qobject_cast<QTextTable*>(frame)) tables.push_back(table);
    ASSERT_EQ(tables.size(), 1u);
    const QTextTableFormat table = tables[0]->format();
    EXPECT_EQ(table.cellSpacing(), 0) << "the lines of neighbouring cells meet";
    EXPECT_GT(table.border(), 0);
    EXPECT_EQ(table.borderBrush().color().name().toStdString(),
              view->look().border.name().toStdString());
    EXPECT_GE(table.cellPadding(), 2);
    EXPECT_EQ(tables[0]->cellAt(0, 0).firstCursorPosition().block().text().toStdString(), "Name")
        << "the head's first cell starts with its text";

    // What is painted: the code block's ground right of its text, the quote's bar left of it.
    settle();
    const QImage shot = view->viewport()->grab().toImage();
    QAbstractTextDocumentLayout* layout = doc.documentLayout();
    std::optional<QRectF> code, quote;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        if (preview_markdown::is_code_block(b)) code = layout->blockBoundingRect(b);
        if (preview_markdown::quote_level(b) > 0) quote = layout->blockBoundingRect(b);
    }
    ASSERT_TRUE(code && quote);
    const QPoint in_code(int(code->right()) - 4, int(code->center().y()));
    EXPECT_EQ(shot.pixelColor(in_code).name().toStdString(),
              view->look().code_background.name().toStdString())
        << "the code's ground";
    const QPoint on_bar(int(quote->left()) + 3, int(quote->center().y()));
    const QPoint beside_bar(int(quote->left()) + 9, int(quote->center().y()));
    EXPECT_NE(shot.pixelColor(on_bar).name().toStdString(),
              shot.pixelColor(beside_bar).name().toStdString())
        << "the quote's bar";
    screenshot("preview-markdown-readme.png");
}

// 64 KiB of <a> as TOML held a processor of the pool for seconds in the parser's recovery
// from errors, which no step of the budget counted: the parse gives up within its budget and
// the file shows as plain text, its ordinary first line too.
TEST_F(TextWindow, AFileTheParserRecoversFromAtEveryTokenShowsPlain) {
    std::string tags = "name = \"tags\"\n";
    while (tags.size() < 64 * 1024) tags += "<a>";
    std::ofstream(home_ / "tags.toml", std::ios::binary) << tags;
    open_window();
    preview("tags.toml");
    ASSERT_TRUE(eventually([&] { return shows_text() && !editor()->parse_pending(); },
                           std::chrono::seconds(60)));
    ASSERT_EQ(editor()->lines().size(), 2u);
    EXPECT_EQ(editor()->lines()[0], "name = \"tags\"");
    EXPECT_FALSE(editor()->colour_at(0, 0).has_value()) << "name";
    EXPECT_FALSE(editor()->colour_at(0, 8).has_value()) << "the string";
    EXPECT_FALSE(editor()->colour_at(1, 1).has_value()) << "a";
    screenshot("preview-text-plain-after-recovery.png");
}

TEST_F(TextWindow, AFileOfAMountWithoutHostPathsShowsReadOnly) {
    plugin_.fs.add_dir("/d");
    plugin_.fs.add_file("/d/mem.py", "def f():\n    return 1\n");
    open_window(core::preview::testing::panel_at(plugin_.mount(), "/d"));
    preview("mem.py");
    ASSERT_TRUE(eventually([&] { return shows_text(); }));
    EXPECT_EQ(editor()->lines()[0], "def f():");
    EXPECT_FALSE(in_pane("preview-text-edit") && in_pane("preview-text-edit")->isVisible());
    EXPECT_TRUE(text_->active_commands(ui_model::PanelId::Right).empty());
    QTest::mouseClick(editor()->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    key(Qt::Key_Return);
    EXPECT_FALSE(text_->sessions().active(ui_model::PanelId::Right).editing);
    EXPECT_TRUE(editor()->isReadOnly());
}

}  // namespace
}  // namespace orvane::app::previews
