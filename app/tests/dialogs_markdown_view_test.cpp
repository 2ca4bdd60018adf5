// The dialogs' Markdown view with texts as long as an update's reply may be: what the
// window's thread reads and shows of them is their head, cut between lines or characters,
// with an ellipsis below it.

#include <gtest/gtest.h>

#include <QTextDocument>
#include <string>

#include "orvane/app/dialogs/markdown_view.hpp"

namespace orvane::app::dialogs {
namespace {

// Feeds set_markdown() texts far above kShownBytes, then one of exactly that size, and compares
// what markdown() and the document hold with the input. The helper repeats a whole piece until the
// length is reached, so a text never ends inside a character.
std::string repeated(std::string_view piece, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() < bytes) out += piece;
    return out;
}

TEST(DialogsMarkdownView, ALongTextShowsItsHeadCutBetweenLinesOrCharacters) {
    constexpr std::size_t kReplyCap = 10 * 1024 * 1024;
    const QString ellipsis = QStringLiteral("\u2026");
    // cut_at_line says whether the head must end with a line feed. In the third text the sole line
    // feed follows 1000 bytes, so cutting there would lose nearly the whole head; a cut between
    // characters is expected instead.
    struct Case {
        const char* name;
        std::string text;
        bool cut_at_line;
    };
    const Case cases[] = {
        {"a changelog of 10 MiB",
         repeated("## 1.2.3\n\n- Copies of many small files run side by side.\n- A fix.\n\n",
                  kReplyCap),
         true},
        {"10 MiB without a line feed, in characters of two and four bytes",
         repeated("\xC3\xA9\xF0\x9F\x98\x80 ", kReplyCap), false},
        {"one line under the cap, then 10 MiB", std::string(1000, 'a') + "\n" +
                                                     repeated("\xF0\x9F\x98\x80", kReplyCap),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MarkdownView view;
        view.set_markdown(c.text);
        const QString shown = view.markdown();
        // The tail is two line feeds, the ellipsis and a line feed, four UTF-16 units, which
        // chopped(4) takes off below.
        ASSERT_TRUE(shown.endsWith(QStringLiteral("\n\n") + ellipsis + u'\n'));
        const QString head = shown.chopped(4);
        const std::string bytes = head.toStdString();
        EXPECT_LE(bytes.size(), MarkdownView::kShownBytes);
        EXPECT_GE(bytes.size(), MarkdownView::kShownBytes / 2);
        EXPECT_EQ(bytes, c.text.substr(0, bytes.size())) << "the head as it is, whole characters";
        // A cut inside a UTF-8 sequence would turn up here as a replacement character.
        EXPECT_FALSE(head.contains(QChar::ReplacementCharacter));
        EXPECT_EQ(bytes.back() == '\n', c.cut_at_line);
        EXPECT_TRUE(view.document()->toPlainText().trimmed().endsWith(ellipsis));
        EXPECT_LE(view.document()->characterCount(), qsizetype(MarkdownView::kShownBytes) + 8);
    }
}

TEST(DialogsMarkdownView, ATextWithinTheCapShowsWhole) {
    // The two line feeds bring the text to exactly kShownBytes, which still counts as within the
    // cap.
    const std::string text = std::string(MarkdownView::kShownBytes - 2, 'a') + "\n\n";
    MarkdownView view;
    view.set_markdown(text);
    EXPECT_EQ(view.markdown().toStdString(), text);
    EXPECT_FALSE(view.document()->toPlainText().contains(QStringLiteral("\u2026")));
}

}  // namespace
}  // namespace orvane::app::dialogs
