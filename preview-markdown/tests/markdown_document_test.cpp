// The document our builder makes of a Markdown text: what a README's HTML shows, which
// tags are kept, dropped or hidden, tables with their spans and their bounds, blocks cut
// by their layout's cost, what a copy of it gives back, and the plain text a text past its
// budget shows.

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <iostream>
#include <string>

#include "markdown_builder.hpp"
#include "orvane/preview_markdown/markdown_document.hpp"
#include "orvane/preview_markdown/markdown_style.hpp"
#include "picture_object.hpp"
#include "text_cost.hpp"

namespace orvane::preview_markdown {
namespace {

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

std::string fixture(const char* name) {
    QFile file(QStringLiteral(ORVANE_MARKDOWN_FIXTURES "/") + QString::fromUtf8(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

std::unique_ptr<MarkdownDocument> build(std::string_view text, double budget = kPoolBudget) {
    MarkdownOptions options;
    options.budget = budget;
    return build_markdown_document(text, options);
}

// The text as a reader sees it: pictures and places to break left out, white space as one
// space.
QString shown(const QTextDocument& document) {
    QString text = document.toPlainText();
    text.remove(QChar::ObjectReplacementCharacter);
    text.remove(QChar(0x200B));
    return text.simplified();
}

struct PictureSeen {
    bool drawn;  // a decoded picture, else a frame
    QString alt;
};

std::vector<PictureSeen> pictures_of(const QTextDocument& document) {
    std::vector<PictureSeen> out;
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            EXPECT_FALSE(f.isImageFormat()) << "no picture is Qt's own image";
            if (f.objectType() != kPictureObject) continue;
            for (int i = 0; i < it.fragment().length(); ++i)
                out.push_back({f.hasProperty(kPictureIndex), f.stringProperty(kPictureAlt)});
        }
    return out;
}

std::vector<QTextTable*> tables_of(QTextDocument& document) {
    std::vector<QTextTable*> out;
    std::vector<QTextFrame*> frames{document.rootFrame()};
    while (!frames.empty()) {
        QTextFrame* frame = frames.back();
        frames.pop_back();
        for (QTextFrame* child : frame->childFrames()) {
            if (auto* table = qobject_cast<QTextTable*>(child)) out.push_back(table);
            frames.push_back(child);
        }
    }
    return out;
}

// A void <img> written without "/>", as READMEs write badges and logos, closes nothing:
// the text after it shows, whether the picture stands in a block of HTML of its own, in a
// centred paragraph on one line or over several, or in the middle of a sentence.
TEST(MarkdownDocument, TheTextAfterAnHtmlPictureShows) {
    struct Case {
        const char* name;
        const char* text;
        const char* shows;
        std::size_t pictures;
    };
    const Case cases[] = {
        {"a picture on a line of its own", "<img src=\"x.png\">\n\nParagraph after.\n",
         "Paragraph after.", 1},
        {"a badge in a link", "<a href=\"https://x.org\"><img src=\"https://x.org/b.svg\" alt=\"ci\"></a>\n\nAfter.\n",
         "After.", 1},
        {"a centred logo on one line", "<p align=\"center\"><img src=\"logo.png\" width=\"160\"></p>\n\n# Title\n\nText.\n",
         "Title Text.", 1},
        {"a centred logo over lines", "<p align=\"center\">\n  <img src=\"logo.png\" alt=\"logo\">\n</p>\n\nText after.\n",
         "Text after.", 1},
        {"a picture inside a sentence", "Some <img src=y.png> here\n\n- one\n- two\n",
         "Some here one two", 1},
        {"pictures side by side", "<img src=\"a\"><img src=\"b\"> ![c](x) ![d](y)\n\nEnd.\n", "End.", 4},
        {"a picture in an unclosed tag's paragraph", "<div><img src=a>\n\ntext\n", "text", 1},
    };
    for (const Case& c : cases) {
        const auto document = build(c.text);
        EXPECT_TRUE(document->markdown()) << c.name;
        EXPECT_TRUE(shown(*document).contains(QString::fromUtf8(c.shows)))
            << c.name << ": shows \"" << shown(*document).toStdString() << "\"";
        EXPECT_EQ(pictures_of(*document).size(), c.pictures) << c.name;
    }
}

// Every line of the README that says "must show" shows, and its pictures are in place.
TEST(MarkdownDocument, AReadmeShowsWhole) {
    const std::string readme = fixture("badges-readme.md");
    ASSERT_FALSE(readme.empty());
    const auto document = build(readme);
    const QString text = shown(*document);
    for (const QString& line : QString::fromStdString(readme).split(u'\n')) {
        if (!line.contains(QStringLiteral("must show"))) continue;
        QString words;
        for (const QString& part : line.split(u'|'))
            if (part.contains(QStringLiteral("must show"))) words = part;
        words.remove(QRegularExpression(QStringLiteral("^[-\\s]+")));
        EXPECT_TRUE(text.contains(words.simplified())) << words.toStdString();
    }
    EXPECT_TRUE(text.contains(QStringLiteral("Widget"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("make install")));
    // logo, two badges, the screenshot: none found without a folder, each a frame.
    const std::vector<PictureSeen> pictures = pictures_of(*document);
    ASSERT_EQ(pictures.size(), 4u);
    EXPECT_EQ(pictures[0].alt, QStringLiteral("logo"));
    EXPECT_EQ(pictures[1].alt, QStringLiteral("ci"));
    EXPECT_EQ(pictures[2].alt, QStringLiteral("licence-MIT-blue.svg")) << "named by its file";
    EXPECT_EQ(pictures[3].alt, QStringLiteral("screenshot"));
    ASSERT_EQ(tables_of(*document).size(), 1u);
}

// The tags a README uses keep their meaning; others are dropped with their text kept;
// script, style, comments and declarations show nothing; a closing tag closes only an
// element of its name that is open.
TEST(MarkdownDocument, HtmlShowsWhatReadersSee) {
    struct Case {
        const char* text;
        const char* shows;
    };
    const Case cases[] = {
        {"<div>\n<script>alert(1)</script>\nvisible\n</div>\n", "visible"},
        {"<style>p { color: red }</style>\n\nafter\n", "after"},
        {"a <script>hidden()</script> b\n", "a b"},
        {"<!-- a comment -->\n\ntext\n", "text"},
        {"<!DOCTYPE html>\n<?php echo 1; ?>\n\ntext\n", "text"},
        {"<custom-tag>kept</custom-tag> and <blink>this</blink>\n", "kept and this"},
        {"<ul>\n<li>one</li>\n</div>\n<li>two</li>\n</ul>\n\nafter\n", "one two after"},
        {"</div></table></ul>\n\nStill here.\n", "Still here."},
        {"<details>\n<summary>More</summary>\n\nHidden *content*\n\n</details>\n", "More Hidden content"},
        {"<picture><source srcset=\"a.webp\"><img src=\"a.png\" alt=\"p\"></picture> text\n", "text"},
        {"<p>a &amp; b &copy; &#x41;&#66;</p>\n", "a & b \u00a9 AB"},
        {"<h1 align=\"center\">Title</h1>\n<h3>Sub</h3>\n", "Title Sub"},
        {"x<br>y<br/>z\n", "x\u2028y\u2028z"},
        {"<pre>\nline one\n  line two\n</pre>\n", "line one line two"},
        {"<b>bold <i>both</b> italic</i> plain\n", "bold both italic plain"},
        {"<kbd>Ctrl</kbd>+<kbd>C</kbd> <sub>2</sub><sup>3</sup> <s>old</s> <del>gone</del>\n",
         "Ctrl+C 23 old gone"},
        {"<a name=\"anchor\"></a>\n\n## Section\n", "Section"},
        // Comments 0.31 reads where md4c reads text; an escaped one is text.
        {"a <!-- b -- c --> d\n", "a d"},
        {"a <!--> b\n", "a b"},
        {"a \\<!-- b --> c\n", "a <!-- b --> c"},
        {"a <!-- not closed\n\nb -->\n", "a <!-- not closed b -->"},
        // A textarea's text is its own up to its end tag, Markdown or not.
        {"<textarea>\n\n*a*\n\n</textarea>\n\nafter *b*\n", "*a* after b"},
    };
    for (const Case& c : cases) {
        const auto document = build(c.text);
        QString expected = QString::fromUtf8(c.shows);
        QString got = shown(*document);
        got.replace(QChar(0x2028), u' ');
        expected.replace(QChar(0x2028), u' ');
        EXPECT_EQ(got.toStdString(), expected.simplified().toStdString()) << c.text;
    }
}

TEST(MarkdownDocument, HtmlFormatsTakeTheirPlaces) {
    const auto document = build(
        "<p align=\"center\">centred</p>\n\n<div align=\"right\">\n\nright\n\n</div>\n\n"
        "<h2>heading</h2>\n\n<blockquote>quoted</blockquote>\n\n<ol start=\"3\"><li>third</li>"
        "<li>fourth</li></ol>\n\n<a href=\"https://x.org\">link</a> <b>bold</b> <code>code</code>\n");
    const auto block_of = [&document](const char* text) {
        for (QTextBlock b = document->begin(); b.isValid(); b = b.next())
            if (b.text().contains(QString::fromUtf8(text))) return b;
        ADD_FAILURE() << "no block holds " << text;
        return QTextBlock();
    };
    EXPECT_EQ(block_of("centred").blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(block_of("right").blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_EQ(block_of("heading").blockFormat().headingLevel(), 2);
    EXPECT_EQ(quote_level(block_of("quoted")), 1);
    const QTextBlock third = block_of("third");
    ASSERT_NE(third.textList(), nullptr);
    EXPECT_EQ(third.textList()->format().intProperty(kListStart), 3);
    EXPECT_EQ(third.textList(), block_of("fourth").textList());
    const QTextBlock last = block_of("link");
    bool anchor = false, bold = false, code = false;
    for (auto it = last.begin(); !it.atEnd(); ++it) {
        const QTextCharFormat f = it.fragment().charFormat();
        if (it.fragment().text() == QStringLiteral("link"))
            anchor = f.isAnchor() && f.anchorHref() == QStringLiteral("https://x.org");
        if (it.fragment().text() == QStringLiteral("bold")) bold = f.fontWeight() == QFont::Bold;
        if (it.fragment().text() == QStringLiteral("code")) code = f.fontFixedPitch();
    }
    EXPECT_TRUE(anchor);
    EXPECT_TRUE(bold);
    EXPECT_TRUE(code);
}

// Emphasis reads as CommonMark 0.31 reads it, where symbols outside ASCII count as
// punctuation: "*£*bravo" is none, while emphasis around an emoji or a price stays.
TEST(MarkdownDocument, EmphasisBesideSymbolsReadsAsCommonMarkSays) {
    struct Case {
        const char* text;
        const char* shows;
        bool emphasis;
    };
    const Case cases[] = {
        {"*\xC2\xA3*bravo.\n", "*\xC2\xA3*bravo.", false},
        {"**\xE2\x82\xAC**x\n", "**\xE2\x82\xAC**x", false},
        {"**\xF0\x9F\x9A\x80 Fast** start\n", "Fast start", true},
        {"a *\xC2\xA3 5* b\n", "a \xC2\xA3 5 b", true},
        {"*alpha*\n", "alpha", true},
    };
    for (const Case& c : cases) {
        const auto document = build(c.text);
        EXPECT_EQ(shown(*document).toStdString(), c.shows) << c.text;
        bool emphasis = false;
        for (QTextBlock b = document->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat f = it.fragment().charFormat();
                emphasis = emphasis || f.fontItalic() || f.fontWeight() == QFont::Bold;
            }
        EXPECT_EQ(emphasis, c.emphasis) << c.text;
    }
}

// An HTML table takes the rows and columns its cells make: a span reaches no further than
// them (50 rows of one cell spanning 5,000 columns are a table of one column), and rows
// spanned from above push the cells below them along, as a browser places them.
TEST(MarkdownDocument, HtmlTablesSpanWithinTheirOwnRowsAndColumns) {
    const auto wide = build(fixture("html-colspan-50x5000.md"));
    std::vector<QTextTable*> tables = tables_of(*wide);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0]->columns(), 1);
    EXPECT_EQ(tables[0]->rows(), 50);

    const auto spans = build(
        "<table>\n<tr><th>h1</th><th>h2</th><th>h3</th></tr>\n"
        "<tr><td rowspan=\"2\">A</td><td colspan=\"9\">B</td></tr>\n"
        "<tr><td>C</td><td>D</td></tr>\n</table>\n\nafter\n");
    tables = tables_of(*spans);
    ASSERT_EQ(tables.size(), 1u);
    QTextTable* t = tables[0];
    ASSERT_EQ(t->rows(), 3);
    ASSERT_EQ(t->columns(), 3);
    const auto cell_text = [t](int row, int column) {
        const QTextTableCell cell = t->cellAt(row, column);
        QTextCursor c = cell.firstCursorPosition();
        c.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
        return c.selectedText().toStdString();
    };
    EXPECT_EQ(cell_text(1, 0), "A");
    EXPECT_EQ(t->cellAt(1, 0).rowSpan(), 2);
    EXPECT_EQ(cell_text(1, 1), "B");
    EXPECT_EQ(t->cellAt(1, 1).columnSpan(), 2) << "clamped to the columns left";
    EXPECT_EQ(cell_text(2, 1), "C");
    EXPECT_EQ(cell_text(2, 2), "D");
    EXPECT_TRUE(shown(*spans).endsWith(QStringLiteral("after")));
}

// A README's table of Markdown: cells holding paragraphs, lists and pictures, split over
// blocks of HTML.
TEST(MarkdownDocument, HtmlTableCellsHoldMarkdown) {
    const auto document = build(
        "<table>\n<tr>\n<td>\n\n**Markdown** in a cell\n\n</td>\n<td>\n\n- a list\n- of two\n\n"
        "</td>\n</tr>\n</table>\n\nafter\n");
    std::vector<QTextTable*> tables = tables_of(*document);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0]->rows(), 1);
    EXPECT_EQ(tables[0]->columns(), 2);
    EXPECT_EQ(shown(*document).toStdString(), "Markdown in a cell a list of two after");
    int listed = 0;
    for (QTextBlock b = document->begin(); b.isValid(); b = b.next()) listed += b.textList() != nullptr;
    EXPECT_EQ(listed, 2);
}

// A table holds at most kTableCells cells: the rows past them are left out and a line says
// how many; tables nest at most kDeepestTable deep, deeper ones are read as text.
TEST(MarkdownDocument, TablesAreBounded) {
    const auto markdown = build("| a | b |\n|---|---|\n" + repeated("| 1 | 2 |\n", 3000));
    std::vector<QTextTable*> tables = tables_of(*markdown);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(std::size_t(tables[0]->rows() * tables[0]->columns()), kTableCells);
    EXPECT_TRUE(shown(*markdown).contains(QStringLiteral("2,501")) ||
                shown(*markdown).contains(QStringLiteral("2501")))
        << shown(*markdown).right(80).toStdString();

    const auto html = build("<table>" + repeated("<tr><td>1</td><td>2</td><td>3</td></tr>", 3000) + "</table>\n");
    tables = tables_of(*html);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_LE(std::size_t(tables[0]->rows() * tables[0]->columns()), kTableCells);
    EXPECT_EQ(tables[0]->columns(), 3);

    std::string nest = repeated("<table><tr><td>", 16) + "deep" + repeated("</td></tr></table>", 16) + "\n\nafter\n";
    const auto nested = build(nest);
    EXPECT_EQ(tables_of(*nested).size(), kDeepestTable);
    std::size_t depth = 0;
    for (QTextFrame* frame = nested->rootFrame(); !frame->childFrames().isEmpty();
         frame = frame->childFrames().front())
        ++depth;
    EXPECT_EQ(depth, kDeepestTable) << "each within the one before";
    EXPECT_EQ(shown(*nested).toStdString(), "deep after");

    const auto many = build(fixture("100-tables-22x22.md"));
    EXPECT_TRUE(many->markdown());
    EXPECT_EQ(tables_of(*many).size(), 100u);
}

double block_cost_of_text(const QString& text) {
    double cost = 0;
    for (qsizetype i = 0; i < text.size();) {
        qsizetype length = 0;
        const char32_t c = code_point_at(text, i, &length);
        cost += c == QChar::ObjectReplacementCharacter ? kObjectCost : character_cost(c);
        i += length;
    }
    return cost;
}

double block_cost(const QTextBlock& block) { return block_cost_of_text(block.text()); }

int objects_of(const QTextDocument& document, int type) {
    int count = 0;
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().objectType() == type) count += it.fragment().length();
    return count;
}

QString without_white_space(QString text) {
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    text.remove(QChar(0x200B));
    return text;
}

// No block costs its layout much more than a frame, whatever its characters, and a run
// without a place to break gets places every kLongestRun.
TEST(MarkdownDocument, BlocksAreCutByWhatTheyCostToLayOut) {
    const std::string cjk = repeated("\xE6\xBC\xA2\xE5\xAD\x97", 40000) + "\n";
    const std::string words = repeated("word ", 60000) + "\n";
    for (const std::string* text : {&cjk, &words}) {
        const auto document = build(*text);
        EXPECT_TRUE(document->markdown());
        EXPECT_GT(document->blockCount(), 1);
        for (QTextBlock b = document->begin(); b.isValid(); b = b.next()) {
            EXPECT_LE(block_cost(b), 1.3 * kBlockLayoutBudget) << "block " << b.blockNumber();
            if (!b.text().isEmpty()) {
                EXPECT_FALSE(b.text().front().isLowSurrogate()) << b.blockNumber();
            }
        }
        EXPECT_EQ(without_white_space(shown_text(*document)).toStdString(),
                  without_white_space(QString::fromStdString(*text)).toStdString())
            << "nothing lost or added";
    }
    const auto run = build(std::string(100000, 'x') + "\n");
    for (QTextBlock b = run->begin(); b.isValid(); b = b.next()) {
        std::size_t longest = 0, current = 0;
        for (const QChar c : b.text()) {
            current = is_break_space(c.unicode()) ? 0 : current + 1;
            longest = std::max(longest, current);
        }
        EXPECT_LE(longest, kLongestRun);
    }
}

// Each emoji is an object drawn from one picture of its kind, which costs the layout what
// any object costs instead of a tenth of a millisecond for each as text: 4,000 emoji with
// skin tones are one kind, and the text a copy gives back.
TEST(MarkdownDocument, EmojiAreDrawnFromOnePictureOfEachKind) {
    const std::string text = fixture("skin-tone-emoji-36k.md");
    ASSERT_FALSE(text.empty());
    const auto document = build(text);
    EXPECT_TRUE(document->markdown());
    EXPECT_EQ(objects_of(*document, kEmojiObject), 4000);
    EXPECT_EQ(document->emoji_count(), 1);
    ASSERT_NE(document->emoji_picture(0), nullptr);
    EXPECT_FALSE(document->emoji_picture(0)->isNull());
    EXPECT_EQ(without_white_space(shown_text(*document)).toStdString(),
              without_white_space(QString::fromStdString(text)).toStdString());

    struct Case {
        const char* text;
        int objects;
        int kinds;
    };
    const Case cases[] = {
        // Joined by a zero-width joiner.
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x92\xBB and \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x92\xBB", 2, 1},
        // Two flags.
        {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 2, 2},
        // A heart asked for as a picture; the plain heart and the arrow stay text.
        {"\xE2\x9D\xA4\xEF\xB8\x8F and \xE2\x9D\xA4 and \xE2\x86\x92", 1, 1},
        {"#\xEF\xB8\x8F\xE2\x83\xA3 keycap", 1, 1},
        {"# \xF0\x9F\x9A\x80 Heading\n\n[\xF0\x9F\x94\x97 link](https://x.org)", 2, 2},
    };
    for (const Case& c : cases) {
        const auto d = build(c.text);
        EXPECT_EQ(objects_of(*d, kEmojiObject), c.objects) << c.text;
        EXPECT_EQ(d->emoji_count(), c.kinds) << c.text;
    }
    // Kinds past kEmojiKinds are frames; the text stays whole.
    std::string many;
    for (int i = 0; i < kEmojiKinds + 100; ++i) {
        const char32_t c = 0x1F300 + i;
        many += QString::fromUcs4(&c, 1).toStdString() + " ";
    }
    const auto lots = build(many);
    EXPECT_EQ(lots->emoji_count(), kEmojiKinds);
    EXPECT_EQ(objects_of(*lots, kEmojiObject), kEmojiKinds + 100);
    EXPECT_EQ(without_white_space(shown_text(*lots)).toStdString(),
              without_white_space(QString::fromStdString(many)).toStdString());
}

// A text past its budget is shown as the text it is, every line within a frame's layout,
// cut between characters, nothing lost.
TEST(MarkdownDocument, PastItsBudgetTheTextShowsAsItIs) {
    // 9 UTF-16 units a piece, so that the cuts meet every place of it.
    const std::string piece = "ab \xF0\x9F\x98\x80 e\xCC\x81 ";
    const std::string text = "# Not *a* heading\n" + repeated(piece, 300000 / piece.size());
    const auto document = build(text, 1e5);
    EXPECT_FALSE(document->markdown());
    for (QTextBlock b = document->begin(); b.isValid(); b = b.next()) {
        const QString line = b.text();
        EXPECT_LE(block_cost(b), 1.01 * kBlockLayoutBudget);
        if (!line.isEmpty()) {
            EXPECT_FALSE(line.front().isLowSurrogate() || line.back().isHighSurrogate() ||
                         line.front().isMark())
                << "block " << b.blockNumber();
        }
    }
    const QString shown = shown_text(*document);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("# Not *a* heading\n")));
    EXPECT_GT(objects_of(*document, kEmojiObject), 1000);
    EXPECT_EQ(without_white_space(shown).toStdString(),
              without_white_space(QString::fromStdString(text)).toStdString());
}

