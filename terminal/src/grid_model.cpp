/*
 * Keeps a terminal's screen and scroll-back on top of libvterm. Shell output enters through feed,
 * passes the OSC assembler, the pen tracker and the guard in that order and reaches the parser;
 * libvterm then calls back into Impl, which updates scroll-back, stamps, selection and colours and
 * sends out clipboard stores and replies to the shell. Lines count from the top of the screen,
 * negative numbers reaching into the scroll-back, and selection and snapshots share this
 * numbering. The callbacks run inside the calls that feed or resize the grid and take no lock on
 * it, so one thread has to own the model.
 */
#include "orvane/terminal/grid_model.hpp"

#include <vterm.h>

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "osc.hpp"
#include "osc_assembler.hpp"
#include "text.hpp"
#include "vterm_guard.hpp"

namespace orvane::terminal {
namespace {

// libvterm puts this value in the cell to the right of a double-width character. It is no code
// point and must not reach the text.
constexpr uint32_t kWideSpacerChar = 0xFFFFFFFFu;

// libvterm keeps no faint or concealed pen, so the two ride on its alternative-font number
// (SGR 10 to 13), which nothing here draws otherwise.
constexpr unsigned kFontDim = 1;
constexpr unsigned kFontHidden = 2;

// Follows SGR sequences in the output to keep the dim and hidden pen beside libvterm's:
// 2 and 8 set them, 22 clears dim (with bold), 28 clears hidden, 0 and a full reset clear
// both. Stateful across chunks.
class PenTracker {
  public:
    // Feeds the bytes to write(); after every SGR that changed the two flags or the font,
    // writes the SGR that puts them back on the pen.
    template <class Write>
    void feed(std::string_view bytes, Write&& write) {
        // Text is passed on up to and including the final 'm', so the parser has applied the
        // program's SGR before ours follows. With dim off before, "a ESC[2m b" goes out as "a
        // ESC[2m", then "ESC[11m", then "b".
        size_t start = 0;
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (!step(static_cast<unsigned char>(bytes[i]))) continue;
            write(bytes.substr(start, i + 1 - start));
            start = i + 1;
            const char sgr[] = {'\x1b', '[', '1', static_cast<char>('0' + font()), 'm'};
            write(std::string_view(sgr, sizeof sgr));
        }
        if (start < bytes.size()) write(bytes.substr(start));
    }

  private:
    enum class State : uint8_t { Ground, Esc, Csi, CsiOther, String };

    // The two flags are separate bits, so dim and hidden together make font 3, sent as SGR 13, and
    // neither makes font 0, sent as SGR 10.
    unsigned font() const { return (dim_ ? kFontDim : 0) | (hidden_ ? kFontHidden : 0); }

    // True when the byte ended an SGR after which the pen needs our font again.
    bool step(unsigned char b) {
        switch (state_) {
            case State::Ground:
                if (b == 0x1b) state_ = State::Esc;
                return false;
            case State::Esc:
                if (b == '[') {
                    state_ = State::Csi;
                    params_.clear();
                } else if (b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X') {
                    state_ = State::String;
                } else if (b == 'c') {
                    dim_ = hidden_ = false;
                    state_ = State::Ground;
                } else if (b != 0x1b) {
                    state_ = State::Ground;
                }
                return false;
            case State::String:
                // A string ended by ESC and a backslash leaves through Esc, where the backslash
                // leads back to Ground. Text inside a title or clipboard store is therefore not
                // taken for an SGR.
                if (b == 0x1b) state_ = State::Esc;
                if (b == 0x07) state_ = State::Ground;
                return false;
            case State::Csi:
            case State::CsiOther:
                // ESC starts a new sequence and CAN or SUB cancels this one. Other control bytes
                // fall through all the branches and leave the sequence open, since a terminal acts
                // on them without ending it.
                if (b == 0x1b) {
                    state_ = State::Esc;
                } else if (b == 0x18 || b == 0x1a) {
                    state_ = State::Ground;
                } else if (b >= 0x30 && b <= 0x3f) {
                    // A private marker means that a final 'm' is no SGR: "ESC[>4;2m" sets a
                    // keyboard option, and without CsiOther its 2 would turn dim on.
                    if (b == '<' || b == '=' || b == '>' || b == '?') state_ = State::CsiOther;
                    if (params_.size() < 256) params_.push_back(static_cast<char>(b));
                } else if (b >= 0x20 && b <= 0x2f) {
                    state_ = State::CsiOther;
                } else if (b >= 0x40 && b <= 0x7e) {
                    const bool sgr = state_ == State::Csi && b == 'm';
                    state_ = State::Ground;
                    if (sgr) return apply_sgr();
                }
                return false;
        }
        return false;
    }

