// The Markdown previewer in the real main window over a real application state on a
// temporary home folder: READMEs the way projects write them, with HTML pictures written
// without '/>', centred logos, badges from the web and screenshots beside the file. F3 on
// the file; what the view shows is read from its document and from a grab of the view.
// Reads, parses and picture decoding run on Qt's pool. Screenshots go to screenshots/ in the
// build folder.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextObjectInterface>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "orvane/app/preview/text_previewers.hpp"
#include "orvane/preview_markdown/markdown_document.hpp"
#include "orvane/preview_markdown/markdown_previewer.hpp"
#include "preview_window.hpp"
#include "support/eventually.hpp"
#include "support/listener.hpp"

namespace orvane::app::previews {
namespace {

using preview_markdown::kPictureAlt;
using preview_markdown::kPictureIndex;
using preview_markdown::kPictureObject;
using preview_markdown::MarkdownDocument;
using preview_markdown::MarkdownView;
using test_support::eventually;
namespace fs = std::filesystem;

const fs::path kFixtures = ORVANE_MARKDOWN_FIXTURES;

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

using app::testing::Listener;

// What the view shows as text: the document's, pictures left out.
std::string shown_text(const QTextDocument& document) {
    QString text = document.toPlainText();
    text.remove(QChar::ObjectReplacementCharacter);
    return text.toStdString();
}

// A picture of the document, as its object says and as the layout sizes it.
struct PictureSeen {
    int position;
    bool drawn;  // decoded: the object names one of the document's pictures
    QString alt;
    QSizeF size;
    Qt::Alignment alignment;  // of its block
};

std::vector<PictureSeen> pictures_of(QTextDocument& document) {
    std::vector<PictureSeen> out;
    const auto* markdown = dynamic_cast<MarkdownDocument*>(&document);
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (f.objectType() != kPictureObject) continue;
            QTextObjectInterface* handler =
                document.documentLayout()->handlerForObject(f.objectType());
            const int position = it.fragment().position();
            out.push_back({position,
                           markdown && f.hasProperty(kPictureIndex) &&
                               markdown->picture(f.intProperty(kPictureIndex)) &&
                               !markdown->picture(f.intProperty(kPictureIndex))->isNull(),
                           f.stringProperty(kPictureAlt),
                           handler ? handler->intrinsicSize(&document, position, f) : QSizeF(),
                           b.blockFormat().alignment()});
        }
    return out;
}

bool near(QColor a, QColor b, int within = 3) {
    return std::abs(a.red() - b.red()) <= within && std::abs(a.green() - b.green()) <= within &&
           std::abs(a.blue() - b.blue()) <= within;
}

// Where `colour` is drawn in long runs: the box around every run of at least `least` pixels
// of it in a row (empty when there is none). A picture's flat ground or the middle row of a
// gradient are found this way, apart from thin lines of a like colour.
QRect runs_of(const QImage& image, QColor colour, int least) {
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        int run = 0;
        for (int x = 0; x <= image.width(); ++x) {
            if (x < image.width() && near(image.pixelColor(x, y), colour)) {
                ++run;
                continue;
            }
            if (run >= least) box |= QRect(x - run, y, run, 1);
            run = 0;
        }
    }
    return box;
}

std::string describe(const QRect& r) {
    std::ostringstream out;
    out << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
    return out.str();
}

// The fixtures' colours, read from the files: the logo's flat blue (right of its white
// disc) and the screenshot's gradient at its middle row.
QColor logo_blue() {
    return QImage(QString::fromStdString((kFixtures / "logo.png").string())).pixelColor(120, 30);
}
QColor shot_middle() {
    return QImage(QString::fromStdString((kFixtures / "shot.png").string())).pixelColor(160, 90);
}

class MarkdownWindow : public testing::PreviewWindowTest {
  protected:
    void SetUp() override {
        PreviewWindowTest::SetUp();
        options_.settle_after_keys = true;
        for (const char* name : {"logo.png", "shot.png"})
            fs::copy_file(kFixtures / name, home_ / name, fs::copy_options::overwrite_existing);
    }

    PreviewParts preview_parts() override {
        PreviewParts parts;
        parts.previewers.push_back(make_markdown_previewer(*win_.root));
        return parts;
    }

    void write(const std::string& name, const std::string& text) {
        std::ofstream(home_ / name, std::ios::binary) << text;
    }

    MarkdownView* view() { return in_pane<MarkdownView>("preview-markdown-view"); }

    // Waits until the view shows a document holding `text`, laid out to its end.
    bool shows(const std::string& text) {
        return eventually([&] {
            settle();
            MarkdownView* v = view();
            return v && v->isVisible() && !v->laying_out() &&
                   shown_text(*v->document()).find(text) != std::string::npos;
        });
    }