// The builder's own count of what it made stays within the pool's budget for every shape
// the previews met: each is built as Markdown, none falls back.
TEST(MarkdownDocument, HostileShapesFitThePoolsBudget) {
    struct Case {
        const char* name;
        std::string text;
    };
    const std::string section =
        "## Release 1.2\n\nSome *emphasis*, **strong** text, a [link](https://x.org) and "
        "`code`.\n\n- one\n- two with `code`\n\n> a quote\n\n```\nmake test\n```\n\n"
        "| a | b |\n|---|---|\n| 1 | 2 |\n\n";
    const Case cases[] = {
        {"nested emphasis", repeated("*_", 16000) + "x" + repeated("_*", 16000)},
        {"emphasis between letters", repeated("a*", 20000)},
        {"links in one paragraph", repeated("[a](b) ", 20000)},
        {"entities in one paragraph", repeated("&amp;", 50000)},
        {"one list of many items", repeated("- item\n\n", 20000)},
        {"many tables", repeated("| a | b |\n|---|---|\n| 1 | 2 |\n\n", 3000)},
        {"div blocks", repeated("<div>x</div>\n\n", 40000)},
        {"entity paragraphs", repeated(repeated("&lt;", 60) + "\n\n", 4000)},
        {"HTML tables as blocks", repeated("<table><tr><td>x</td><td>y</td></tr></table>\n\n", 5000)},
        {"colspan 10,000", "<table>" + repeated("<tr><td colspan=\"10000\">x</td></tr>", 200) + "</table>\n"},
        {"ordinary sections", repeated(section, 3000)},
        {"nested lists", repeated("<ul><li>", 300) + "x"},
        {"nested quotes", repeated(">", 2000) + " x\n"},
        {"open formatting", repeated("<b><i><code>", 2000) + "x"},
        {"Markdown lists 50,000 deep", repeated("- ", 50000) + "x\n"},
        {"Markdown quotes 200,000 deep", repeated(">", 200000) + " x\n\n" + repeated("> ", 1000) + "y\n"},
        {"end tags that close nothing", "<div>" + repeated("<b>", 300) + repeated("</i>", 200000)},
        {"cells of deep tables", repeated("<table><tr><td>", 300) + repeated("<td>x", 20000)},
    };
    for (const Case& c : cases) {
        MarkdownDocument document;
        QElapsedTimer timer;
        timer.start();
        const BuildOutcome outcome = build_markdown(document, c.text, MarkdownLook{}, {}, kPoolBudget);
        EXPECT_TRUE(outcome.built) << c.name << ": " << outcome.cost / 1e6 << " M units";
        if (qEnvironmentVariableIsSet("ORVANE_MARKDOWN_COSTS"))
            std::cout << c.name << ": " << timer.elapsed() << " ms, " << outcome.cost / 1e6 << " M units\n";
    }
}

