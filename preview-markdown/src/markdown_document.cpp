#include "orvane/preview_markdown/markdown_document.hpp"

#include <QString>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextImageFormat>

#include "orvane/preview_markdown/markdown_weight.hpp"

namespace orvane::preview_markdown {

namespace {

constexpr auto kDialect = QTextDocument::MarkdownDialectGitHub;

bool is_space(char32_t c) { return c == ' ' || c == '\t' || c == '\r'; }

// The text with a line break wherever a line grows past what one block may hold or a run
// without white space past what wrapping handles in time.
QString within_layout_bounds(std::string_view text) {
    const QString all = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QString out;
    out.reserve(all.size());
    std::size_t line = 0;
    std::size_t run = 0;
    for (const QChar c : all) {
        if (c == u'\n') {
            line = 0;
            run = 0;
        } else if (line >= kLongestBlock || run >= kLongestRun) {
            out += u'\n';
            line = 0;
            run = 0;
        }
        out += c;
        if (c == u'\n') continue;
        ++line;
        run = is_space(c.unicode()) ? 0 : run + 1;
    }
    return out;
}

// Qt's image layout loads a picture by its name from the disk itself when the document
// answers with nothing: the names go, and every picture draws as the missing one.
void forget_image_names(QTextDocument& document) {
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || !fragment.charFormat().isImageFormat()) continue;
            QTextImageFormat image = fragment.charFormat().toImageFormat();
            if (image.name().isEmpty()) continue;
            image.setName(QString());
            QTextCursor cursor(&document);
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(image);
        }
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
