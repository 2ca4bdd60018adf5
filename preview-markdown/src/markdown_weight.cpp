#include "orvane/preview_markdown/markdown_weight.hpp"

#include <md4c.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace orvane::preview_markdown {

namespace {

// Costs of the reader's steps in weight units (about a nanosecond each), measured on
// Qt 6.4 with the shapes that grow fastest. Each piece of text or span the reader meets
// measures the line of its paragraph so far again, characters and format changes.
constexpr double kPerEvent = 1000.0;
constexpr double kPerBlock = 3000.0;
constexpr double kPerLineCharacter = 8.0;
constexpr double kPerLineSpan = 30.0;
// Inline HTML goes through Qt's HTML reader, a piece at a time.
constexpr double kPerInlineHtml = 4.0;
// A list item searches the items before it in its list, a table the tables before it and
// a cell the cells before it in its table.
constexpr double kPerEarlierItem = 60.0;
constexpr double kPerEarlierTable = 2000.0;
// A table also goes over the document read so far: a small table every ten sections of a
// 1 MiB document, 1,400 tables, takes the reader 15 s.
constexpr double kPerTableEarlierByte = 20.0;
constexpr double kPerEarlierCell = 80.0;
// An HTML block goes through Qt's HTML reader, whose time grows with its length squared.
constexpr double kPerHtmlCharacterSquared = 0.08;

// A table is laid out at once on the window's thread.
constexpr std::size_t kLargestTable = 2048;
// Its layout, measured on Qt 6.4 at a pane's width: a cell of an outermost table, and each
// character in one; a table within a cell costs the cell's share again, about twice.
constexpr double kPerTableCell = 40e3;
constexpr double kPerTableCharacter = 150.0;
constexpr double kPerTableLevel = 2.5;

bool is_text_block(MD_BLOCKTYPE type) {
    switch (type) {
        case MD_BLOCK_P:
        case MD_BLOCK_H:
        case MD_BLOCK_CODE:
        case MD_BLOCK_HTML:
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
        case MD_BLOCK_LI:
            return true;
        default:
            return false;
    }
}

// The nesting of the tags in the HTML that Markdown lets through, fed piece by piece as the
// parser hands it out; a tag may span pieces. Only the elements Qt's layout nests are
// counted, and only their opening and closing: attributes, comments and quotes are not
// read, so a stray '>' may end a tag early, which counts the same tags.
class HtmlNesting {
  public:
    template <class Open, class Close>
    void feed(std::string_view html, Open&& open, Close&& close) {
        for (const char ch : html) {
            const char c = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
            switch (state_) {
                case State::Text:
                    if (c == '<') {
                        state_ = State::Open;
                        closing_ = false;
                        name_.clear();
                    }
                    break;
                case State::Open:
                    if (c == '/' && !closing_) {
                        closing_ = true;
                    } else if (c >= 'a' && c <= 'z') {
                        name_ += c;
                        state_ = State::Name;
                    } else {
                        state_ = c == '>' ? State::Text : c == '<' ? State::Open : State::Inside;
                    }
                    break;
                case State::Name:
                    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
                        if (name_.size() < 12) name_ += c;
                        break;
                    }
                    if (closing_)
                        close(std::string_view(name_));
                    else
                        open(std::string_view(name_));
                    state_ = c == '>' ? State::Text : State::Inside;
                    break;
                case State::Inside:
                    if (c == '>') state_ = State::Text;
                    break;
            }
        }
    }

  private:
    enum class State { Text, Open, Name, Inside };
    State state_ = State::Text;
    bool closing_ = false;
    std::string name_;
};

bool is_html_block(std::string_view tag) {
    return tag == "div" || tag == "blockquote" || tag == "ul" || tag == "ol" || tag == "dl";
}