// Every shape that held the window's thread or the pool for seconds, at the preview's cap:
// the document is bounded by construction, whether it is read as Markdown within the
// pool's budget or shown as the text it is. No block costs its layout more than a frame or
// two, no table holds more cells than kTableCells nor nests deeper than kDeepestTable, and
// no more kinds of emoji are drawn than kEmojiKinds; the times themselves are the bench's.
TEST(MarkdownDocument, EveryShapeAtTheCapIsBoundedByConstruction) {
    constexpr std::size_t kCap = 2 * 1024 * 1024;
    const auto fill = [](std::string_view piece) { return repeated(piece, kCap / piece.size()); };
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"badges-readme.md", fixture("badges-readme.md")},
        {"100-tables-22x22.md", fixture("100-tables-22x22.md")},
        {"html-colspan-50x5000.md", fixture("html-colspan-50x5000.md")},
        {"skin-tone-emoji-36k.md", fixture("skin-tone-emoji-36k.md")},
        {"div blocks, 40,000", repeated("<div>x</div>\n\n", 40000)},
        {"div blocks, 2 MiB", fill("<div>x</div>\n\n")},
        {"entity paragraphs, 2 MiB", fill(repeated("&lt;", 60) + "\n\n")},
        {"HTML tables as blocks, 5,000", repeated("<table><tr><td>x</td><td>y</td></tr></table>\n\n", 5000)},
        {"colspan 10,000 in 200 rows", "<table>" + repeated("<tr><td colspan=\"10000\">x</td></tr>", 200) + "</table>\n"},
        {"emoji joined, 36 KB", repeated("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x92\xBB ", 6000) + "\n"},
        {"emoji, 2 MiB", fill("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD ")},
        {"links in one paragraph, 2 MiB", fill("[a](b) ")},
        {"one list, 2 MiB", fill("- item\n")},
        {"a run without spaces, 2 MiB", std::string(kCap, 'x')},
        {"tables of 100 rows, 2 MiB", fill("| a | b | c |\n|---|---|---|\n" + repeated("| 1 | 2 | 3 |\n", 100) + "\n")},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.text.empty()) << c.name;
        const auto document = build(c.text);
        double worst = 0;
        for (QTextBlock b = document->begin(); b.isValid(); b = b.next())
            worst = std::max(worst, block_cost(b));
        EXPECT_LE(worst, 1.3 * kBlockLayoutBudget) << c.name;
        std::size_t depth = 0;
        std::vector<std::pair<QTextFrame*, std::size_t>> frames{{document->rootFrame(), 0}};
        while (!frames.empty()) {
            auto [frame, level] = frames.back();
            frames.pop_back();
            if (auto* table = qobject_cast<QTextTable*>(frame)) {
                EXPECT_LE(std::size_t(table->rows() * table->columns()), kTableCells) << c.name;
                depth = std::max(depth, level);
            }
            for (QTextFrame* child : frame->childFrames()) frames.push_back({child, level + 1});
        }
        EXPECT_LE(depth, kDeepestTable) << c.name;
        EXPECT_LE(document->emoji_count(), kEmojiKinds) << c.name;
    }
}

