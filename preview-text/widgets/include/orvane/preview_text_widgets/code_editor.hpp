#pragma once

// The kit's code editor: a plain-text editor in the system fixed font, coloured by the
// highlighting engine for a language name ("text": plain). The first parse of a text runs
// on the executor's pool while the text shows plain; a parse that a newer text made stale
// is cancelled and dropped. Edits reach the engine incrementally, and only the blocks on
// screen plus a margin are coloured, each once per change of the text.
//
// The text is read raw (block by block), never through toPlainText, which turns a
// non-breaking space into a space and U+2028 into LF.
//
// UI thread only (the parse job owns its document until it hands it back).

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

namespace orvane::preview_text {

namespace highlight {
class Document;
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
    bool parse_pending() const { return parse_running_; }
    // The colour the engine gave the character, none when it is plain.
    std::optional<QColor> colour_at(int block, int column) const;
    // Colours the blocks on screen now (normally on the next turn after a change).
    void colour_visible();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void contents_changed(int position, int removed, int added);
    void start_parse();
    void schedule_colouring();
    std::string engine_text() const;
    void reset_block_table();
    void ensure_prefix(int block);
    bool apply_edit(int position, int removed, int added);

    std::shared_ptr<app::panel::JobExecutor> executor_;
    const highlight::Language* language_ = nullptr;
    std::shared_ptr<highlight::Document> document_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    std::uint64_t parse_generation_ = 0;
    bool parse_running_ = false;
    bool reparse_ = false;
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