struct Weigher {
    MarkdownWeight weight;
    // The text, and how far into it the parser has handed out text.
    const char* start = nullptr;
    std::size_t length = 0;
    std::size_t read = 0;
    // Characters of the current block and of its current run without white space; the
    // characters and spans of the block's current line, which the reader measures again.
    std::size_t block = 0;
    std::size_t run = 0;
    std::size_t line = 0;
    std::size_t spans = 0;
    bool in_code = false;
    bool in_html = false;
    std::size_t html = 0;
    // Items of each open list, innermost last.
    std::vector<std::size_t> lists;
    std::size_t tables = 0;
    std::size_t cells = 0;
    // Open tables, Markdown's and HTML's, and the layout of the outermost one so far; open
    // HTML blocks and tables.
    std::size_t table_depth = 0;
    double table_layout = 0;
    double table_level = 1;
    std::size_t html_depth = 0;
    std::size_t html_tables = 0;
    HtmlNesting html_tags;

    void open_table() {
        if (table_depth++ == 0) table_layout = 0;
        weight.deepest_table = std::max(weight.deepest_table, table_depth);
        table_level = std::pow(kPerTableLevel, double(std::min<std::size_t>(table_depth, 64) - 1));
    }

    void close_table() {
        if (table_depth == 0) return;
        --table_depth;
        table_level = std::pow(kPerTableLevel, double(std::max<std::size_t>(table_depth, 1) - 1));
    }

    void table_cost(double units) {
        if (table_depth == 0) return;
        table_layout += units * table_level;
        weight.table_layout_units = std::max(weight.table_layout_units, table_layout);
    }

    // Qt's reader joins the HTML of the pieces while their tags stay open, across blocks:
    // the nesting goes on from one piece to the next.
    void feed_html(std::string_view piece) {
        html_tags.feed(
            piece,
            [this](std::string_view tag) {
                if (tag == "table") {
                    open_table();
                    ++html_tables;
                    ++html_depth;
                } else if (tag == "td" || tag == "th") {
                    table_cost(kPerTableCell);
                } else if (is_html_block(tag)) {
                    ++html_depth;
                }
                weight.deepest_html = std::max(weight.deepest_html, html_depth);
            },
            [this](std::string_view tag) {
                // A closing tag closes only what HTML opened, never a Markdown table.
                if (tag == "table" && html_tables > 0) {
                    --html_tables;
                    close_table();
                }
                if ((tag == "table" || is_html_block(tag)) && html_depth > 0) --html_depth;
            });
        table_cost(kPerTableCharacter * double(piece.size()));
    }

    void end_block() {
        weight.longest_block = std::max(weight.longest_block, block);
        block = 0;
        run = 0;
        line = 0;
        spans = 0;
    }

    void event() {
        weight.import_units +=
            kPerEvent + kPerLineCharacter * double(line) + kPerLineSpan * double(spans);
    }

    void span() {
        event();
        ++spans;
    }

    void enter(MD_BLOCKTYPE type) {
        if (is_text_block(type)) end_block();
        weight.import_units += kPerBlock;
        switch (type) {
            case MD_BLOCK_UL:
            case MD_BLOCK_OL:
                lists.push_back(0);
                break;
            case MD_BLOCK_LI:
                if (!lists.empty()) weight.import_units += kPerEarlierItem * double(lists.back()++);
                break;
            case MD_BLOCK_TABLE:
                weight.import_units += kPerEarlierTable * double(tables++) +
                                       kPerTableEarlierByte * double(read);
                cells = 0;
                open_table();
                break;
            case MD_BLOCK_TH:
            case MD_BLOCK_TD:
                weight.import_units += kPerEarlierCell * double(cells++);
                weight.largest_table = std::max(weight.largest_table, cells);
                table_cost(kPerTableCell);
                break;
            case MD_BLOCK_CODE:
                in_code = true;
                break;
            case MD_BLOCK_HTML:
                in_html = true;
                html = 0;
                break;
            default:
                break;
        }
        event();
    }

