#pragma once

// A read-only Markdown text view for the dialogs. Links only report their target
// (`anchorClicked`); nothing the text names (an image, a linked page) is ever loaded, from
// the disk or anywhere else, as the texts it shows come partly from the network.
// UI thread only.

#include <QTextBrowser>
#include <string_view>

namespace orvane::app::dialogs {

class MarkdownView final : public QTextBrowser {
  public:
    explicit MarkdownView(QWidget* parent = nullptr);

    // Sets the Markdown text, shown from its top; the same text again leaves the view (and
    // its scroll) alone.
    void set_markdown(std::string_view text);
    // The caret to the start and the view to the first line.
    void scroll_to_top();
    const QString& markdown() const { return markdown_; }

  private:
    QString markdown_;
    bool set_ = false;
};

}  // namespace orvane::app::dialogs