    bool apply_sgr() {
        const bool was_dim = dim_, was_hidden = hidden_;
        bool font_touched = false;
        std::vector<std::string_view> args;
        std::string_view rest(params_);
        // The loop yields at least one argument, so "ESC[m" gives one empty argument, which reads
        // as code 0 and resets the flags. An empty place between two semicolons counts as 0 in the
        // same way.
        for (;;) {
            const size_t semi = rest.find(';');
            args.push_back(rest.substr(0, semi));
            if (semi == std::string_view::npos) break;
            rest.remove_prefix(semi + 1);
        }
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string_view arg = args[i];
            const bool has_sub = arg.find(':') != std::string_view::npos;
            const std::string_view head = arg.substr(0, arg.find(':'));
            // Sub-parameters after a colon are left out of the number, so "4:3" reads as 4. The
            // cap keeps a long run of digits from overflowing.
            long code = 0;
            for (char c : head)
                code = c >= '0' && c <= '9' ? std::min(code * 10 + (c - '0'), 100000L) : code;
            // In "38;5;2" the step of 2 and the loop's own increment move past the final 2, which
            // would otherwise turn dim on; "38;2;r;g;b" is passed over with a step of 4. The colon
            // form is a single argument and needs no step.
            if ((code == 38 || code == 48 || code == 58) && !has_sub && i + 1 < args.size()) {
                // The colour's own numbers are no SGR codes.
                if (args[i + 1] == "5")
                    i += 2;
                else if (args[i + 1] == "2")
                    i += 4;
                continue;
            }
            if (code == 0) dim_ = hidden_ = false;
            if (code == 2) dim_ = true;
            if (code == 8) hidden_ = true;
            if (code == 22) dim_ = false;
            if (code == 28) hidden_ = false;
            // A font chosen by the program overwrites the number that carries our flags, so it has
            // to be written again even when neither flag changed.
            if (code >= 10 && code <= 19) font_touched = true;
        }
        return font_touched || dim_ != was_dim || hidden_ != was_hidden;
    }

    State state_ = State::Ground;
    std::string params_;
    bool dim_ = false;
    bool hidden_ = false;
};

// The pseudo-terminal cannot be larger either.
constexpr uint32_t kMaxExtent = 65'535;
// A size out of range is pulled into it, not refused: 0 becomes 2 columns, which leaves room for a
// wide character and its spacer.
uint32_t clamp_columns(uint32_t columns) {
    return std::clamp<uint32_t>(columns, 2, kMaxExtent);
}
uint32_t clamp_lines(uint32_t lines) {
    return std::clamp<uint32_t>(lines, 1, kMaxExtent);
}

TerminalColor to_terminal_color(const VTermColor& color) {
    // The default flags are tested first because libvterm sets them beside the colour's type. A
    // default colour would otherwise come out as a plain RGB value and no longer follow the
    // painter's foreground or background.
    if (VTERM_COLOR_IS_DEFAULT_FG(&color)) return NamedColor::Foreground;
    if (VTERM_COLOR_IS_DEFAULT_BG(&color)) return NamedColor::Background;
    if (VTERM_COLOR_IS_INDEXED(&color)) {
        // The parser does not tell SGR 31 from SGR 38;5;1; both paint the same.
        if (color.indexed.idx < 16) return static_cast<NamedColor>(color.indexed.idx);
        return IndexedColor{color.indexed.idx};
    }
    return Rgb{color.rgb.red, color.rgb.green, color.rgb.blue};
}