// The layout numbers each list from 1: a list that starts elsewhere, and the parts of a
// long list after its first 128 items, are numbered by the painting, in the place a marker
// has, left of the item's text.
TEST(MarkdownDocument, ListsAreNumberedFromTheirStart) {
    std::string long_list;
    for (int i = 1; i <= 140; ++i) long_list += std::to_string(i) + ". item\n";
    const auto inked_left_of_text = [](const std::string& text, int block_number) {
        auto document = build(text);
        document->prepare_for_view();
        document->setTextWidth(300);
        QAbstractTextDocumentLayout* layout = document->documentLayout();
        layout->blockBoundingRect(document->lastBlock());
        const QTextBlock block = document->findBlockByNumber(block_number);
        EXPECT_NE(block.textList(), nullptr) << text.substr(0, 20);
        const QRectF rect = layout->blockBoundingRect(block);
        const qreal text_left = rect.left() + block.layout()->lineAt(0).x();
        QImage image(300, int(rect.bottom()) + 2, QImage::Format_ARGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        paint_markdown_decorations(painter, *document, MarkdownLook{}, QRectF(image.rect()));
        painter.end();
        int inked = 0;
        for (int y = int(rect.top()); y < int(rect.bottom()); ++y)
            for (int x = 0; x < int(text_left) - 1; ++x) inked += qGray(image.pixel(x, y)) > 60;
        return inked;
    };
    EXPECT_GT(inked_left_of_text("Intro\n\n7. seven\n8. eight\n", 1), 10);
    EXPECT_GT(inked_left_of_text(long_list, 135), 10) << "item 136, in the list's second part";
    EXPECT_EQ(inked_left_of_text("1. one\n2. two\n", 0), 0) << "the layout's own numbers";
}

// The painting finds the first block it paints among those laid out, without laying out
// more: the empty blocks hidden before tables are never laid out, and taking one of them
// for a block past the point sent the search back to the top of the document, from where
// painting measured (and laid out) every block down to the screen.
TEST(MarkdownDocument, TheFirstVisibleBlockIsFoundBetweenTables) {
    const auto document = build(repeated("Text\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n", 400));
    document->prepare_for_view();
    document->setTextWidth(400);
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    layout->blockBoundingRect(document->lastBlock());
    int hidden = 0;
    for (QTextBlock b = document->begin(); b.isValid(); b = b.next()) hidden += !b.isVisible();
    ASSERT_GT(hidden, 100);
    for (const qreal y : {100.0, 1000.0, 5000.0, 20000.0}) {
        const QTextBlock found = first_visible_block(*document, *layout, y);
        ASSERT_TRUE(found.isValid());
        const QRectF rect = layout->blockBoundingRect(found);
        EXPECT_LE(rect.top(), y) << y;
        EXPECT_GT(rect.top(), y - 200) << y << ": block " << found.blockNumber();
    }
}

// Painting the decorations and the document stays inside it whatever its shape.
TEST(MarkdownDocument, OddDocumentsPaint) {
    const char* const inputs[] = {
        "",
        "| a |\n|---|\n",
        "| a | b |\n|---|---|\n| 1 |\n| 1 | 2 | 3 |\n",
        "> > > > > deep\n>\n> shallow\n",
        "- item\n\n  ```\n  code in a list\n  ```\n",
        "```\n```\n",
        "3. three\n4. four\n\n0. zero\n",
        "- [ ] open\n- [x] done\n",
        "<table><tr><td><img src=a alt=\"a picture\"></td></tr></table>\n",
        "---\n***\n<hr>\n",
    };
    const MarkdownLook look;
    for (const char* input : inputs) {
        auto document = build(input);
        document->prepare_for_view();
        document->setTextWidth(300);
        document->documentLayout()->blockBoundingRect(document->lastBlock());
        const QSizeF size = document->size();
        QImage image(300, int(size.height()) + 1, QImage::Format_ARGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        paint_markdown_decorations(painter, *document, look, QRectF(QPointF(0, 0), size));
        document->drawContents(&painter);
    }
}

// The format of the first fragment that holds `text`.
QTextCharFormat format_of(const QTextDocument& document, const QString& text) {
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().text().contains(text)) return it.fragment().charFormat();
    ADD_FAILURE() << "no fragment holds " << text.toStdString();
    return {};
}

BuildOutcome build_into(MarkdownDocument& document, const std::string& text) {
    return build_markdown(document, text, MarkdownLook{}, {}, kPoolBudget);
}

// An HTML table's rows count toward its cells where it is placed, empty or short as they
// are: a table of many rows and one wide one holds at most kTableCells cells, the rows past
// them are left out and a line says how many, and the build stays within its budget.
TEST(MarkdownDocument, HtmlTableRowsCountTowardItsCells) {
    constexpr std::size_t kCap = 2 * 1024 * 1024;
    const std::string wide_row = "<tr>" + repeated("<td>w</td>", kTableColumns) + "</tr>";
    struct Case {
        const char* name;
        std::string text;
        std::size_t left_out;  // the rows the line names
    };
    const Case cases[] = {
        {"narrow rows, then a wide one",
         "<table>" + repeated("<tr><td>n</td></tr>", 900) + wide_row + "</table>\n\nafter\n",
         901 - kTableCells / kTableColumns},
        {"empty rows, then a wide one",
         "<table>" + repeated("<tr>", 20000) + wide_row + "</table>\n\nafter\n",
         20001 - kTableCells / kTableColumns},
        {"2 MiB of empty rows, then a wide one",
         "<table>" + repeated("<tr>", kCap / 4) + wide_row + "</table>\n\nafter\n",
         kCap / 4 + 1 - kTableCells / kTableColumns},
    };
    for (const Case& c : cases) {
        MarkdownDocument document;
        const BuildOutcome outcome = build_into(document, c.text);
        ASSERT_TRUE(outcome.built) << c.name << ": " << outcome.cost / 1e6 << " M units";
        if (qEnvironmentVariableIsSet("ORVANE_MARKDOWN_COSTS"))
            std::cout << c.name << ": " << outcome.cost / 1e6 << " M units\n";
        const std::vector<QTextTable*> tables = tables_of(document);
        ASSERT_EQ(tables.size(), 1u) << c.name;
        EXPECT_EQ(tables[0]->columns(), int(kTableColumns)) << c.name;
        EXPECT_LE(std::size_t(tables[0]->rows() * tables[0]->columns()), kTableCells) << c.name;
        QString text = shown(document);
        text.remove(u',');
        EXPECT_TRUE(text.contains(QString::number(c.left_out) + u' '))
            << c.name << ": " << text.right(80).toStdString();
        EXPECT_TRUE(text.endsWith(QStringLiteral("after"))) << c.name;
    }
}

// An emphasis md4c made that is none beside a symbol gets its delimiters back around its
// own text, wherever its block is, and its text keeps what it is: an emoji stays an emoji,
// a heading stays bold.
TEST(MarkdownDocument, UndoneEmphasisKeepsItsPlaceAndItsObjects) {
    struct Case {
        const char* text;
        const char* copied;
        int emoji;
    };
    const Case cases[] = {
        {"x\n\n*\xC2\xA3*bravo\n", "x\n*\xC2\xA3*bravo", 0},
        {"- one\n- *\xC2\xA3*bravo\n", "one\n*\xC2\xA3*bravo", 0},
        {"*\xF0\x9F\x98\x80*bravo\n", "*\xF0\x9F\x98\x80*bravo", 1},
        {"x\n\n**\xF0\x9F\x98\x80 \xE2\x82\xAC**y\n", "x\n**\xF0\x9F\x98\x80 \xE2\x82\xAC**y", 1},
        {"# *\xC2\xA3*bravo\n", "*\xC2\xA3*bravo", 0},
    };
    for (const Case& c : cases) {
        const auto document = build(c.text);
        EXPECT_EQ(shown_text(*document).toStdString(), c.copied) << c.text;
        EXPECT_EQ(objects_of(*document, kEmojiObject), c.emoji) << c.text;
        for (QTextBlock b = document->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat f = it.fragment().charFormat();
                EXPECT_FALSE(f.fontItalic()) << c.text;
                if (b.blockFormat().headingLevel() > 0) {
                    EXPECT_EQ(f.fontWeight(), QFont::Bold) << c.text << ": the heading's own";
                }
            }
    }
}

// A cell past a table's rows or columns is read and not built, and the HTML opened in it
// closes with it: what follows the table is neither bold nor a link, nor hidden.
TEST(MarkdownDocument, HtmlInCellsPastATablesBoundsClosesWithThem) {
    const std::string head = repeated("| h ", kTableColumns) + "| <b>bold | <script>x |\n" +
                             repeated("|---", kTableColumns + 2) + "|\n";
    const std::string tall = "| a | b |\n|---|---|\n" + repeated("| 1 | 2 |\n", 600) +
                             "| <a href=\"https://x.org\">link | <i>it |\n" +
                             repeated("| 1 | 2 |\n", 10);
    for (const std::string& table : {head, tall}) {
        const auto document = build(table + "\nafter\n");
        ASSERT_TRUE(shown(*document).endsWith(QStringLiteral("after")))
            << shown(*document).right(60).toStdString();
        const QTextCharFormat f = format_of(*document, QStringLiteral("after"));
        EXPECT_NE(f.fontWeight(), QFont::Bold);
        EXPECT_FALSE(f.isAnchor());
        EXPECT_FALSE(f.fontItalic());
    }
}

// Comments that open and never close, one after the other, cost what the same text without
// them costs: a start does not look again through what an earlier one looked through, and
// what is looked through is counted.
TEST(MarkdownDocument, UnclosedCommentsCostWhatTheirTextCosts) {
    constexpr std::size_t kCap = 2 * 1024 * 1024;
    struct Case {
        const char* name;
        std::string piece;
        // Short lines are kept under the cap: md4c's search for each line's end reads the
        // rest of the text under the sanitizer's string checks.
        std::size_t size;
    };
    const Case cases[] = {
        {"starts only", "<!--", kCap},
        {"starts and dashes", "<!-- - -", kCap},
        {"starts on the lines of a paragraph", "<!--\na ", 128 * 1024},
    };
    for (const Case& c : cases) {
        for (const std::string& end : {std::string(), std::string("-->")}) {
            // Text first: a line that starts with "<!--" starts a block of HTML.
            const std::string text = "a " + repeated(c.piece, c.size / c.piece.size()) + end + "\n";
            // The same text, its comments' starts none.
            QString none = QString::fromStdString(text);
            none.replace(QStringLiteral("<!--"), QStringLiteral("<!=-"));
            MarkdownDocument document, without;
            const BuildOutcome outcome = build_into(document, text);
            const BuildOutcome control = build_into(without, none.toStdString());
            ASSERT_TRUE(control.built) << c.name;
            EXPECT_TRUE(outcome.built) << c.name << end;
            if (qEnvironmentVariableIsSet("ORVANE_MARKDOWN_COSTS"))
                std::cout << c.name << end << ": " << outcome.cost / 1e6 << " M units, "
                          << control.cost / 1e6 << " without comments\n";
            EXPECT_LT(outcome.cost, 1.5 * control.cost)
                << c.name << end << ": " << outcome.cost / 1e6 << " M units, "
                << control.cost / 1e6 << " without comments";
            EXPECT_TRUE(shown_text(document).startsWith(QStringLiteral("a <!--"))) << c.name << end;
        }
    }
}

// A copy gives back the text as it was written: without the places to break the builder
// gives a long run, and a block cut for its cost joins the next without a line between;
// a zero-width space of the text's own stays.
TEST(MarkdownDocument, ACopyLeavesOutWhatTheBuilderAdded) {
    const std::string url = "https://x.org/" + repeated("abcdefgh", 120);
    const std::string words = repeated("word ", 60000);
    const std::string cjk = repeated("\xE6\xBC\xA2\xE5\xAD\x97", 40000);
    struct Case {
        const char* name;
        std::string text;
        std::string copied;
        double budget;
    };
    const Case cases[] = {
        {"a long run in a paragraph", url + "\n", url, kPoolBudget},
        {"a long line of code", "```\n" + url + "\n" + url + "\n```\n", url + "\n" + url,
         kPoolBudget},
        {"a long run in a cell of HTML", "<table><tr><td>" + url + "</td></tr></table>\n", url,
         kPoolBudget},
        {"words cut for their cost", words + "\n", words.substr(0, words.size() - 1), kPoolBudget},
        {"letters cut for their cost", cjk + "\n", cjk, kPoolBudget},
        {"the text past its budget", url + " " + words + "\nnext\n",
         url + " " + words + "\nnext\n", 1e5},
        {"the text's own zero-width spaces", "a\xE2\x80\x8B" "b &#8203;c\n",
         "a\xE2\x80\x8B" "b \xE2\x80\x8B" "c", kPoolBudget},
        {"the text's own zero-width spaces in long runs",
         url + "\xE2\x80\x8B" + url + "\n\n`" + url + "\xE2\x80\x8B" "x`\n",
         url + "\xE2\x80\x8B" + url + "\n" + url + "\xE2\x80\x8B" "x", kPoolBudget},
    };
    for (const Case& c : cases) {
        const auto document = build(c.text, c.budget);
        ASSERT_EQ(document->markdown(), c.budget == kPoolBudget) << c.name;
        // The blocks a table stands between are no text.
        const QString copied = shown_text(*document).trimmed();
        const QString expected = QString::fromStdString(c.copied).trimmed();
        EXPECT_EQ(copied.toStdString(), expected.toStdString()) << c.name;
    }
    // A selection over a cut gives the text on both sides of it, joined.
    const auto cut = build(words + "\n");
    ASSERT_GT(cut->blockCount(), 1);
    const QTextBlock second = cut->firstBlock().next();
    QTextCursor selection(cut.get());
    selection.setPosition(second.position() - 6);
    selection.setPosition(second.position() + 6, QTextCursor::KeepAnchor);
    EXPECT_EQ(shown_text(selection).toStdString(), "word word w");
}

// A textarea's text is shown once: the part of the HTML before its end tag is the text's,
// what follows the end tag is HTML.
TEST(MarkdownDocument, ATextareasTextShowsOnce) {
    struct Case {
        const char* text;
        const char* shows;
    };
    const Case cases[] = {
        {"<textarea>\n\nfoo\n<div>bar</textarea>\n\nafter\n", "foo <div>bar after"},
        {"<textarea>\n\n*a*\n<p>b</textarea> <b>tail</b>\n", "*a* <p>b tail"},
    };
    for (const Case& c : cases) {
        const auto document = build(c.text);
        EXPECT_EQ(shown(*document).toStdString(), c.shows) << c.text;
    }
}

// The cost of a block's layout with its objects: an emoji as any object, a picture as one.
double block_cost_with_objects(const QTextBlock& block) {
    double cost = 0;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const int type = fragment.charFormat().objectType();
        if (type == kPictureObject) {
            cost += kPictureCost * fragment.length();
        } else if (type == kEmojiObject) {
            cost += kObjectCost * fragment.length();
        } else {
            cost += block_cost_of_text(fragment.text());
        }
    }
    return cost;
}