    // The view's viewport as painted, scrolled so that document position `position` is in
    // view, and the document's y of the grab's top.
    QImage grab_at(int position, int* top = nullptr) {
        MarkdownView* v = view();
        QTextDocument& doc = *v->document();
        const QRectF block = doc.documentLayout()->blockBoundingRect(doc.findBlock(position));
        v->verticalScrollBar()->setValue(int(block.top()) - 8);
        settle();
        if (top) *top = v->verticalScrollBar()->value();
        return v->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
};

// A README as projects write it: centred logo and title, badges from the web, a paragraph,
// a code block, a list, a table, a screenshot and a last paragraph. Every line that says
// "must show" shows, the logo and the screenshot are drawn where they stand (the logo
// centred), the badges are frames with their alt text, and nothing is fetched.
TEST_F(MarkdownWindow, TheBadgesReadmeShowsEveryLineAndItsPictures) {
    Listener badges;
    ASSERT_NE(badges.port(), 0);
    const std::string fixture = read_file(kFixtures / "badges-readme.md");
    ASSERT_NE(fixture.find("https://example.invalid/"), std::string::npos);
    std::string readme = fixture;
    replace_all(readme, "https://example.invalid/", "https://" + badges.host() + "/");
    write("README.md", readme);

    // The fixture's lines that must show, as the view shows them: an item without its
    // marker, the table's row as its cell.
    std::vector<std::string> must_show;
    std::istringstream lines(fixture);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("must show") == std::string::npos) continue;
        if (line.starts_with("- ")) line = line.substr(2);
        if (line.starts_with("|")) {
            std::istringstream cells(line);
            for (std::string cell; std::getline(cells, cell, '|');)
                if (cell.find("must show") != std::string::npos) line = cell;
            line = QString::fromStdString(line).trimmed().toStdString();
        }
        must_show.push_back(line);
    }
    ASSERT_EQ(must_show.size(), 5u) << fixture;

    open_window();
    preview("README.md");
    ASSERT_TRUE(shows("The last paragraph must show."));
    MarkdownView* v = view();
    QTextDocument& doc = *v->document();
    const std::string text = shown_text(doc);
    for (const std::string& line : must_show)
        EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line << "\nshown:\n" << text;
    for (const char* also : {"Widget", "Install", "make install", "option", "meaning", "-v"})
        EXPECT_NE(text.find(also), std::string::npos) << "missing: " << also << "\nshown:\n" << text;
    bool title_centred = false;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        title_centred = title_centred ||
                        (b.text() == "Widget" && (b.blockFormat().alignment() & Qt::AlignHCenter));
    EXPECT_TRUE(title_centred) << "the h1 align=center";

    const std::vector<PictureSeen> pictures = pictures_of(doc);
    ASSERT_EQ(pictures.size(), 4u) << text;
    EXPECT_TRUE(pictures[0].drawn) << "logo.png";
    EXPECT_EQ(pictures[0].size, QSizeF(160, 60)) << "logo.png at the width the README asks";
    EXPECT_TRUE(pictures[0].alignment & Qt::AlignHCenter) << "the logo's paragraph is centred";
    EXPECT_FALSE(pictures[1].drawn) << "the ci badge is remote";
    EXPECT_EQ(pictures[1].alt.toStdString(), "ci");
    EXPECT_FALSE(pictures[2].drawn) << "the licence badge is remote";
    EXPECT_EQ(pictures[2].alt.toStdString(), "licence-MIT-blue.svg") << "named by its file";
    for (int i : {1, 2})
        EXPECT_GE(pictures[i].size.height(), 16) << "badge " << i << " shows as a frame";
    EXPECT_TRUE(pictures[3].drawn) << "shot.png";
    const int room = v->viewport()->width();
    const double available = doc.textWidth() - 2 * doc.documentMargin();
    EXPECT_NEAR(pictures[3].size.width(), std::min(320.0, available), 1)
        << "the screenshot at its own size, or fitted to a pane " << available << " wide";

    // Drawn: the logo's blue in a box of the logo's size, centred in the view; the
    // screenshot's middle row across its width.
    const QImage top = grab_at(pictures[0].position);
    const QRect logo = runs_of(top, logo_blue(), 100);
    ASSERT_FALSE(logo.isEmpty()) << "no logo blue in the view";
    EXPECT_NEAR(logo.width(), 160, 2) << describe(logo);
    EXPECT_NEAR(logo.height(), 60, 2) << describe(logo);
    EXPECT_NEAR(logo.center().x(), room / 2.0, 3) << describe(logo) << " in a view " << room
                                                  << " wide";
    screenshot("preview-markdown-badges-readme.png");

    const QImage bottom = grab_at(pictures[3].position);
    const QRect shot = runs_of(bottom, shot_middle(), int(0.9 * pictures[3].size.width()));
    ASSERT_FALSE(shot.isEmpty()) << "no screenshot in the view";
    EXPECT_NEAR(shot.width(), pictures[3].size.width(), 2) << describe(shot);
    screenshot("preview-markdown-badges-readme-end.png");

    EXPECT_FALSE(badges.connected_within(300)) << "a badge was requested";
    EXPECT_EQ(v->resource_requests(), 0) << "the document asks Qt for nothing";
}

