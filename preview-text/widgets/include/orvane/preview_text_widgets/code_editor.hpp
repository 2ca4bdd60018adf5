#pragma once

// The kit's code editor: a plain-text editor in the system fixed font, coloured by the
// highlighting engine for a language name ("text": plain). The engine works only on the
// executor's pool, one job at a time, so no text can hold up the window: a job takes the
// engine's document with the edits made since the last one (or parses the whole text
// afresh), colours the blocks on screen plus a margin within the budget of its text's size,
// and hands both back; the blocks show their last colours meanwhile. Colours of a text that
// changed while the job ran are dropped, and work that a new text made stale is cancelled.
// Each block is coloured once per change of the text.
//
// The text is read raw (block by block), never through toPlainText, which turns a
// non-breaking space into a space and U+2028 into LF.
//
// UI thread only (a job owns the document until it hands it back).

#include <QColor>
#include <QPlainTextEdit>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/app/panel/job_executor.hpp"
#include "orvane/preview_text/highlight/document.hpp"

namespace orvane::preview_text {

namespace highlight {
class Language;
}  // namespace highlight

class CodeEditor final : public QPlainTextEdit {
  public:
    explicit CodeEditor(std::shared_ptr<app::panel::JobExecutor> executor);
    ~CodeEditor() override;

    // Replaces the whole text (and the undo history) and colours it for the language.
    void set_content(const QString& text, const std::string& language);
    // Editable takes typed input; otherwise the text only selects and scrolls.
    void set_editable(bool editable);
    // Soft wrap at the widget's width (switching it on scrolls back to the left edge), and
    // tabs, spaces and line and paragraph separators drawn.
    void apply_view_settings(bool soft_wrap, bool show_whitespaces);

    // The blocks' texts joined by U+2029: the form that `modified` compares.
    QString raw_text() const;
    // The blocks' texts as UTF-8, one per line.
    std::vector<std::string> lines() const;

    // After each change of the text (not of its colours).
    std::function<void()> on_edited;
    // After colours were applied to the screen (for the benchmark).
    std::function<void()> on_coloured;

    // ---- What tests and the benchmark read
    // A job of the engine (parse, edits, colours) is running on the pool.
    bool parse_pending() const { return job_running_; }
    // The colour the engine gave the character, none when it is plain.
    std::optional<QColor> colour_at(int block, int column) const;
    // Starts the colouring of the blocks on screen that are not current, unless a job is
    // running (its hand-back asks again). Normally called on the next turn after a change.
    void colour_visible();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void contents_changed(int position, int removed, int added);
    void start_afresh();
    void schedule_colouring();
    std::string engine_text() const;
    void reset_block_table();
    void ensure_prefix(int block);
    bool record_edit(int position, int removed, int added);
    void start_job(int first, int last);
    void apply_colours(int first, int last, const std::vector<highlight::Span>& spans);

    std::shared_ptr<app::panel::JobExecutor> executor_;
    const highlight::Language* language_ = nullptr;
    // The engine's document while no job holds it; none before the first job.
    std::shared_ptr<highlight::Document> document_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    // The text as the engine reads it (lines joined by LF) after every change, the changes
    // the document has not been given yet, and whether the next job parses it all afresh.
    std::string text_;
    std::vector<highlight::TextEdit> pending_;
    bool afresh_ = false;
    // Raised when the engine starts afresh: what older jobs did is dropped.
    std::uint64_t epoch_ = 0;
    bool job_running_ = false;
    // UTF-8 bytes of each block's text (without its break), and their running sums.
    std::vector<std::uint32_t> block_bytes_;
    std::vector<std::uint64_t> prefix_;
    int prefix_valid_ = 0;
    // The text version each block was last coloured at.
    std::vector<std::uint64_t> coloured_at_;
    std::uint64_t text_version_ = 1;
    bool colouring_queued_ = false;
    bool quiet_ = false;  // our own format and content changes
};

}  // namespace orvane::preview_text
