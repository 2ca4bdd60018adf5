// The decorations under the text: a part of a document painted on its own looks as that part
// does when the whole is painted, wherever the part cuts a long run of code or quote.

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <cmath>
#include <string>

#include "orvane/preview_markdown/markdown_document.hpp"
#include "orvane/preview_markdown/markdown_style.hpp"

namespace orvane::preview_markdown {
namespace {

QImage decorations(QTextDocument& document, const QRectF& part) {
    QImage image(part.size().toSize(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.translate(-part.topLeft());
    paint_markdown_decorations(painter, document, MarkdownLook{}, part);
    return image;
}

TEST(MarkdownDecorations, APartPaintedAloneLooksAsInTheWhole) {
    std::string code = "Before\n\n```\n";
    std::string quote = "Before\n\n";
    for (int i = 0; i < 600; ++i) {
        code += "line " + std::to_string(i) + "\n";
        quote += "> line " + std::to_string(i) + "\n>\n";
    }
    code += "```\n\nAfter\n";
    quote += "\nAfter\n";
    for (const std::string& text : {code, quote}) {
        MarkdownOptions options;
        auto document = build_markdown_document(text, options);
        document->prepare_for_view();
        document->setTextWidth(300);
        QAbstractTextDocumentLayout* layout = document->documentLayout();
        layout->blockBoundingRect(document->lastBlock());
        const QSizeF size = document->size();
        ASSERT_GT(size.height(), 5000) << text.substr(0, 12);
        const QImage whole = decorations(*document, QRectF(QPointF(0, 0), size));
        for (const qreal top : {0.0, 3.0, 2000.0, 2011.0, std::floor(size.height()) - 400}) {
            const QRectF part(0, top, 300, 400);
            const QImage alone = decorations(*document, part);
            const QImage same = whole.copy(part.toRect());
            EXPECT_EQ(alone, same) << text.substr(0, 12) << " from " << top;
        }
    }
}

}  // namespace
}  // namespace orvane::preview_markdown