// Fills a default cell in place: the picture fills thousands per paint.
void fill_cell(const VTermScreenCell& vc, Cell& cell) {
    if (vc.chars[0] == kWideSpacerChar) {
        cell.flags |= kWideCharSpacer;
    } else {
        // An empty cell has 0 here and keeps the character that Cell starts with. The entries
        // after the first are combining marks, ended by a 0 or by the end of the array.
        if (vc.chars[0] != 0) cell.c = static_cast<char32_t>(vc.chars[0]);
        for (int i = 1; i < VTERM_MAX_CHARS_PER_CELL && vc.chars[i] != 0; ++i) {
            cell.zerowidth.push_back(static_cast<char32_t>(vc.chars[i]));
        }
        if (vc.width == 2) cell.flags |= kWideChar;
    }
    if (vc.attrs.bold) cell.flags |= kBold;
    if (vc.attrs.italic) cell.flags |= kItalic;
    if (vc.attrs.reverse) cell.flags |= kInverse;
    if (vc.attrs.font & kFontDim) cell.flags |= kDim;
    if (vc.attrs.font & kFontHidden) cell.flags |= kHidden;
    switch (vc.attrs.underline) {
        case VTERM_UNDERLINE_SINGLE:
            cell.flags |= kUnderline;
            break;
        case VTERM_UNDERLINE_DOUBLE:
            cell.flags |= kDoubleUnderline;
            break;
        case VTERM_UNDERLINE_CURLY:
            cell.flags |= kUndercurl;
            break;
        default:
            break;
    }
    cell.fg = to_terminal_color(vc.fg);
    cell.bg = to_terminal_color(vc.bg);
}

Cell to_cell(const VTermScreenCell& vc) {
    Cell cell;
    fill_cell(vc, cell);
    return cell;
}

// Tells which cells at the end of a line can be left out of the scroll-back. A coloured
// background, reverse video or an underline shows without a character, so such cells stay; a
// written space has a character of its own and stays too.
bool is_plain_blank(const VTermScreenCell& vc) {
    return vc.chars[0] == 0 && VTERM_COLOR_IS_DEFAULT_BG(&vc.bg) && !vc.attrs.reverse &&
           vc.attrs.underline == 0;
}

void to_vterm_rgb(VTermColor* out, Rgb rgb) {
    vterm_color_rgb(out, rgb.r, rgb.g, rgb.b);
}

}  // namespace

// Holds the libvterm handle and all that its callbacks change. libvterm keeps a raw pointer to
// this object as user data and write_vterm captures it as well, so it must not be copied or moved
// while vt lives; GridModel holds it on the heap for that.
struct GridModel::Impl {
    struct Anchor {
        Point point;
        Side side;
    };
    // The start is where the selection began and may lie after the end when the mouse went
    // backwards; selection_range puts the two in order.
    struct Selection {
        Anchor start;
        Anchor end;
    };

    explicit Impl(EventProxy proxy) : listener(std::move(proxy)) {}

    VTerm* vt = nullptr;
    // Screen and state belong to vt and are released with it, so neither is freed on its own.
    VTermScreen* screen = nullptr;
    VTermState* state = nullptr;
    EventProxy listener;
    // A clipboard store of the largest payload plus its "52;c;" head stays whole.
    OscAssembler assembler{kMaxClipboardPayload + 64};
    PenTracker pen;
    VtermGuard guard;
    const VtermGuard::Sink write_vterm = [this](std::string_view part) {
        vterm_input_write(vt, part.data(), part.size());
    };
    // Oldest line first; trailing blank cells are not kept.
    std::deque<std::vector<VTermScreenCell>> scrollback;
    int32_t display_offset = 0;
    // A fresh number for each screen line whenever the screen reports it changed, and one for
    // the whole scroll-back whenever a line enters or leaves it: a painter keeps what it drew
    // of a line for as long as its number stays.
    std::vector<uint64_t> line_stamps;
    uint64_t scrollback_stamp = 0;
    uint64_t last_stamp = 0;
    std::optional<Selection> selection;
    ColorOverrides overrides{};
    bool cursor_visible = true;
    int cursor_shape = VTERM_PROP_CURSORSHAPE_BLOCK;
    // While set, output of the parser goes here instead of to the shell (mode probes).
    std::string* probe = nullptr;

