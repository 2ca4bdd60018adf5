#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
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

// The work a caller allows its calls into a document, counted in steps of the
// parser and of the query walks, in the characters the grammars' scanners and
// the lexer read, eight to a step, and in the bytes the parser allocates (its
// error recovery does no step of its own, but builds arrays of nodes as large as
// the error so far), 256 to a step and 16 in large blocks (a step is some 50 to
// 500 ns of one processor; the runtime's own passes over a tree, such as
// applying an edit to it, are not counted and cost up to a few milliseconds on a
// 2 MiB text). The count is the
// same on every machine and run, so where a call gives up never depends on the
// machine's speed or load. A call that would go beyond the budget gives up: a
// parse leaves the text without a tree, a highlight leaves the rest of its range
// plain. A parse does the same work each time on the same text, so one that gave
// up (the host's or an injected language's) is tried again before the text is
// edited only by a call that brings more steps or more processor time than it
// had: the others give up at once, their budget spent. A call that gives up for
// want of memory (Document::memory_bound) spends its budget too. Several calls
// may share one budget.
//
// Some of the parser's error recovery counts nothing at all (on each error it tries every
// token of the grammar in place of a missing one), so a parse also gives up, its budget
// spent as when its steps run out, once its thread has used more processor time than the
// steps left at the parse's start would take at kNanosecondsPerStep each. Only a text that
// would take many times its budget meets that bound, the one place where the machine's
// speed shows: ordinary text takes a small part of it.
class Budget {
  public:
    // The processor time a step may take before a parse gives up on time: 200 ns, five to
    // fifteen times what ordinary text takes to open and colour (10 s for the budget of a
    // 2 MiB text), three times that in builds without optimisation or with the sanitizers.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__OPTIMIZE__)
    static constexpr std::uint64_t kNanosecondsPerStep = 600;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
    static constexpr std::uint64_t kNanosecondsPerStep = 600;
#else
    static constexpr std::uint64_t kNanosecondsPerStep = 200;
#endif
#else
    static constexpr std::uint64_t kNanosecondsPerStep = 200;
#endif

    explicit constexpr Budget(std::uint64_t steps) : total_(steps), left_(steps) {}
    // Another processor time a step may take, for tests of a parse that runs out of it.
    constexpr Budget(std::uint64_t steps, std::uint64_t nanoseconds_per_step)
        : total_(steps), left_(steps), time_per_step_(nanoseconds_per_step) {}

    // About a frame's work: what a call may cost a thread that draws.
    static constexpr Budget frame() { return Budget(60'000); }
    // Enough to parse and highlight the whole of any ordinary text of that many
    // bytes (an ordinary text takes under 10 steps a byte), while bounding what a
    // hostile one costs.
    static constexpr Budget for_text(std::size_t bytes) {
        return Budget(1'000'000 + 24 * static_cast<std::uint64_t>(bytes));
    }

    // True once a call gave up for want of steps.
    bool spent() const { return spent_; }
    std::uint64_t used() const { return total_ - left_; }
    std::uint64_t left() const { return left_; }
    // The processor time, in ns, that a parse starting now may take.
    std::uint64_t time_left() const {
        if (time_per_step_ != 0 && left_ > UINT64_MAX / time_per_step_) return UINT64_MAX;
        return left_ * time_per_step_;
    }

    // Takes the steps; false, and spent from then on, when fewer are left.
    bool take(std::uint64_t steps) {
        if (spent_ || steps > left_) {
            spent_ = true;
            left_ = 0;
            return false;
        }
        left_ -= steps;
        return true;
    }
    // Spends what is left: the call gave up for want of memory.
    void run_out() {
        spent_ = true;
        left_ = 0;
    }

  private:
    std::uint64_t total_;
    std::uint64_t left_;
    std::uint64_t time_per_step_ = kNanosecondsPerStep;
    bool spent_ = false;
};

// One text and its syntax trees: the host language's and those of the
// languages injected into it (code blocks, script and style elements, doc
// comments). Edits re-parse incrementally where that gives the tree a fresh
// parse of the text gives, and afresh where it may not.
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

    // The most the parser and the query cursor may hold for a text of that many
    // bytes: the document's trees with the parse or query run under way, counted
    // in the heap's blocks. The trees of ordinary text take up to some 80 bytes a
    // byte (Markdown of short paragraphs, headings and lists; a Lua data file of a
    // record a line), the parser's recovery from a run of unclosed brackets some
    // 250; any text up to some 256 KiB fits. A parse that would pass it gives up
    // and leaves the text plain until it is edited; an injected layer that
    // would, leaves the host's colours.
    static constexpr std::size_t memory_bound(std::size_t bytes) {
        return (std::size_t{64} << 20) + 96 * bytes;
    }
    // What the parser and the query cursor hold for the document now.
    std::size_t memory_held() const;

    // The parser's work that no step of its own counts, all told since the document was
    // made: the bytes it allocated in blocks of 4 KiB or more (the node arrays of its error
    // recovery) and the bytes of text its lexer read. The budget pays for both.
    struct ParserWork {
        std::uint64_t large_blocks = 0;
        std::uint64_t lexed = 0;
    };
    ParserWork parser_work() const;

    void set_cancel_flag(std::shared_ptr<const std::atomic<bool>> flag);

    // Every call takes a budget; those without one get a frame's (Budget::frame).

    // Replaces the whole text and parses it afresh.
    std::expected<void, Cancelled> set_text(std::string text, Budget& budget);
    std::expected<void, Cancelled> set_text(std::string text);
    // Applies the edits in order, then re-parses what they touched. Offsets
    // beyond the text are clamped to its end.
    std::expected<void, Cancelled> edit(std::span<const TextEdit> edits, Budget& budget);
    std::expected<void, Cancelled> edit(const TextEdit& edit, Budget& budget);
    std::expected<void, Cancelled> edit(const TextEdit& edit);

    // The spans of [start, end): sorted, non-overlapping, cut to the range,
    // adjacent spans of one capture merged. The same bytes get the same
    // captures whatever range is asked for, as long as the budget lasts. Once
    // it runs out, the bytes from where the host language's work stopped are
    // plain, and injected languages it had no steps left for show the host's
    // colours.
    std::expected<std::vector<Span>, Cancelled> highlight(std::uint32_t start, std::uint32_t end,
                                                          Budget& budget);
    std::expected<std::vector<Span>, Cancelled> highlight(std::uint32_t start, std::uint32_t end);
    std::expected<std::vector<Span>, Cancelled> highlight_all(Budget& budget);
    std::expected<std::vector<Span>, Cancelled> highlight_all();

  private:
    struct Engine;

    const Language* language_;
    std::string text_;
    std::unique_ptr<Engine> engine_;
};

}  // namespace orvane::preview_text::highlight
