/*
 * Turns a snapshot of terminal cells into coloured rectangles and, for each row, a string with
 * runs of equal style. layout_lines walks the cells once: it resolves a cell's colours, emits
 * background and cursor quads, then appends the text and extends or starts a run. It needs the
 * cells of a row to arrive together. shaped_line_cache_key packs a row's text and runs into one
 * byte string that can serve as a lookup key.
 */
#include "orvane/terminal/layout.hpp"

#include <string>

#include "text.hpp"

namespace orvane::terminal {
namespace {

constexpr float kDimFactor = 0.72f;

// A row's cells mostly share their colours, so each side keeps its last conversion.
class ColourMemo {
  public:
    // Only the colour is compared, so one memo must get the same overrides, fg and bg on every
    // call; layout_lines ensures this with memos that live for a single snapshot. known_ stops a
    // first colour equal to the default-built color_ from returning an unset value_.
    Hsla get(const TerminalColor& color, const ColorOverrides& overrides, Hsla fg, Hsla bg) {
        if (!known_ || !(color_ == color)) {
            color_ = color;
            value_ = to_hsla(color, overrides, fg, bg);
            known_ = true;
        }
        return value_;
    }

  private:
    TerminalColor color_;
    Hsla value_;
    bool known_ = false;
};

}  // namespace

TerminalFont terminal_font(bool bold, bool italic) {
    return TerminalFont{"Fira Code", bold ? 700 : 400, italic, false};
}

GridLayout layout_lines(const CellSnapshot& snap, bool focused, GridOrigin origin, float w,
                        float h) {
    const Hsla default_fg = to_hsla(kDefaultForeground);
    const Hsla default_bg = to_hsla(kDefaultBackground);
    const Hsla selection_bg = to_hsla(kSelectionBackground);
    const Hsla cursor_text = to_hsla(kBlockCursorText);

    GridLayout out;
    out.lines.reserve(snap.rows);
    std::optional<LineRecord> line;
    ColourMemo fg_memo, bg_memo;
    const TerminalFont fonts[2][2] = {{terminal_font(false, false), terminal_font(false, true)},
                                      {terminal_font(true, false), terminal_font(true, true)}};
    // The fonts[] entry of the row's last run, -1 before its first.
    int last_font = -1;
    for (const auto& [point, cell] : snap.cells) {
        // With a display_offset of 3, line -3 lands on row 0 and line -4 is skipped as lying above
        // the view.
        int64_t row = static_cast<int64_t>(point.line) + snap.display_offset;
        if (row < 0) continue;
        // A new row number closes the current record, so a row without cells gets no record at
        // all.
        if (!line || static_cast<int64_t>(line->row) != row) {
            if (line) out.lines.push_back(std::move(*line));
            line = LineRecord{static_cast<size_t>(row), {}, {}};
            line->text.reserve(snap.columns);
            last_font = -1;
        }
        const float x = origin.x + static_cast<float>(point.column) * w;
        const float y = origin.y + static_cast<float>(row) * h;

        Hsla fg = fg_memo.get(cell.fg, snap.overrides, default_fg, default_bg);
        Hsla bg = bg_memo.get(cell.bg, snap.overrides, default_fg, default_bg);
        // The order matters: dim acts on whatever fg holds after the swap, so a dim inverse cell
        // darkens what was its background colour. Selection then replaces bg whatever came before.
        if (cell.flags & kInverse) std::swap(fg, bg);
        if (cell.flags & kDim) fg.l *= kDimFactor;
        const bool selected = snap.selection && snap.selection->contains(point);
        if (selected) bg = selection_bg;

        const bool default_background = std::holds_alternative<NamedColor>(cell.bg) &&
                                        std::get<NamedColor>(cell.bg) == NamedColor::Background;
        // A plain default background needs no quad. The test reads the cell's own bg, not the
        // swapped colour, which is why inverse has to be asked for separately.
        if (selected || (cell.flags & kInverse) || !default_background) {
            out.quads.push_back({x, y, w, h, bg});
        }

        bool block_cursor = false;
        const CursorShape shape = snap.cursor.shape;
        // The cursor quad is pushed after the cell's background quad, so drawing in list order
        // puts it on top. Without focus no cursor is emitted.
        if (focused && shape != CursorShape::Hidden && snap.cursor.point == point) {
            switch (shape) {
                case CursorShape::Block:
                case CursorShape::HollowBlock:
                    out.quads.push_back({x, y, w, h, fg});
                    block_cursor = true;
                    break;
                case CursorShape::Underline:
                    out.quads.push_back({x, y + h - 2, w, 2, fg});
                    break;
                case CursorShape::Beam:
                    out.quads.push_back({x, y, 2, h, fg});
                    break;
                case CursorShape::Hidden:
                    break;
            }
        }

        // Spacer cells add no text, but they are skipped only here so that their background and
        // selection quads are still emitted.
        if (cell.flags & (kWideCharSpacer | kLeadingWideCharSpacer)) continue;
        const size_t start = line->text.size();
        if (cell.flags & kHidden) {
            // Concealed text keeps its columns but shows no glyph.
            line->text += (cell.flags & kWideChar) ? "  " : " ";
        } else {
            append_utf8(line->text, cell.c);
            for (char32_t z : cell.zerowidth)
                append_utf8(line->text, z);
        }
        // Lengths count UTF-8 bytes, not columns: an e with a combining acute accent gives 1 + 2 =
        // 3. The runs of a row therefore add up to the size of its text.
        const size_t len = line->text.size() - start;

        const int bold = (cell.flags & kBold) ? 1 : 0;
        const int italic = (cell.flags & kItalic) ? 1 : 0;
        const int font = bold * 2 + italic;
        // The block quad has the fg colour, so a glyph in fg would vanish on it.
        const Hsla color = block_cursor ? cursor_text : fg;
        std::optional<Underline> underline;
        if (cell.flags & kAnyUnderline) {
            underline = Underline{fg, 1.0f, (cell.flags & kUndercurl) != 0};
        }
        if (!line->runs.empty()) {
            StyleRun& last = line->runs.back();
            // The font index, from 0 for plain to 3 for bold italic, stands in for comparing whole
            // fonts. Any new style field set on a run must join this test, or cells that differ in
            // it would merge.
            if (last_font == font && last.color == color && last.underline == underline) {
                last.len += len;
                continue;
            }
        }
        StyleRun run;
        run.len = len;
        run.font = fonts[bold][italic];
        run.color = color;
        run.underline = underline;
        line->runs.push_back(std::move(run));
        last_font = font;
    }
    // The loop stores a row only when the next one begins, so the last is stored here. A snapshot
    // with no visible cells leaves lines empty.
    if (line) out.lines.push_back(std::move(*line));
    return out;
}

std::string shaped_line_cache_key(const std::string& text, const std::vector<StyleRun>& runs) {
    // Every row's key is made on every paint, so the values go in as their bytes: exact,
    // fixed, and far cheaper than decimal text.
    std::string key;
    key.reserve(text.size() + 16 + runs.size() * 64);
    // Copies the value as it lies in memory, so keys depend on byte order and type sizes and are
    // fit only for comparison within the running program.
    const auto put = [&key](const auto& value) {
        key.append(reinterpret_cast<const char*>(&value), sizeof value);
    };
    const auto put_color = [&put](const Hsla& c) {
        put(c.h);
        put(c.s);
        put(c.l);
        put(c.a);
    };
    // The length first, so that no text can pass for another text's runs.
    put(text.size());
    key += text;
    for (const auto& run : runs) {
        key += '|';
        put(run.len);
        put_color(run.color);
        // Weight and italic are the only font fields that terminal_font varies. A font that
        // differed elsewhere would need more bytes here.
        put(run.font.weight);
        key += run.font.italic ? 'i' : 'n';
        // Each optional part is announced by a marker, '-' when absent, so a run with a colour
        // cannot produce the same bytes as one without it.
        key += run.background ? 'b' : '-';
        if (run.background) put_color(*run.background);
        key += run.underline ? (run.underline->wavy ? 'w' : 'u') : '-';
        if (run.underline) {
            put_color(run.underline->color);
            put(run.underline->thickness);
        }
    }
    return key;
}

}  // namespace orvane::terminal
