#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/preview_text/highlight/capture.hpp"

namespace orvane::preview_text::highlight {

class Language;

// A highlighted stretch of the text: UTF-8 byte offsets [start, end).
struct Span {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    CaptureId capture = 0;

    std::string_view name() const { return capture_name(capture); }
    friend bool operator==(const Span&, const Span&) = default;
};

// Replaces the bytes [start, old_end) with new_text.
struct TextEdit {
    std::uint32_t start = 0;
    std::uint32_t old_end = 0;
    std::string new_text;
};

// The work stopped because the document's cancel flag was raised. The
// document stays usable: the next call parses again.
struct Cancelled {
    friend bool operator==(Cancelled, Cancelled) = default;
};

// One text and its syntax trees: the host language's and those of the
// languages injected into it (code blocks, script and style elements, doc
// comments). Edits re-parse incrementally.
//
// Threads: a document belongs to one thread at a time; only the cancel flag
// may be raised from another thread, and it reaches parsing and query runs
// while they work.
class Document {
  public:
    // language null: plain text, no spans.
    explicit Document(const Language* language);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    const Language* language() const { return language_; }
    const std::string& text() const { return text_; }

    void set_cancel_flag(std::shared_ptr<const std::atomic<bool>> flag);

    // Replaces the whole text and parses it afresh.
    std::expected<void, Cancelled> set_text(std::string text);
    // Applies one edit and re-parses what it touched. Offsets beyond the text
    // are clamped to its end.
    std::expected<void, Cancelled> edit(const TextEdit& edit);

    // The spans of [start, end): sorted, non-overlapping, cut to the range,
    // adjacent spans of one capture merged. The same bytes get the same
    // captures whatever range is asked for.
    std::expected<std::vector<Span>, Cancelled> highlight(std::uint32_t start, std::uint32_t end);
    std::expected<std::vector<Span>, Cancelled> highlight_all();

  private:
    struct Engine;

    const Language* language_;
    std::string text_;
    std::unique_ptr<Engine> engine_;
};

}  // namespace orvane::preview_text::highlight
