#pragma once

// The document a Markdown text is shown in, built by our own builder from one parse of the
// text (md4c): blocks, lists, tables, spans, links and pictures are made straight through a
// cursor, and the HTML that Markdown lets through is read for the part of it a README uses
// (see markdown_builder.hpp). Each construct costs what the builder counts as it makes it;
// a text whose count passes its budget is shown as the text it is instead, in lines whose
// layout fits a frame.
//
// The document is plain data until a view shows it: it may be built on any thread and then
// moved to the window's, where alone it is laid out (a layout keeps the font engines of the
// thread it was made on), the view calling prepare_for_view before its first layout.

#include <QHash>
#include <QImage>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFormat>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "orvane/preview_markdown/markdown_style.hpp"

namespace orvane::preview_markdown {

// A picture is an object of the document (one character) of this type, whose format
// carries the properties below.
inline constexpr int kPictureObject = QTextFormat::UserObject + 1;
// The index of the picture in its MarkdownDocument (an int; absent: drawn as a frame).
inline constexpr int kPictureIndex = QTextFormat::UserProperty + 1;
// The size the text asks for, in pixels (doubles; absent or 0: the picture's own).
inline constexpr int kPictureWidth = QTextFormat::UserProperty + 2;
inline constexpr int kPictureHeight = QTextFormat::UserProperty + 3;
// The alt text (a QString), drawn in the frame of a picture that is not shown.
inline constexpr int kPictureAlt = QTextFormat::UserProperty + 4;
// The colour of that frame and its text (a QColor).
inline constexpr int kPictureFrameColor = QTextFormat::UserProperty + 5;

// An emoji is an object of this type (one character), drawn from one picture of each kind:
// as text, each one would cost the layout a tenth of a millisecond at every layout.
inline constexpr int kEmojiObject = QTextFormat::UserObject + 2;
// The emoji's text (a QString), which a copy of the text gives back.
inline constexpr int kEmojiText = QTextFormat::UserProperty + 6;
// The index of its picture in the MarkdownDocument (an int; absent: drawn as a frame).
inline constexpr int kEmojiIndex = QTextFormat::UserProperty + 7;
// The kinds of emoji a document draws; more are drawn as frames.
inline constexpr int kEmojiKinds = 1024;

// The builder gives a run of text without a place to break one every so often (a zero-width
// space), and cuts a block that would cost its layout too much in two; a copy of the text
// leaves out the one and joins the other. The zero-width spaces of a fragment that carries
// this (a bool) are the text's own, and stay; the builder's are never in one. Most text has
// none of its own, so its long runs stay one fragment each.
inline constexpr int kOwnBreak = QTextFormat::UserProperty + 8;
// A block cut from the one before it (a bool).
inline constexpr int kContinuedBlock = QTextFormat::UserProperty + 9;

// A document that answers every resource with nothing, and holds the pictures its text
// shows. QTextDocument itself reads files named by file: and relative URLs when its owner
// answers with nothing, on whatever thread lays it out.
class MarkdownDocument final : public QTextDocument {
  public:
    explicit MarkdownDocument(QObject* parent = nullptr);
    ~MarkdownDocument() override;

    // Resource requests seen (all answered with nothing). Only the owning thread reads it.
    int resource_requests() const { return resource_requests_; }
    // Whether the text was read as Markdown (else it shows as the text it is).
    bool markdown() const { return markdown_; }
    void set_markdown(bool markdown) { markdown_ = markdown; }

    // The pictures the document draws, by the index their objects carry.
    int add_picture(QImage picture);
    const QImage* picture(int index) const;
    int pictures() const { return static_cast<int>(pictures_.size()); }

    // The index of the picture of the emoji `text`, drawn here (any thread) the first time
    // it is asked for; -1 past kEmojiKinds kinds.
    int emoji(const QString& text);
    const QImage* emoji_picture(int index) const;
    int emoji_count() const { return static_cast<int>(emoji_.size()); }
    // The colour of a symbol the font draws as text rather than as a picture.
    void set_emoji_colour(QColor colour) { emoji_colour_ = colour; }

    // Registers the drawing of pictures and emoji (and of the frames of missing ones) with
    // the document's layout, which it makes on no page, so that nothing is laid out until a
    // width is given (the view's setDocument gives its own, once). The thread the document
    // lives on; before its first layout, or the layout's own steps lay it out again.
    void prepare_for_view();

  protected:
    QVariant loadResource(int type, const QUrl& name) override;

  private:
    int resource_requests_ = 0;
    bool markdown_ = false;
    std::vector<QImage> pictures_;
    std::vector<QImage> emoji_;
    QHash<QString, int> emoji_kinds_;
    QColor emoji_colour_ = QColor(0xcc, 0xcc, 0xcc);
    // A child of the document, so that it moves with it to the thread that shows it.
    QObject* picture_handler_ = nullptr;
};

// The document's text as a reader sees it (or the part a cursor selects): emoji as their
// text, pictures left out, blocks on lines of their own, without what the builder added for
// the layout (see kOwnBreak).
QString shown_text(const QTextDocument& document);
QString shown_text(const QTextCursor& selection);

// What a document is built with.
struct MarkdownOptions {
    MarkdownLook look;
    // The folder of the Markdown file on the host, whose pictures (and those below it) the
    // document shows; none: no picture is read (a file from a plug-in, a dialog's text).
    std::optional<std::filesystem::path> folder;
    // The builder's budget, in units of about a nanosecond: kPoolBudget off the window's
    // thread (the previewer), kWindowBudget on it (a dialog's text).
    double budget = 0;
    // Ends the build (and the decoding of its pictures) early; the document is then left as
    // far as it got.
    std::stop_token stop;
};

// The pool's budget, the reading and decoding of the document's pictures included: about a
// second and a half, which an ordinary document of 2 MiB (sections of prose, lists, code and
// small tables) stays within.
inline constexpr double kPoolBudget = 1.5e9;
inline constexpr double kWindowBudget = 16e6;

// The document for a text: its Markdown when it fits the budget, else the plain text. Any
// thread; the caller moves it to the thread that shows it.
std::unique_ptr<MarkdownDocument> build_markdown_document(std::string_view text,
                                                          const MarkdownOptions& options);
// A text without a folder (its pictures frames) at the pool's budget: MarkdownView's
// show_markdown, and the bench's.
std::unique_ptr<MarkdownDocument> build_markdown_document(std::string_view text,
                                                          const MarkdownLook& look);

}  // namespace orvane::preview_markdown