    void leave(MD_BLOCKTYPE type) {
        if (is_text_block(type)) end_block();
        switch (type) {
            case MD_BLOCK_UL:
            case MD_BLOCK_OL:
                if (!lists.empty()) lists.pop_back();
                break;
            case MD_BLOCK_TABLE:
                close_table();
                break;
            case MD_BLOCK_CODE:
                in_code = false;
                break;
            case MD_BLOCK_HTML:
                in_html = false;
                weight.import_units += kPerHtmlCharacterSquared * double(html) * double(html);
                break;
            default:
                break;
        }
        event();
    }

    void text(MD_TEXTTYPE type, const MD_CHAR* chars, MD_SIZE size) {
        event();
        // Entities and replaced characters are not in the text.
        const auto at = reinterpret_cast<std::uintptr_t>(chars) - reinterpret_cast<std::uintptr_t>(start);
        if (at < length) read = std::max(read, std::size_t(at) + size);
        // Markup is not shown: HTML weighs by its own reader's cost.
        if (in_html) {
            html += size;
            feed_html(std::string_view(chars, size));
            return;
        }
        if (type == MD_TEXT_HTML) {
            for (int i = 1; i < kPerInlineHtml; ++i) event();
            ++spans;
            feed_html(std::string_view(chars, size));
            return;
        }
        // A hard break starts a line of its own within the block.
        if (type == MD_TEXT_BR) {
            weight.import_units += kPerEvent;
            line = 0;
            spans = 0;
            run = 0;
            return;
        }
        for (MD_SIZE i = 0; i < size; ++i) {
            const unsigned char c = static_cast<unsigned char>(chars[i]);
            // A code block's lines are blocks of their own.
            if (c == '\n' && in_code) {
                end_block();
                weight.import_units += kPerBlock;
                continue;
            }
            // Continuation bytes are part of the character before them.
            if ((c & 0xC0) == 0x80) continue;
            ++block;
            ++line;
            table_cost(kPerTableCharacter);
            if (in_code) continue;
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                run = 0;
            } else {
                weight.longest_run = std::max(weight.longest_run, ++run);
            }
        }
        if (type == MD_TEXT_SOFTBR) run = 0;
    }
};

}  // namespace

MarkdownWeight weigh_markdown(std::string_view text, unsigned flags) {
    Weigher w;
    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags = flags;
    parser.enter_block = [](MD_BLOCKTYPE type, void*, void* self) {
        static_cast<Weigher*>(self)->enter(type);
        return 0;
    };
    parser.leave_block = [](MD_BLOCKTYPE type, void*, void* self) {
        static_cast<Weigher*>(self)->leave(type);
        return 0;
    };
    parser.enter_span = [](MD_SPANTYPE, void*, void* self) {
        static_cast<Weigher*>(self)->span();
        return 0;
    };
    parser.leave_span = [](MD_SPANTYPE, void*, void* self) {
        static_cast<Weigher*>(self)->span();
        return 0;
    };
    parser.text = [](MD_TEXTTYPE type, const MD_CHAR* chars, MD_SIZE size, void* self) {
        static_cast<Weigher*>(self)->text(type, chars, size);
        return 0;
    };
    // md4c 0.4 runs C string functions over the text, which must therefore end in a NUL
    // (Qt's reader hands it a QByteArray, which does).
    const std::string terminated(text);
    w.start = terminated.c_str();
    w.length = terminated.size();
    if (md_parse(terminated.c_str(), static_cast<MD_SIZE>(terminated.size()), &parser, &w) != 0)
        w.weight.failed = true;
    w.end_block();
    return w.weight;
}

bool markdown_fits(const MarkdownWeight& weight, double import_budget) {
    return !weight.failed && weight.import_units <= import_budget &&
           weight.longest_block <= kLongestBlock && weight.longest_run <= kLongestRun &&
           weight.largest_table <= kLargestTable && weight.deepest_table <= kDeepestTable &&
           weight.deepest_html <= kDeepestHtml && weight.table_layout_units <= kTableLayoutBudget;
}

}  // namespace orvane::preview_markdown