    int rows() const {
        int r = 0, c = 0;
        vterm_get_size(vt, &r, &c);
        return r;
    }
    int cols() const {
        int r = 0, c = 0;
        vterm_get_size(vt, &r, &c);
        return c;
    }

    // The default colours come from the parser's state with their default flags set, so a made-up
    // cell turns into the same named foreground and background as a real empty one.
    VTermScreenCell blank_cell() const {
        VTermScreenCell cell{};
        cell.width = 1;
        vterm_state_get_default_colors(state, &cell.fg, &cell.bg);
        return cell;
    }

    VTermScreenCell raw_cell(int32_t line, uint32_t column) const {
        if (line < 0) {
            // Line -1 is the newest line in the scroll-back. With 100 lines kept, -1 gives index
            // 99 and -100 gives index 0; the caller must not ask for anything older. Rows can be
            // shorter than the grid because their blank tail was cut or the grid was narrower
            // then.
            const auto& row = scrollback[scrollback.size() + line];
            return column < row.size() ? row[column] : blank_cell();
        }
        VTermScreenCell cell{};
        if (!vterm_screen_get_cell(screen, VTermPos{line, static_cast<int>(column)}, &cell)) {
            return blank_cell();
        }
        return cell;
    }

    // Keeps the selection on the same text when that text moves: a line leaving the top of the
    // screen for the scroll-back goes from 0 to -1. An anchor may end up before the oldest line
    // kept, which selection_range then cuts off.
    void shift_selection(int32_t lines) {
        if (!selection) return;
        selection->start.point.line += lines;
        selection->end.point.line += lines;
    }

    void emit(TerminalCoreEvent::Kind kind) const { listener.send_event({kind}); }

    // --- libvterm callbacks ---

    static void on_output(const char* s, size_t len, void* user) {
        auto* self = static_cast<Impl*>(user);
        // The mode probes make libvterm produce key bytes that nobody typed; they are caught here
        // so that the shell never receives them.
        if (self->probe) {
            self->probe->append(s, len);
            return;
        }
        self->listener.send_event(
            {TerminalCoreEvent::Kind::PtyWrite, ClipboardKind::Clipboard, std::string(s, len)});
    }

    static int on_settermprop(VTermProp prop, VTermValue* val, void* user) {
        auto* self = static_cast<Impl*>(user);
        switch (prop) {
            case VTERM_PROP_CURSORVISIBLE:
                self->cursor_visible = val->boolean != 0;
                break;
            case VTERM_PROP_CURSORSHAPE:
                self->cursor_shape = val->number;
                break;
            case VTERM_PROP_CURSORBLINK:
                self->emit(TerminalCoreEvent::Kind::CursorBlinkingChange);
                break;
            case VTERM_PROP_TITLE:
            case VTERM_PROP_ICONNAME:
                self->emit(TerminalCoreEvent::Kind::Title);
                break;
            default:
                break;
        }
        // The screen applies a property only when the callback accepts it.
        return 1;
    }

    static int on_damage(VTermRect rect, void* user) {
        auto* self = static_cast<Impl*>(user);
        // The rectangle is held to the stamps at hand because libvterm can report damage while it
        // resizes, before stamp_everything has fitted the list to the new number of rows.
        const int end = std::min<int>(rect.end_row, static_cast<int>(self->line_stamps.size()));
        for (int row = std::max(rect.start_row, 0); row < end; ++row)
            self->line_stamps[static_cast<size_t>(row)] = ++self->last_stamp;
        return 1;
    }

    // Gives every line a number that was not used before, so nothing a painter kept from the old
    // size can match. It reads rows() and so has to run after the size has changed.
    void stamp_everything() {
        line_stamps.assign(static_cast<size_t>(rows()), 0);
        for (auto& stamp : line_stamps)
            stamp = ++last_stamp;
        scrollback_stamp = ++last_stamp;
    }

