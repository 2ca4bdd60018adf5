/*
 * Keeps a plain-text editor coloured by an engine that runs on a pool. A change of the text is
 * turned into a byte edit, applied to a UTF-8 copy of the text and to a table of block lengths,
 * and queued. On a later turn the stale blocks near the screen are found and one job takes the
 * document and the queued edits away. Its hand-back returns the document, applies the spans if the
 * text is still the same, and looks for stale blocks again. If the tables and the text disagree,
 * everything is rebuilt and parsed afresh.
 */
#include "orvane/preview_text_widgets/code_editor.hpp"

#include <QFontDatabase>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <map>

#include "orvane/preview_text/highlight/document.hpp"
#include "orvane/preview_text/highlight/language.hpp"
#include "orvane/preview_text/highlight/style.hpp"

namespace orvane::preview_text {

namespace {

namespace hl = highlight;

// Blocks coloured above and below the screen, so a short scroll finds them ready.
constexpr int kMarginBlocks = 100;

// Counts the UTF-8 bytes without converting. Each half of a surrogate pair adds 2, which makes the
// 4 bytes of the whole character: "aé€" is 1 + 2 + 3 = 6, and an emoji outside the basic plane
// after it makes 10.
std::uint32_t utf8_length(QStringView text) {
    std::uint32_t n = 0;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        n += u < 0x80 ? 1 : u < 0x800 ? 2 : c.isSurrogate() ? 2 : 3;
    }
    return n;
}

QTextCharFormat format_for(hl::CaptureId capture) {
    static std::map<hl::CaptureId, std::optional<QTextCharFormat>> cache;
    // A capture without a style is cached too, as an empty optional, so the table is asked once
    // per capture. The cache has no lock and relies on the UI thread being its only user.
    auto [it, fresh] = cache.try_emplace(capture);
    if (fresh) {
        if (const auto style = hl::StyleTable::dark().style(capture)) {
            QTextCharFormat format;
            // The colour is packed with red in the highest byte and alpha in the lowest:
            // 0x11223344 has red 0x11 and alpha 0x44.
            format.setForeground(QColor(int(style->rgba >> 24), int((style->rgba >> 16) & 0xff),
                                        int((style->rgba >> 8) & 0xff), int(style->rgba & 0xff)));
            if (style->bold) format.setFontWeight(QFont::Bold);
            if (style->italic) format.setFontItalic(true);
            it->second = format;
        }
    }
    return it->second.value_or(QTextCharFormat());
}

bool same_ranges(const QList<QTextLayout::FormatRange>& a,
                 const QList<QTextLayout::FormatRange>& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].start != b[i].start || a[i].length != b[i].length || a[i].format != b[i].format)
            return false;
    return true;
}

}  // namespace

CodeEditor::CodeEditor(std::shared_ptr<app::panel::JobExecutor> executor)
    : executor_(std::move(executor)) {
    setObjectName(QStringLiteral("preview-text-editor"));
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::ClickFocus);
    // A press on the text is a press on the editor: the pane leaves the focus there.
    viewport()->setFocusProxy(this);
    set_editable(false);
    connect(document(), &QTextDocument::contentsChange, this,
            [this](int position, int removed, int added) {
                contents_changed(position, removed, added);
            });
    // A non-zero dy means the view scrolled, which can bring blocks without current colours onto
    // the screen.
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect&, int dy) {
        if (dy != 0) schedule_colouring();
    });
}

CodeEditor::~CodeEditor() {
    // A job may still be running; its document shares this flag, so raising it asks the engine to
    // stop early.
    if (cancel_) *cancel_ = true;
}