// Pictures cut their block by what they cost, as emoji do: a paragraph of many pictures
// is blocks of a frame's layout each, and every picture is in one of them.
TEST(MarkdownDocument, PicturesCutTheirBlockAsEmojiDo) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t pictures;
    };
    const Case cases[] = {
        {"pictures of Markdown", repeated("![](p.png)", 2000), 2000},
        {"pictures of HTML", repeated("<img src=\"p.png\">", 2000), 2000},
        {"pictures in a cell of HTML",
         "<table><tr><td>" + repeated("<img src=p>", 2000) + "</td></tr></table>", 2000},
    };
    for (const Case& c : cases) {
        const auto document = build(c.text + "\n");
        EXPECT_EQ(pictures_of(*document).size(), c.pictures) << c.name;
        EXPECT_GT(document->blockCount(), 2) << c.name;
        for (QTextBlock b = document->begin(); b.isValid(); b = b.next())
            EXPECT_LE(block_cost_with_objects(b), 1.3 * kBlockLayoutBudget)
                << c.name << ": block " << b.blockNumber();
    }
}

// Inline HTML opened in a list item closes where the item ends, whatever blocks the item
// holds after it: the items after it are not bold, not a link, not hidden.
TEST(MarkdownDocument, HtmlOpenedInAnItemClosesWithTheItem) {
    const char* const cases[] = {
        "- <b>x\n  - y\n- z\n\nafter\n",
        "- <a href=\"https://x.org\">x\n  > quoted\n- z\n\nafter\n",
        "- a <script>x\n  - y\n- z\n\nafter\n",
        "1. <i>x\n   ```\n   code\n   ```\n2. z\n\nafter\n",
    };
    for (const char* text : cases) {
        const auto document = build(text);
        ASSERT_TRUE(shown(*document).endsWith(QStringLiteral("z after")))
            << text << ": " << shown(*document).toStdString();
        for (const QString& word : {QStringLiteral("z"), QStringLiteral("after")}) {
            const QTextCharFormat f = format_of(*document, word);
            EXPECT_NE(f.fontWeight(), QFont::Bold) << text;
            EXPECT_FALSE(f.isAnchor()) << text;
            EXPECT_FALSE(f.fontItalic()) << text;
        }
    }
}

}  // namespace
}  // namespace orvane::preview_markdown