    static int on_bell(void* user) {
        static_cast<Impl*>(user)->emit(TerminalCoreEvent::Kind::Bell);
        return 1;
    }

    static int on_pushline(int cols, const VTermScreenCell* cells, void* user) {
        auto* self = static_cast<Impl*>(user);
        int keep = cols;
        // Cuts the blank tail: an 80-column line holding just "ls" is stored as 2 cells. raw_cell
        // and on_popline fill the rest in again.
        while (keep > 0 && is_plain_blank(cells[keep - 1]))
            --keep;
        self->scrollback.emplace_back(cells, cells + keep);
        self->scrollback_stamp = ++self->last_stamp;
        if (self->scrollback.size() > kScrollbackLines) self->scrollback.pop_front();
        // A view scrolled back keeps showing the same lines while output arrives.
        if (self->display_offset > 0) {
            // Going from 5 to 6 offsets the new line below the view. The limit counts once the
            // scroll-back is full, when the line just dropped at the front may be the one at the
            // top of the view.
            self->display_offset = std::min<int32_t>(self->display_offset + 1,
                                                     static_cast<int32_t>(self->scrollback.size()));
        }
        self->shift_selection(-1);
        return 1;
    }

    static int on_popline(int cols, VTermScreenCell* cells, void* user) {
        auto* self = static_cast<Impl*>(user);
        // libvterm asks for lines back when the screen grows taller; 0 tells it that there are
        // none.
        if (self->scrollback.empty()) return 0;
        const auto& row = self->scrollback.back();
        VTermScreenCell blank = self->blank_cell();
        for (int i = 0; i < cols; ++i) {
            cells[i] = static_cast<size_t>(i) < row.size() ? row[i] : blank;
        }
        // A wide character that no longer fits: libvterm would write its spacer past the row.
        if (cols > 0 && cells[cols - 1].width > 1) cells[cols - 1] = blank;
        self->scrollback.pop_back();
        self->scrollback_stamp = ++self->last_stamp;
        // The scroll-back is one line shorter now, and an offset beyond its length would make
        // raw_cell read before the first row.
        self->display_offset =
            std::min<int32_t>(self->display_offset, static_cast<int32_t>(self->scrollback.size()));
        self->shift_selection(1);
        return 1;
    }

    static int on_osc(const char* command, size_t len, void* user) {
        auto* self = static_cast<Impl*>(user);
        handle_osc(std::string_view(command, len), self->overrides, self->listener);
        return 1;
    }

    static int on_csi(const char* leader, const long args[], int argcount, const char* intermed,
                      char command, void* user) {
        auto* self = static_cast<Impl*>(user);
        // Receives the CSI sequences that libvterm does not handle itself. The size queries are
        // accepted with 1, and 0 leaves all others unrecognised. CSI_ARG removes the sub-parameter
        // flag that libvterm stores inside the argument.
        if (command == 't' && !leader && !intermed && argcount > 0) {
            long what = CSI_ARG(args[0]);
            if (what == 14 || what == 16 || what == 18) {
                self->emit(TerminalCoreEvent::Kind::TextAreaSizeRequest);
                return 1;
            }
        }
        return 0;
    }
};