void CodeEditor::set_editable(bool editable) {
    setReadOnly(!editable);
    // Comes after setReadOnly, which sets interaction flags of its own.
    if (!editable)
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void CodeEditor::apply_view_settings(bool soft_wrap, bool show_whitespaces) {
    setLineWrapMode(soft_wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    if (soft_wrap) horizontalScrollBar()->setValue(0);
    QTextOption option = document()->defaultTextOption();
    QTextOption::Flags flags = option.flags();
    flags.setFlag(QTextOption::ShowTabsAndSpaces, show_whitespaces);
    flags.setFlag(QTextOption::ShowLineAndParagraphSeparators, show_whitespaces);
    if (flags != option.flags()) {
        option.setFlags(flags);
        quiet_ = true;
        document()->setDefaultTextOption(option);
        quiet_ = false;
    }
    viewport()->update();
}

// The new text must not pass through contents_changed, which would record it as an edit of the old
// one, hence quiet_; for the same reason on_edited is not called. With no language found, text_
// stays empty and no job starts.
void CodeEditor::set_content(const QString& text, const std::string& language) {
    language_ = hl::find_language(language);
    quiet_ = true;
    setPlainText(text);
    quiet_ = false;
    ++text_version_;
    start_afresh();
    colour_visible();
}

QString CodeEditor::raw_text() const {
    QString out;
    out.reserve(document()->characterCount());
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        if (b != document()->begin()) out += QChar::ParagraphSeparator;
        out += b.text();
    }
    return out;
}

std::vector<std::string> CodeEditor::lines() const {
    std::vector<std::string> out;
    out.reserve(std::size_t(document()->blockCount()));
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
        out.push_back(b.text().toStdString());
    return out;
}

std::string CodeEditor::engine_text() const {
    std::string out;
    // Only a first guess at the size: one UTF-16 unit can take up to 3 bytes, and the string grows
    // if needed.
    out.reserve(std::size_t(document()->characterCount()) * 2);
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        if (b != document()->begin()) out += '\n';
        out += b.text().toStdString();
    }
    return out;
}

void CodeEditor::reset_block_table() {
    block_bytes_.clear();
    block_bytes_.reserve(std::size_t(document()->blockCount()));
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
        block_bytes_.push_back(utf8_length(b.text()));
    prefix_.assign(block_bytes_.size() + 1, 0);
    prefix_valid_ = 0;
    // Versions start at 1, so 0 marks a block as never coloured.
    coloured_at_.assign(block_bytes_.size(), 0);
}

// Makes prefix_[0..block] valid, where prefix_[n] is the byte offset in text_ at which block n
// starts; the 1 added is the LF. Blocks "ab", "é" and "" have 2, 2 and 0 bytes and give 0, 3, 6,
// 7, so the last entry is the text's size plus 1.
void CodeEditor::ensure_prefix(int block) {
    for (; prefix_valid_ < block; ++prefix_valid_)
        prefix_[prefix_valid_ + 1] = prefix_[prefix_valid_] + block_bytes_[prefix_valid_] + 1;
}

// ---- The engine's jobs

// Drops the document and what it was not given yet: the next job parses the whole text.
void CodeEditor::start_afresh() {
    // The old flag is raised and then replaced, not reset: a running job still holds the old one
    // and must stay cancelled, while the next document starts with a fresh one.
    if (cancel_) *cancel_ = true;
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    ++epoch_;
    document_.reset();
    pending_.clear();
    text_ = language_ ? engine_text() : std::string();
    afresh_ = language_ != nullptr;
    reset_block_table();
}

