#include "orvane/preview_markdown/markdown_document.hpp"

#include <QAbstractTextDocumentLayout>
#include <QString>

#include "markdown_builder.hpp"
#include "markdown_pictures.hpp"
#include "picture_object.hpp"
#include "text_cost.hpp"

namespace orvane::preview_markdown {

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

void MarkdownDocument::prepare_for_view() {
    if (picture_handler_) return;
    auto handler = std::make_unique<PictureObject>();
    documentLayout()->registerHandler(kPictureObject, handler.get());
    picture_handler_ = std::move(handler);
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
        return document;
    }
    // Past the budget, the text as it is; the half-built document goes.
    document = std::make_unique<MarkdownDocument>();
    document->setUndoRedoEnabled(false);
    document->setPlainText(within_layout_bounds(
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))));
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