GridModel::GridModel(uint32_t columns, uint32_t lines, EventProxy listener)
    : impl_(std::make_unique<Impl>(std::move(listener))) {
    // libvterm keeps the address of both callback tables and does not copy them, so they are
    // static and outlive every model.
    static const VTermScreenCallbacks screen_callbacks = {
        .damage = &Impl::on_damage,
        .moverect = nullptr,
        .movecursor = nullptr,
        .settermprop = &Impl::on_settermprop,
        .bell = &Impl::on_bell,
        .resize = nullptr,
        .sb_pushline = &Impl::on_pushline,
        .sb_popline = &Impl::on_popline,
    };
    static const VTermParserCallbacks fallbacks = {
        .text = nullptr,
        .control = nullptr,
        .escape = nullptr,
        .csi = &Impl::on_csi,
        .osc = &Impl::on_osc,
        .dcs = nullptr,
        .resize = nullptr,
    };
    Impl& m = *impl_;
    // vterm_new takes rows before columns, the reverse of this constructor's order.
    m.vt =
        vterm_new(static_cast<int>(clamp_lines(lines)), static_cast<int>(clamp_columns(columns)));
    vterm_set_utf8(m.vt, 1);
    vterm_output_set_callback(m.vt, &Impl::on_output, &m);
    m.screen = vterm_obtain_screen(m.vt);
    m.state = vterm_obtain_state(m.vt);
    // The stamps exist before the callbacks are set, so the first damage report finds an entry for
    // every row.
    m.stamp_everything();
    vterm_screen_set_callbacks(m.screen, &screen_callbacks, &m);
    // Damage is gathered into one rectangle and reported when flushed, after each feed.
    vterm_screen_set_damage_merge(m.screen, VTERM_DAMAGE_SCROLL);
    vterm_screen_set_unrecognised_fallbacks(m.screen, &fallbacks, &m);
    vterm_screen_enable_altscreen(m.screen, 1);
    // Default cells carry the default flags, so painting tells them from explicit colours.
    VTermColor fg, bg;
    to_vterm_rgb(&fg, kDefaultForeground);
    to_vterm_rgb(&bg, kDefaultBackground);
    vterm_state_set_default_colors(m.state, &fg, &bg);
    // The reset comes last: it clears the cells with the default colours just set, and its reports
    // of cursor properties already reach on_settermprop.
    vterm_screen_reset(m.screen, 1);
}

GridModel::~GridModel() {
    vterm_free(impl_->vt);
}

// The pen tracker stands before the guard, so the font sequences it adds are checked like the
// shell's own bytes. Sequences cut between two calls are continued, as these stages keep their
// state from one feed to the next.
void GridModel::feed(std::string_view bytes) {
    impl_->assembler.feed(bytes, [this](std::string_view piece) {
        impl_->pen.feed(piece, [this](std::string_view part) {
            impl_->guard.feed(part, columns(), impl_->write_vterm);
        });
    });
    // Without this flush the merged damage would stay inside libvterm and the changed rows would
    // keep their old stamps.
    vterm_screen_flush_damage(impl_->screen);
}

void GridModel::resize(uint32_t columns, uint32_t lines) {
    Impl& m = *impl_;
    const int old_rows = m.rows(), old_cols = m.cols();
    const int rows = static_cast<int>(clamp_lines(lines));
    const int cols = static_cast<int>(clamp_columns(columns));
    // This call can run on_pushline and on_popline, so scroll-back, selection and display offset
    // may differ once it returns.
    vterm_set_size(m.vt, rows, cols);
    if (rows < old_rows || cols < old_cols) {
        // Libvterm keeps the margins' top and left as they were and moves the cursor up with
        // the lines it pushes into the scroll-back, even past the top; the next line feed,
        // insert or erase then writes outside the grid. The margins are reset (as other
        // terminals do on a resize) and the cursor put back on the grid. This ends any
        // sequence in progress, so the guard starts afresh.
        VTermPos pos{};
        vterm_state_get_cursorpos(m.state, &pos);
        // The cursor is read before this is sent because setting the margins can move it to the
        // top left corner. Positions in the sequence count from 1: after shrinking from 80 to 40
        // columns, a cursor at column 60 is held to 39 and sent as 40.
        const std::string fix = "\x1b[r\x1b[s\x1b[" + std::to_string(std::max(pos.row, 0) + 1) +
                                ";" + std::to_string(std::clamp(pos.col, 0, cols - 1) + 1) + "H";
        vterm_input_write(m.vt, fix.data(), fix.size());
        m.guard.restart();
    }
    impl_->display_offset =
        std::min<int32_t>(impl_->display_offset, static_cast<int32_t>(impl_->scrollback.size()));
    vterm_screen_flush_damage(m.screen);
    m.stamp_everything();
}

uint32_t GridModel::columns() const {
    return static_cast<uint32_t>(impl_->cols());
}
uint32_t GridModel::lines() const {
    return static_cast<uint32_t>(impl_->rows());
}

