#pragma once

// The document a Markdown text is shown in. Qt's reader and the view's layout take time
// that grows with the square of some shapes (see markdown_weight.hpp), so the text is
// weighed first: what fits is read as Markdown, what does not is shown as the text it is,
// its longest lines cut where a line would cost the window's thread more than a frame.
//
// The document is plain data until a view shows it: it may be built on any thread and then
// moved to the window's.

#include <QTextDocument>
#include <memory>
#include <string_view>

#include "orvane/preview_markdown/markdown_style.hpp"

namespace orvane::preview_markdown {

// A document that answers every resource with nothing. QTextDocument itself reads files
// named by file: and relative URLs when its owner answers with nothing, on whatever thread
// lays it out.
class MarkdownDocument final : public QTextDocument {
  public:
    using QTextDocument::QTextDocument;
    // Resource requests seen (all answered with nothing). Only the owning thread reads it.
    int resource_requests() const { return resource_requests_; }

  protected:
    QVariant loadResource(int type, const QUrl& name) override;

  private:
    int resource_requests_ = 0;
};

// Fills the document with the text: as Markdown (GitHub's dialect) when its weight fits the
// budget (kPoolImportBudget or kWindowImportBudget), else as plain text. True when it was
// read as Markdown.
bool set_markdown_within_bounds(QTextDocument& document, std::string_view text, double budget);

// The previewer's document for a file's text, read with the pool's budget and styled with
// the look. Any thread; the caller moves it to the thread that shows it.
std::unique_ptr<MarkdownDocument> build_markdown_document(std::string_view text,
                                                          const MarkdownLook& look);

}  // namespace orvane::preview_markdown