// A picture written as READMEs write it never hides what follows it: a badge on a line of
// its own (beside the file, missing, or on the web), a centred logo in a paragraph on one
// line or over lines of their own, a picture inside a sentence. A centred logo is drawn in
// the middle of the view.
TEST_F(MarkdownWindow, TheTextAfterAPictureShows) {
    Listener web;
    ASSERT_NE(web.port(), 0);
    const std::string remote = "https://" + web.host() + "/badge.svg";
    const QString object(QChar::ObjectReplacementCharacter);
    struct Case {
        std::string name;
        std::string markdown;
        std::vector<std::string> after;  // shown, in this order
        QString block;                   // a block whose text this is, if not empty
        bool centred = false;            // the logo is drawn in the middle
        bool drawn = true;               // the picture is drawn (not a frame)
    };
    const std::vector<Case> cases = {
        {"badge-alone.md", "<img src=\"logo.png\">\n\nParagraph after the badge.\n\n- an item after\n",
         {"Paragraph after the badge.", "an item after"}, {}, false, true},
        {"badge-missing.md", "<img src=\"x.png\">\n\nParagraph after.\n", {"Paragraph after."},
         {}, false, false},
        {"badge-remote.md",
         "<a href=\"" + remote + "\"><img src=\"" + remote + "\" alt=\"build\"></a>\n\n"
         "Paragraph after the remote badge.\n",
         {"Paragraph after the remote badge."}, {}, false, false},
        {"logo-one-line.md",
         "<p align=\"center\"><img src=\"logo.png\" alt=\"logo\" width=\"160\"></p>\n\n"
         "Text after the logo.\n\n## A heading after\n",
         {"Text after the logo.", "A heading after"}, {}, true, true},
        {"logo-own-lines.md",
         "<p align=\"center\">\n  <img src=\"logo.png\" alt=\"logo\" width=\"160\">\n</p>\n\n"
         "Text after the logo.\n\n| a | b |\n|---|---|\n| a cell after | b |\n",
         {"Text after the logo.", "a cell after"}, {}, true, true},
        {"html-in-sentence.md",
         "Before <img src=\"logo.png\" alt=\"logo\" width=\"20\"> after, in the same sentence.\n\n"
         "The next paragraph.\n",
         {"after, in the same sentence.", "The next paragraph."},
         "Before " + object + " after, in the same sentence.", false, true},
        {"markdown-in-sentence.md",
         "A ![logo](logo.png) inside a sentence, and the text after it.\n\nThe next one.\n",
         {"inside a sentence, and the text after it.", "The next one."},
         "A " + object + " inside a sentence, and the text after it.", false, true},
    };
    for (const Case& c : cases)
        write(c.name, c.markdown);

    open_window();
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + ":\n" + c.markdown);
        if (first)
            preview(c.name);
        else
            put_cursor_on(c.name);
        first = false;
        ASSERT_TRUE(shows(c.after.back())) << (view() ? shown_text(*view()->document()) : "");
        QTextDocument& doc = *view()->document();
        const std::string text = shown_text(doc);
        std::size_t from = 0;
        for (const std::string& after : c.after) {
            const std::size_t at = text.find(after, from);
            EXPECT_NE(at, std::string::npos) << "missing: " << after << "\nshown:\n" << text;
            if (at != std::string::npos) from = at + after.size();
        }
        if (!c.block.isEmpty()) {
            bool found = false;
            for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
                found = found || b.text() == c.block;
            EXPECT_TRUE(found) << "no block reads: " << c.block.toStdString() << "\nshown:\n"
                               << doc.toPlainText().toStdString();
        }
        const std::vector<PictureSeen> pictures = pictures_of(doc);
        ASSERT_EQ(pictures.size(), 1u) << text;
        EXPECT_EQ(pictures[0].drawn, c.drawn);
        if (!c.centred) continue;
        EXPECT_TRUE(pictures[0].alignment & Qt::AlignHCenter);
        const QRect logo = runs_of(grab_at(pictures[0].position), logo_blue(), 100);
        ASSERT_FALSE(logo.isEmpty()) << "no logo blue in the view";
        EXPECT_NEAR(logo.width(), 160, 2) << describe(logo);
        EXPECT_NEAR(logo.center().x(), view()->viewport()->width() / 2.0, 3) << describe(logo);
        screenshot(("preview-markdown-" + c.name.substr(0, c.name.size() - 3) + ".png").c_str());
    }
    EXPECT_FALSE(web.connected_within(300)) << "a badge was requested";
}

}  // namespace
}  // namespace orvane::app::previews