// Expects a language, no running job and a valid block range; colour_visible sees to all three.
// The document and the queued edits are moved out, so the UI thread cannot touch them while the
// job works.
void CodeEditor::start_job(int first, int last) {
    ensure_prefix(last + 1);
    const auto start = std::uint32_t(prefix_[first]);
    const auto end = std::uint32_t(prefix_[last + 1]);
    std::shared_ptr<hl::Document> document = std::move(document_);
    std::optional<std::string> text;
    if (afresh_ || !document) {
        document = std::make_shared<hl::Document>(language_);
        document->set_cancel_flag(cancel_);
        // text_ already contains the edits still queued. They are moved into the job below all the
        // same, but a job that has a text ignores them.
        text = text_;
        afresh_ = false;
    }
    job_running_ = true;
    // Two stamps, because they decide different things: a new epoch makes the job's document
    // useless, while a newer version only makes its colours out of date, and the document is kept
    // for the edits queued since.
    const std::uint64_t epoch = epoch_;
    const std::uint64_t version = text_version_;
    QPointer<QObject> self(this);
    auto executor = executor_;
    executor_->run_blocking([executor, self, document, text = std::move(text),
                             edits = std::exchange(pending_, {}), start, end, epoch, version, first,
                             last]() mutable {
        hl::Budget budget = hl::Budget::for_text(text ? text->size() : document->text().size());
        bool done = text ? document->set_text(std::move(*text), budget).has_value()
                         : document->edit(edits, budget).has_value();
        std::vector<hl::Span> spans;
        if (done) {
            auto coloured = document->highlight(start, end, budget);
            done = coloured.has_value();
            if (done) spans = std::move(*coloured);
        }
        executor->post(self, [self, document, done, spans = std::move(spans), epoch, version,
                              first, last] {
            auto* editor = static_cast<CodeEditor*>(self.data());
            // Cleared for a stale epoch as well, or no further job could start.
            editor->job_running_ = false;
            if (epoch == editor->epoch_) {
                if (!done) {
                    editor->afresh_ = true;  // cancelled with the text still current
                } else {
                    editor->document_ = document;
                    if (version == editor->text_version_) editor->apply_colours(first, last, spans);
                }
            }
            // Picks up what was edited or scrolled into view during the job; it ends when no block
            // in range is stale.
            editor->colour_visible();
        });
    });
}

// ---- Edits

void CodeEditor::contents_changed(int position, int removed, int added) {
    if (quiet_) return;
    if (language_) {
        if (!record_edit(position, removed, added)) start_afresh();
        ++text_version_;
        // Stamps may now sit on the wrong block after an insertion or deletion, but that does no
        // harm: the version was just raised, so none of them equals it.
        coloured_at_.resize(std::size_t(document()->blockCount()), 0);
        schedule_colouring();
    }
    if (on_edited) on_edited();
}

