#include "orvane/preview_markdown/markdown_document.hpp"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QString>
#include <QTextBlock>
#include <algorithm>
#include <cmath>

#include "markdown_builder.hpp"
#include "markdown_pictures.hpp"
#include "picture_object.hpp"
#include "text_cost.hpp"

namespace orvane::preview_markdown {

namespace {

// The size emoji are drawn at, once, before they are scaled to the text around them.
constexpr int kEmojiPixels = 48;

// The picture cut to what it inks: the glyph, not the font's line around it.
QImage cropped(const QImage& picture) {
    int left = picture.width(), right = -1, top = picture.height(), bottom = -1;
    for (int y = 0; y < picture.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            if (qAlpha(row[x]) == 0) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < left) return picture;
    return picture.copy(left, top, right - left + 1, bottom - top + 1);
}

}  // namespace

MarkdownDocument::MarkdownDocument(QObject* parent) : QTextDocument(parent) {}

MarkdownDocument::~MarkdownDocument() = default;

QVariant MarkdownDocument::loadResource(int, const QUrl&) {
    // Remote images are never fetched, and local ones would be a disk read wherever the
    // document is laid out: the pictures the document shows are its own objects.
    ++resource_requests_;
    return {};
}

int MarkdownDocument::add_picture(QImage picture) {
    pictures_.push_back(std::move(picture));
    return static_cast<int>(pictures_.size()) - 1;
}

const QImage* MarkdownDocument::picture(int index) const {
    if (index < 0 || index >= static_cast<int>(pictures_.size())) return nullptr;
    return &pictures_[index];
}

int MarkdownDocument::emoji(const QString& text) {
    if (const auto found = emoji_kinds_.constFind(text); found != emoji_kinds_.cend())
        return *found;
    if (int(emoji_.size()) >= kEmojiKinds) return -1;
    // Drawn large, once, and scaled to the text's size where it shows.
    QFont font;
    font.setPixelSize(kEmojiPixels);
    const QFontMetricsF metrics(font);
    const QSize size(std::max(1, int(std::ceil(metrics.horizontalAdvance(text)))),
                     std::max(1, int(std::ceil(metrics.height()))));
    QImage picture(size.boundedTo(QSize(8 * kEmojiPixels, 2 * kEmojiPixels)),
                   QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        painter.setFont(font);
        // A symbol the font draws as text takes the text's colour.
        painter.setPen(emoji_colour_);
        painter.drawText(QPointF(0, metrics.ascent()), text);
    }
    emoji_.push_back(cropped(picture));
    const int index = int(emoji_.size()) - 1;
    emoji_kinds_.insert(text, index);
    return index;
}

const QImage* MarkdownDocument::emoji_picture(int index) const {
    if (index < 0 || index >= static_cast<int>(emoji_.size())) return nullptr;
    return &emoji_[index];
}

void MarkdownDocument::prepare_for_view() {
    if (picture_handler_) return;
    picture_handler_ = new PictureObject(this);
    // Qt lays its first step out as the layout is made: without a width, of unwrapped lines.
    setPageSize(QSizeF(0, 0));
    QAbstractTextDocumentLayout* layout = documentLayout();
    layout->registerHandler(kPictureObject, picture_handler_);
    layout->registerHandler(kEmojiObject, picture_handler_);
}

namespace {

// The text of a range, object by object: an emoji gives its text, a picture nothing; the
// builder's places to break and its cuts give nothing either.
QString text_between(const QTextDocument& document, int from, int to) {
    QString out;
    for (QTextBlock block = document.findBlock(from); block.isValid() && block.position() < to;
         block = block.next()) {
        if ((!out.isEmpty() || block.position() > from) &&
            !block.blockFormat().boolProperty(kContinuedBlock))
            out += u'\n';
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int start = std::max(from, fragment.position());
            const int end = std::min(to, fragment.position() + fragment.length());
            if (start >= end) continue;
            const QTextCharFormat format = fragment.charFormat();
            if (format.objectType() == kEmojiObject) {
                for (int i = start; i < end; ++i) out += format.stringProperty(kEmojiText);
            } else if (format.objectType() != kPictureObject) {
                QString text = fragment.text().mid(start - fragment.position(), end - start);
                if (!format.boolProperty(kOwnBreak)) text.remove(QChar(0x200B));
                out += text;
            }
        }
    }
    out.replace(QChar::LineSeparator, u'\n');
    out.remove(QChar::ObjectReplacementCharacter);
    return out;
}

}  // namespace

QString shown_text(const QTextDocument& document) {
    return text_between(document, 0, document.characterCount() - 1);
}

QString shown_text(const QTextCursor& selection) {
    if (!selection.document()) return {};
    return text_between(*selection.document(), selection.selectionStart(),
                        selection.selectionEnd());
}

std::unique_ptr<MarkdownDocument> build_markdown_document(std::string_view text,
                                                          const MarkdownOptions& options) {
    auto document = std::make_unique<MarkdownDocument>();
    // Read-only: nothing to undo.
    document->setUndoRedoEnabled(false);
    // The pictures beside the file, decoded on this thread as the builder meets them.
    std::optional<PictureLoader> loader;
    PictureLookup pictures;
    if (options.folder) {
        loader.emplace(options.folder, options.stop);
        pictures = [&loader](std::string_view url) -> std::optional<BuiltPicture> {
            auto picture = loader->load(url);
            if (!picture || picture->image.isNull()) return std::nullopt;
            // Kept at most kPictureSide a side, shown at the picture's own size.
            if (picture->natural.width() > 0)
                picture->image.setDevicePixelRatio(double(picture->image.width()) /
                                                   picture->natural.width());
            return BuiltPicture{std::move(picture->image)};
        };
    }
    const BuildOutcome outcome =
        build_markdown(*document, text, options.look, pictures, options.budget, options.stop);
    if (outcome.built) {
        document->set_markdown(true);
    } else {
        // Past the budget, the text as it is; the half-built document goes.
        document = std::make_unique<MarkdownDocument>();
        document->setUndoRedoEnabled(false);
        build_plain_text(*document, text, options.look);
    }
    // Never laid out here: a layout keeps the font engines it shaped with, and those of a
    // thread of the pool hold faces of that thread's FreeType, which goes when the thread
    // ends (an idle one does after a while), under a view that shows the document still.
    return document;
}

std::unique_ptr<MarkdownDocument> build_markdown_document(std::string_view text,
                                                          const MarkdownLook& look) {
    MarkdownOptions options;
    options.look = look;
    options.budget = kPoolBudget;
    return build_markdown_document(text, options);
}

}  // namespace orvane::preview_markdown
