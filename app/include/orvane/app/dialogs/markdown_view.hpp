#pragma once

// A read-only Markdown text view for the dialogs. Links only report their target
// (`anchorClicked`); nothing the text names (an image, a linked page) is ever loaded, from
// the disk or anywhere else, as the texts it shows come partly from the network.
// Tab stops at the view only while it has a link to follow or text to scroll; Tab into it
// picks its first link, Shift+Tab its last, and Enter follows the picked one. The view wears
// the focus ring while it has the keyboard. Its documents are the Markdown previewer's own,
// built without pictures and laid out a slice at a time.
// UI thread only.

#include <QTextBrowser>
#include <string_view>

#include "orvane/preview_markdown/layout_pacer.hpp"
#include "orvane/preview_markdown/markdown_style.hpp"

namespace orvane::app::dialogs {

class MarkdownView final : public QTextBrowser {
  public:
    explicit MarkdownView(QWidget* parent = nullptr);

    // Sets the Markdown text, shown from its top; the same text again leaves the view (and
    // its scroll) alone. Of a longer text only the first kShownBytes are read and shown, cut
    // after a whole line (or a whole character), with an ellipsis below them.
    void set_markdown(std::string_view text);
    // A changelog may be as long as the update's reply (10 MiB), whose reading and layout
    // would hold the window's thread for seconds; this much of an ordinary one reads as
    // Markdown within the window's budget (some 300 lines).
    static constexpr std::size_t kShownBytes = 24 * 1024;
    // The caret to the start and the view to the first line.
    void scroll_to_top();
    const QString& markdown() const { return markdown_; }

  protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // The focus ring, while the view has the keyboard.
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // A copy gives emoji back as their text.
    QMimeData* createMimeDataFromSelection() const override;

  private:
    void refresh_focus_policy();

    QString markdown_;
    bool set_ = false;
    bool has_links_ = false;
    preview_markdown::LayoutPacer pacer_;
    // The look the document was built with, which its decorations are painted with.
    preview_markdown::MarkdownLook look_;
};

}  // namespace orvane::app::dialogs