// Records one change for the engine and applies it to its text and the block table; false
// when the table no longer matches the document, which then parses afresh.
bool CodeEditor::record_edit(int position, int removed, int added) {
    QTextDocument* doc = document();
    const int last = doc->characterCount() - 1;  // the final block break is not text
    position = std::clamp(position, 0, last);
    // Qt's count can include the final block break. "abc" has a characterCount of 4, so last is 3,
    // and a report of 4 added at position 0 is cut to 3.
    const int end_new = std::clamp(position + added, position, last);
    const QTextBlock first = doc->findBlock(position);
    if (!first.isValid() || std::size_t(first.blockNumber()) >= block_bytes_.size()) return false;
    ensure_prefix(first.blockNumber());
    // The text before the change is the same in the old and the new document, so this offset,
    // measured in the new block, also holds in text_.
    const std::uint64_t start =
        prefix_[first.blockNumber()] +
        utf8_length(QStringView(first.text()).left(position - first.position()));
    const std::string& old = text_;
    if (start > old.size()) return false;

    // The old end: as many UTF-16 units as were removed.
    std::size_t old_end = start;
    // text_ holds UTF-8 while Qt counts UTF-16 units, so the length is read from each lead byte,
    // and a 4-byte character uses up two units. Removing "é" and an emoji is 3 units and moves
    // old_end by 2 + 4 = 6 bytes.
    for (int units = removed; units > 0 && old_end < old.size();) {
        const auto c = static_cast<unsigned char>(old[old_end]);
        const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        units -= len == 4 ? 2 : 1;
        old_end += len;
    }
    old_end = std::min(old_end, old.size());
    QTextCursor cursor(doc);
    cursor.setPosition(position);
    cursor.setPosition(end_new, QTextCursor::KeepAnchor);
    QString inserted = cursor.selectedText();
    inserted.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    std::string fresh = inserted.toStdString();

    // Qt may report a wider range than what changed (the first edit after a new text
    // reports all of it): the engine gets only the bytes that differ.
    std::size_t head = 0;
    const std::size_t old_len = old_end - start;
    while (head < old_len && head < fresh.size() && old[start + head] == fresh[head]) ++head;
    std::size_t tail = 0;
    // Subtracting head keeps the two matches from overlapping: "aa" changed to "aaa" gives head 2
    // and tail 0, an insertion of one "a" at the end.
    while (tail < old_len - head && tail < fresh.size() - head &&
           old[old_end - 1 - tail] == fresh[fresh.size() - 1 - tail])
        ++tail;
    // Keep whole UTF-8 characters on both ends.
    while (head > 0 && (static_cast<unsigned char>(fresh[head]) & 0xC0) == 0x80) --head;
    // Two characters can share their last byte: "é" is C3 A9 and "ĩ" is C4 A9, so the tail of 1
    // starts in the middle of a character and goes back to 0.
    while (tail > 0 && (static_cast<unsigned char>(fresh[fresh.size() - tail]) & 0xC0) == 0x80)
        --tail;
    const std::size_t edit_start = start + head;
    const std::size_t edit_old_end = old_end - tail;
    const std::string_view new_bytes(fresh.data() + head, fresh.size() - head - tail);
    const int skipped_blocks = int(std::count(fresh.begin(), fresh.begin() + long(head), '\n'));
    const int old_breaks =
        int(std::count(old.begin() + long(edit_start), old.begin() + long(edit_old_end), '\n'));
    const int new_breaks = int(std::count(new_bytes.begin(), new_bytes.end(), '\n'));

    // Offsets refer to the text with the earlier queued edits applied, so the queue must be given
    // to the engine in order.
    pending_.push_back(
        {std::uint32_t(edit_start), std::uint32_t(edit_old_end), std::string(new_bytes)});
    // `old` is a reference to text_, so everything that reads the old text, the count of its
    // breaks included, has to be done before this.
    text_.replace(edit_start, edit_old_end - edit_start, new_bytes);

    const int block = first.blockNumber() + skipped_blocks;
    if (std::size_t(block + old_breaks) >= block_bytes_.size()) return false;
    std::vector<std::uint32_t> lengths;
    QTextBlock b = doc->findBlockByNumber(block);
    for (int k = 0; k <= new_breaks && b.isValid(); ++k, b = b.next())
        lengths.push_back(utf8_length(b.text()));
    // A change touching n old breaks covers n + 1 blocks. Enter in the middle of "ab" has 0 old
    // and 1 new breaks, so the single entry 2 becomes 1, 1.
    block_bytes_.erase(block_bytes_.begin() + block, block_bytes_.begin() + block + old_breaks + 1);
    block_bytes_.insert(block_bytes_.begin() + block, lengths.begin(), lengths.end());
    prefix_.resize(block_bytes_.size() + 1);
    // The changed block still starts where it did; only the entries after it are recomputed.
    prefix_valid_ = std::min(prefix_valid_, block);
    if (int(block_bytes_.size()) != doc->blockCount()) return false;
    ensure_prefix(int(block_bytes_.size()));
    // A last check that table and text agree. On false the caller starts afresh, which also clears
    // the edit queued above.
    return prefix_.back() == text_.size() + 1;
}

// ---- Colouring

void CodeEditor::schedule_colouring() {
    // Many changes or scroll steps within one turn lead to a single pass, run once the current
    // event is done.
    if (colouring_queued_ || !language_) return;
    colouring_queued_ = true;
    QTimer::singleShot(0, this, [this] {
        colouring_queued_ = false;
        colour_visible();
    });
}

void CodeEditor::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    schedule_colouring();
}

void CodeEditor::colour_visible() {
    if (!language_ || job_running_) return;
    QTextDocument* doc = document();
    const int count = doc->blockCount();
    if (coloured_at_.size() != std::size_t(count)) coloured_at_.resize(std::size_t(count), 0);
    QTextBlock top = firstVisibleBlock();
    int bottom = top.blockNumber();
    const double height = viewport()->height();
    for (QTextBlock b = top; b.isValid(); b = b.next()) {
        bottom = b.blockNumber();
        if (blockBoundingGeometry(b).translated(contentOffset()).top() > height) break;
    }
    // With blocks 250 to 290 on screen the range is 150 to 390, cut at both ends of the document.
    const int from = std::max(0, top.blockNumber() - kMarginBlocks);
    const int to = std::min(count - 1, bottom + kMarginBlocks);
    // One job covers everything from the first to the last stale block, including current blocks
    // in between.
    int first_stale = -1, last_stale = -1;
    for (int n = from; n <= to; ++n)
        if (coloured_at_[std::size_t(n)] != text_version_) {
            if (first_stale < 0) first_stale = n;
            last_stale = n;
        }
    if (first_stale >= 0) start_job(first_stale, last_stale);
}