size_t GridModel::scrollback_len() const {
    return impl_->scrollback.size();
}
int32_t GridModel::display_offset() const {
    return impl_->display_offset;
}
void GridModel::scroll_to_bottom() {
    impl_->display_offset = 0;
}

void GridModel::scroll_display(int32_t delta) {
    // The sum is made in 64 bits so that a huge delta cannot overflow before it is clamped. With
    // 100 lines kept and an offset of 10, a delta of -20 gives 0 and one of 500 gives 100.
    int64_t next = static_cast<int64_t>(impl_->display_offset) + delta;
    next = std::clamp<int64_t>(next, 0, static_cast<int64_t>(impl_->scrollback.size()));
    impl_->display_offset = static_cast<int32_t>(next);
}

// Finds the mode by asking libvterm what it would send for the Up key: ESC O A in application
// mode, ESC [ A otherwise. The probe must be cleared before returning, or later replies would be
// written to a dead string.
bool GridModel::app_cursor() const {
    std::string out;
    impl_->probe = &out;
    vterm_keyboard_key(impl_->vt, VTERM_KEY_UP, VTERM_MOD_NONE);
    impl_->probe = nullptr;
    // The second form is the same answer with an 8-bit control byte. Its literal is split because
    // 'A' is a hex digit and would be read as part of the escape.
    return out == "\x1bOA" || out ==
                                  "\x8f"
                                  "A";
}

// libvterm emits the opening paste mark just when the program has turned the mode on, so any
// output at all means yes. The mark goes to the probe, not to the shell.
bool GridModel::bracketed_paste() const {
    std::string out;
    impl_->probe = &out;
    vterm_keyboard_start_paste(impl_->vt);
    impl_->probe = nullptr;
    return !out.empty();
}

void GridModel::start_selection(Point point, Side side) {
    impl_->selection = Impl::Selection{{point, side}, {point, side}};
}

void GridModel::extend_selection(Point point, Side side) {
    if (impl_->selection) impl_->selection->end = {point, side};
}

void GridModel::clear_selection() {
    impl_->selection.reset();
}

// Turns the two anchors into an inclusive range of cells within the grid and its scroll-back, or
// none when they enclose nothing. The stored anchors stay as they are, so a selection cut by the
// limits is worked out afresh on each call.
std::optional<SelectionRange> GridModel::selection_range() const {
    if (!impl_->selection) return std::nullopt;
    auto start = impl_->selection->start;
    auto end = impl_->selection->end;
    if (end.point < start.point) std::swap(start, end);
    const uint32_t cols = columns();
    // Identical anchors, or the right side of a cell followed by the left side of the next,
    // enclose nothing.
    if (start.point == end.point && start.side == end.side) return std::nullopt;
    if (start.side == Side::Right && end.side == Side::Left && start.point.line == end.point.line &&
        start.point.column + 1 == end.point.column) {
        return std::nullopt;
    }
    if (start.point != end.point) {
        if (end.side == Side::Left) {
            if (end.point.column == 0) {
                end.point.column = cols - 1;
                end.point.line -= 1;
            } else {
                end.point.column -= 1;
            }
        }
        if (start.side == Side::Right) {
            start.point.column += 1;
            if (start.point.column >= cols) {
                start.point.column = 0;
                start.point.line += 1;
            }
        }
    }
    // The anchors may point at lines that have since been dropped or cut off by a resize, and at
    // columns of a wider grid. A range wholly outside is none, and one partly outside is trimmed.
    const int32_t top = -static_cast<int32_t>(impl_->scrollback.size());
    const int32_t bottom = static_cast<int32_t>(lines()) - 1;
    if (end.point.line < top || start.point.line > bottom) return std::nullopt;
    if (start.point.line < top) start.point = {top, 0};
    if (end.point.line > bottom) end.point = {bottom, cols - 1};
    start.point.column = std::min(start.point.column, cols - 1);
    end.point.column = std::min(end.point.column, cols - 1);
    if (end.point < start.point) return std::nullopt;
    return SelectionRange{start.point, end.point};
}

