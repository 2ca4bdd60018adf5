#include "orvane/preview_markdown/markdown_document.hpp"

#include <QString>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextImageFormat>
#include <vector>

#include "orvane/preview_markdown/markdown_weight.hpp"

namespace orvane::preview_markdown {

namespace {

constexpr auto kDialect = QTextDocument::MarkdownDialectGitHub;

bool is_space(char32_t c) { return c == ' ' || c == '\t' || c == '\r'; }

// A character never cut: a surrogate pair, with the combining marks after it (up to a few,
// so that a run of marks alone is still cut).
qsizetype character_end(const QString& text, qsizetype i) {
    const auto point_end = [&text](qsizetype at) {
        return at + 1 < text.size() && text[at].isHighSurrogate() && text[at + 1].isLowSurrogate()
                   ? at + 2
                   : at + 1;
    };
    qsizetype end = point_end(i);
    for (int marks = 0; marks < 8 && end < text.size(); ++marks) {
        const qsizetype next = point_end(end);
        const char32_t c = next - end == 2 ? QChar::surrogateToUcs4(text[end], text[end + 1])
                                           : text[end].unicode();
        if (!QChar::isMark(c)) break;
        end = next;
    }
    return end;
}

// The text with a line break wherever a line grows past what the layout handles within a
// frame or a run without white space past what wrapping handles in time, between
// characters.
QString within_layout_bounds(std::string_view text) {
    const QString all = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QString out;
    out.reserve(all.size() + all.size() / qsizetype(kLongestRun) + 1);
    std::size_t line = 0;
    std::size_t run = 0;
    for (qsizetype i = 0; i < all.size();) {
        const QChar c = all[i];
        if (c == u'\n') {
            out += c;
            line = 0;
            run = 0;
            ++i;
            continue;
        }
        const qsizetype end = character_end(all, i);
        const auto length = std::size_t(end - i);
        const bool space = is_space(c.unicode());
        if (line > 0 &&
            (line + length > kLongestPlainLine || (!space && run + length > kLongestRun))) {
            out += u'\n';
            line = 0;
            run = 0;
        }
        out += QStringView(all).sliced(i, end - i);
        line += length;
        run = space ? 0 : run + length;
        i = end;
    }
    return out;
}

// Qt's image layout loads a picture by its name from the disk itself when the document
// answers with nothing: the names go, and every picture draws as the missing one. The
// pictures are found first and renamed after: a format changed while a walk goes over the
// block joins and frees the fragments the walk stands on.
void forget_image_names(QTextDocument& document) {
    struct Picture {
        int position;
        int length;
        QTextImageFormat format;
    };
    std::vector<Picture> pictures;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || !fragment.charFormat().isImageFormat()) continue;
            QTextImageFormat image = fragment.charFormat().toImageFormat();
            if (image.name().isEmpty()) continue;
            image.setName(QString());
            pictures.push_back({fragment.position(), fragment.length(), image});
        }
    }
    QTextCursor cursor(&document);
    for (const Picture& picture : pictures) {
        cursor.setPosition(picture.position);
        cursor.setPosition(picture.position + picture.length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(picture.format);
    }
}

}  // namespace

QVariant MarkdownDocument::loadResource(int, const QUrl&) {
    // Remote images are never fetched, and local ones would be a disk read wherever the
    // document is laid out.
    ++resource_requests_;
    return {};
}

bool set_markdown_within_bounds(QTextDocument& document, std::string_view text, double budget) {
    const MarkdownWeight weight = weigh_markdown(text, static_cast<unsigned>(kDialect));
    if (markdown_fits(weight, budget)) {
        document.setMarkdown(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                             kDialect);
        forget_image_names(document);
        return true;
    }
    document.setPlainText(within_layout_bounds(text));
    return false;
}

std::unique_ptr<MarkdownDocument> build_markdown_document(std::string_view text,
                                                          const MarkdownLook& look) {
    auto document = std::make_unique<MarkdownDocument>();
    // Read-only: the styling's edits need no undo history.
    document->setUndoRedoEnabled(false);
    if (set_markdown_within_bounds(*document, text, kPoolImportBudget))
        style_markdown_document(*document, look);
    return document;
}

}  // namespace orvane::preview_markdown