// Applies the spans of the blocks [first, last], given for the text as it is now.
void CodeEditor::apply_colours(int first, int last, const std::vector<hl::Span>& spans) {
    QTextDocument* doc = document();
    if (last >= doc->blockCount() || std::size_t(last) >= block_bytes_.size()) return;
    ensure_prefix(last + 1);
    // markContentsDirty makes the document report a change, which must not be taken for an edit.
    quiet_ = true;
    auto span = spans.begin();
    QTextBlock b = doc->findBlockByNumber(first);
    for (int n = first; n <= last && b.isValid(); ++n, b = b.next()) {
        const std::uint64_t begin = prefix_[n], end = begin + block_bytes_[std::size_t(n)];
        while (span != spans.end() && span->end <= begin) ++span;
        QList<QTextLayout::FormatRange> ranges;
        if (span != spans.end() && span->start < end) {
            // UTF-16 index of each byte offset within the block.
            const QString text = b.text();
            // Bytes inside a character and the end of the block map to the text's length. "é=1"
            // gives 0, 3, 1, 2, 3, so a span over bytes 2 to 4 starts at unit 1 and is 2 units
            // long.
            std::vector<int> unit_at(block_bytes_[std::size_t(n)] + 1, int(text.size()));
            std::uint32_t byte = 0;
            for (qsizetype i = 0; i < text.size(); ++i) {
                unit_at[byte] = int(i);
                const char16_t u = text[i].unicode();
                byte += u < 0x80 ? 1 : u < 0x800 ? 2 : text[i].isSurrogate() ? 2 : 3;
            }
            // Walks with a copy, because a span that runs on past this block, such as a long
            // comment, is needed again for the next one. Relies on the spans coming in text order.
            for (auto s = span; s != spans.end() && s->start < end; ++s) {
                const QTextCharFormat format = format_for(s->capture);
                // A default character format counts as valid, so the empty property list is what
                // marks a capture without a style.
                if (!format.isValid() || format.properties().isEmpty()) continue;
                const std::uint64_t a = std::max<std::uint64_t>(s->start, begin) - begin;
                const std::uint64_t z = std::min<std::uint64_t>(s->end, end) - begin;
                const int start = unit_at[std::min<std::size_t>(a, unit_at.size() - 1)];
                const int stop = unit_at[std::min<std::size_t>(z, unit_at.size() - 1)];
                if (stop > start) ranges.push_back({start, stop - start, format});
            }
        }
        // The formats sit on the block's layout and not in the document's content, so they add
        // nothing to the undo history. Equal ones are left alone to save a new layout and repaint.
        if (!same_ranges(b.layout()->formats(), ranges)) {
            b.layout()->setFormats(ranges);
            doc->markContentsDirty(b.position(), b.length());
        }
        coloured_at_[std::size_t(n)] = text_version_;
    }
    quiet_ = false;
    if (on_coloured) on_coloured();
}

std::optional<QColor> CodeEditor::colour_at(int block, int column) const {
    const QTextBlock b = document()->findBlockByNumber(block);
    if (!b.isValid()) return std::nullopt;
    // Ranges are half open and counted in UTF-16 units: start 1 with length 2 covers columns 1 and
    // 2.
    for (const QTextLayout::FormatRange& range : b.layout()->formats())
        if (column >= range.start && column < range.start + range.length &&
            range.format.hasProperty(QTextFormat::ForegroundBrush))
            return range.format.foreground().color();
    return std::nullopt;
}

}  // namespace orvane::preview_text