std::string GridModel::selection_text() const {
    auto range = selection_range();
    if (!range) return {};
    const uint32_t cols = columns();
    std::string out;
    for (int32_t line = range->start.line; line <= range->end.line; ++line) {
        uint32_t from = line == range->start.line ? range->start.column : 0;
        uint32_t to = line == range->end.line ? range->end.column : cols - 1;
        std::string text;
        for (uint32_t column = from; column <= to; ++column) {
            Cell cell = to_cell(impl_->raw_cell(line, column));
            // The wide character itself was already written from the cell before, so its spacer
            // adds nothing.
            if (cell.flags & (kWideCharSpacer | kLeadingWideCharSpacer)) continue;
            append_utf8(text, cell.c);
            for (char32_t z : cell.zerowidth)
                append_utf8(text, z);
        }
        // A line selected through to its last column loses its trailing spaces, which are mostly
        // padding. When the selection stops earlier on its last line, the spaces in it were picked
        // by the user and stay.
        if (line != range->end.line || to == cols - 1) {
            while (!text.empty() && text.back() == ' ')
                text.pop_back();
        }
        if (line != range->start.line) out.push_back('\n');
        out += text;
    }
    return out;
}

CellSnapshot GridModel::snapshot() const {
    return snapshot_rows(nullptr);
}

// With a null pointer all rows are filled in. Otherwise the cells of unwanted rows are missing,
// also those beyond the end of the vector, so a cell has to be placed by its point and not by its
// index.
CellSnapshot GridModel::snapshot_rows(const std::vector<bool>* wanted) const {
    const Impl& m = *impl_;
    CellSnapshot snap;
    snap.columns = columns();
    snap.rows = lines();
    snap.display_offset = m.display_offset;
    if (!wanted) snap.cells.reserve(static_cast<size_t>(snap.columns) * snap.rows);
    for (uint32_t row = 0; row < snap.rows; ++row) {
        if (wanted && (row >= wanted->size() || !(*wanted)[row])) continue;
        int32_t line = static_cast<int32_t>(row) - m.display_offset;
        for (uint32_t column = 0; column < snap.columns; ++column) {
            IndexedCell& cell = snap.cells.emplace_back();
            cell.point = Point{line, column};
            fill_cell(m.raw_cell(line, column), cell.cell);
        }
    }
    VTermPos pos{};
    vterm_state_get_cursorpos(m.state, &pos);
    // The cursor is given as a line of the screen, whatever the scroll position, so display_offset
    // has to be added to get its row in the view.
    snap.cursor.point = Point{pos.row, static_cast<uint32_t>(std::max(pos.col, 0))};
    if (!m.cursor_visible) {
        snap.cursor.shape = CursorShape::Hidden;
    } else if (m.cursor_shape == VTERM_PROP_CURSORSHAPE_UNDERLINE) {
        snap.cursor.shape = CursorShape::Underline;
    } else if (m.cursor_shape == VTERM_PROP_CURSORSHAPE_BAR_LEFT) {
        snap.cursor.shape = CursorShape::Beam;
    } else {
        snap.cursor.shape = CursorShape::Block;
    }
    snap.selection = selection_range();
    snap.overrides = m.overrides;
    return snap;
}

// Gives one number per visible row that changes when the row's cells may have changed. Moving the
// selection or the cursor and overriding a colour do not count as such, so a painter has to
// compare those itself.
std::vector<uint64_t> GridModel::row_stamps() const {
    Impl& m = *impl_;
    // Damage that is still being gathered has to be stamped first, or a changed row would be
    // reported with its old number.
    vterm_screen_flush_damage(m.screen);
    std::vector<uint64_t> stamps(static_cast<size_t>(m.rows()));
    for (size_t row = 0; row < stamps.size(); ++row) {
        const int64_t line = static_cast<int64_t>(row) - m.display_offset;
        stamps[row] =
            line < 0 ? m.scrollback_stamp
                     : m.line_stamps[std::min(static_cast<size_t>(line), m.line_stamps.size() - 1)];
    }
    return stamps;
}

const ColorOverrides& GridModel::color_overrides() const {
    return impl_->overrides;
}

}  // namespace orvane::terminal
