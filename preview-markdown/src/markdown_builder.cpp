#include "markdown_builder.hpp"

#include <md4c.h>

#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QUrl>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "commonmark_031.hpp"
#include "document_copy.hpp"
#include "html_entities.hpp"
#include "html_reader.hpp"
#include "orvane/i18n/plural.hpp"
#include "picture_object.hpp"
#include "text_cost.hpp"

namespace orvane::preview_markdown {

namespace {

// What the builder's steps cost, in units of about a nanosecond (Release, Qt 6.4, the
// parser's own time included): a character copied into the document, one insertion through
// the cursor, a block, a table's cell, a format worked out again, and each of the parser's
// callbacks. Measured over the shapes that cost most per byte, rounded up.
constexpr double kPerCharacter = 20;
constexpr double kPerInsert = 1400;
constexpr double kPerBlock = 4000;
constexpr double kPerCell = 3500;
constexpr double kPerFormat = 300;
constexpr double kPerCallback = 120;
// A token of HTML, read and acted on; an emoji's object, and its picture, drawn once for
// each kind.
constexpr double kPerHtmlToken = 450;
// An item joining its list, whose items Qt marks changed at each one added.
constexpr double kPerListItem = 2500;
constexpr double kPerEmoji = 500;
constexpr double kEmojiDrawing = 400e3;
// A byte of the source read again, past the parser, to find where a comment ends.
constexpr double kPerByteRead = 1;

constexpr unsigned kFlags = MD_DIALECT_GITHUB;

// Space between blocks, in pixels.
constexpr qreal kParagraphSpacing = 8;
constexpr qreal kTightItemSpacing = 2;
constexpr qreal kHeadingAbove = 10;
constexpr qreal kHeadingBelow = 6;
constexpr qreal kTableSpacing = 12;
// Lists and quotes nested deeper than this are drawn at this depth.
constexpr int kDeepestIndent = 16;
constexpr int kListPart = 128;
// What a change of format costs the layout of its block, on top of its characters.
constexpr double kFormatRunCost = 3000;
// How far down the open boxes a block looks for what it is in (an item, a heading, code,
// an alignment); quotes and lists are counted however deep.
constexpr int kNearBoxes = 64;

QString to_qstring(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// An attribute of md4c's (a link's target, a picture's source or title), its entities
// decoded.
std::string attribute_text(const MD_ATTRIBUTE& attribute) {
    std::string out;
    if (!attribute.text) return out;
    for (unsigned i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
        const std::string_view piece(attribute.text + attribute.substr_offsets[i],
                                     attribute.substr_offsets[i + 1] - attribute.substr_offsets[i]);
        switch (attribute.substr_types[i]) {
            case MD_TEXT_ENTITY:
                if (auto decoded = html::decode_entity(piece))
                    out += *decoded;
                else
                    out += piece;
                break;
            case MD_TEXT_NULLCHAR:
                out += "\xEF\xBF\xBD";
                break;
            default:
                out += piece;
        }
    }
    return out;
}

// The last part of a URL's path, without its query and fragment.
QString file_name_of(std::string_view url) {
    url = url.substr(0, std::min(url.find('?'), url.find('#')));
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    if (const std::size_t slash = url.rfind('/'); slash != std::string_view::npos)
        url.remove_prefix(slash + 1);
    return QUrl::fromPercentEncoding(QByteArray(url.data(), qsizetype(std::min<std::size_t>(url.size(), 256))));
}

// Where `tag` ("</name") starts in `text`, any case, followed by a space, '/' or '>'.
std::size_t find_end_tag(std::string_view text, std::string_view tag) {
    for (std::size_t i = 0; i + tag.size() <= text.size(); ++i) {
        bool same = true;
        for (std::size_t k = 0; k < tag.size() && same; ++k) {
            char c = text[i + k];
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            same = c == tag[k];
        }
        if (!same) continue;
        const std::size_t next = i + tag.size();
        if (next >= text.size() || text[next] == '>' || text[next] == '/' || text[next] == ' ' ||
            text[next] == '\t' || text[next] == '\n')
            return i;
    }
    return std::string_view::npos;
}

enum class BoxKind { Quote, List, Item, Heading, Paragraph, Code, Align };

// A block-level context the text is in: its blocks take their format from the open boxes
// of the target they were opened in.
struct Box {
    BoxKind kind;
    int target = 0;  // -1 once the target is gone
    bool open = true;
    bool from_html = false;
    // List
    QTextListFormat list_format;
    QTextList* list = nullptr;
    int items = 0;
    bool tight = false;
    // Item: its first block joins the list
    bool item_started = false;
    // 0 none, 1 open, 2 done task
    int task = 0;
    // Heading
    int level = 0;
    // Align
    Qt::Alignment align;
    // Code
    bool code_started = false;
};

// An open span of character formats: its own change, and the format it makes with those
// open below it.
struct Span {
    QTextCharFormat change;
    QTextCharFormat format;
    bool open = true;
};

// Where the text goes: the document, or a cell of an HTML table, whose content is built in
// a document of its own and placed once the table's rows and columns are known.
struct Target {
    QTextDocument* document = nullptr;
    std::unique_ptr<QTextDocument> own;
    QTextCursor cursor;
    // The cursor's block has text (or is a rule, or a picture).
    bool claimed = false;
    // The next content starts a block of its own.
    bool need_block = false;
    // In a table's cell: blocks have no spacing.
    bool cell = false;
    // The layout cost of the cursor's block so far, and its run without a place to break.
    double block_cost = 0;
    std::size_t run = 0;
    char32_t last = ' ';
    // The block was cut for its cost: the next is its continuation.
    bool continuing = false;
    // The quotes and lists open in this target.
    int quotes = 0;
    int lists = 0;
};

enum class Role {
    Drop,       // dropped, text kept
    Break,      // dropped, a block break at its place
    Hidden,     // script and style: nothing within shows
    Paragraph,  // p
    Division,   // div
    Heading,
    Quote,
    List,
    Item,
    Pre,
    Rule,
    LineBreak,
    Picture,
    Link,
    Bold,
    Italic,
    Code,
    Strike,
    Sub,
    Sup,
    Underline,
    Details,
    Summary,
    Table,
    Section,  // thead, tbody, tfoot
    Row,
    Cell,
};

struct RoleName {
    std::string_view name;
    Role role;
};

// Sorted by name.
constexpr RoleName kRoles[] = {
    {"a", Role::Link},         {"address", Role::Break},    {"article", Role::Break},
    {"aside", Role::Break},    {"b", Role::Bold},           {"blockquote", Role::Quote},
    {"br", Role::LineBreak},   {"caption", Role::Break},    {"center", Role::Break},
    {"cite", Role::Italic},    {"code", Role::Code},        {"dd", Role::Break},
    {"del", Role::Strike},     {"details", Role::Details},  {"dfn", Role::Italic},
    {"div", Role::Division},   {"dl", Role::Break},         {"dt", Role::Break},
    {"em", Role::Italic},      {"fieldset", Role::Break},   {"figcaption", Role::Break},
    {"figure", Role::Break},   {"footer", Role::Break},     {"form", Role::Break},
    {"h1", Role::Heading},     {"h2", Role::Heading},       {"h3", Role::Heading},
    {"h4", Role::Heading},     {"h5", Role::Heading},       {"h6", Role::Heading},
    {"header", Role::Break},   {"hgroup", Role::Break},     {"hr", Role::Rule},
    {"i", Role::Italic},       {"img", Role::Picture},      {"ins", Role::Underline},
    {"kbd", Role::Code},       {"legend", Role::Break},     {"li", Role::Item},
    {"main", Role::Break},     {"menu", Role::List},        {"nav", Role::Break},
    {"ol", Role::List},        {"p", Role::Paragraph},      {"pre", Role::Pre},
    {"s", Role::Strike},       {"samp", Role::Code},        {"script", Role::Hidden},
    {"section", Role::Break},  {"strike", Role::Strike},    {"strong", Role::Bold},
    {"style", Role::Hidden},   {"sub", Role::Sub},          {"summary", Role::Summary},
    {"sup", Role::Sup},        {"table", Role::Table},      {"tbody", Role::Section},
    {"td", Role::Cell},        {"tfoot", Role::Section},    {"th", Role::Cell},
    {"thead", Role::Section},  {"tr", Role::Row},           {"tt", Role::Code},
    {"u", Role::Underline},    {"ul", Role::List},          {"var", Role::Italic},
    {"xmp", Role::Pre},
};

Role role_of(std::string_view name) {
    const auto* end = std::end(kRoles);
    const auto* it = std::lower_bound(std::begin(kRoles), end, name,
                                      [](const RoleName& r, std::string_view n) { return r.name < n; });
    return it != end && it->name == name ? it->role : Role::Drop;
}

// The format of an inline element that only styles its text.
QTextCharFormat style_format(Role role) {
    QTextCharFormat f;
    switch (role) {
        case Role::Bold:
            f.setFontWeight(QFont::Bold);
            break;
        case Role::Italic:
            f.setFontItalic(true);
            break;
        case Role::Strike:
            f.setFontStrikeOut(true);
            break;
        case Role::Underline:
            f.setFontUnderline(true);
            break;
        case Role::Sub:
            f.setVerticalAlignment(QTextCharFormat::AlignSubScript);
            break;
        case Role::Sup:
            f.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
            break;
        default:
            break;
    }
    return f;
}

// Elements without content: no end tag closes them.
bool is_void(std::string_view name) {
    static constexpr std::string_view kVoid[] = {"area",  "base",   "br",    "col",  "embed",
                                                 "hr",    "img",    "input", "keygen", "link",
                                                 "meta",  "param",  "source", "track", "wbr"};
    return std::find(std::begin(kVoid), std::end(kVoid), name) != std::end(kVoid);
}

// Whether an open p ends where an element of this role starts, as HTML's parser ends it.
bool closes_paragraph(Role role) {
    switch (role) {
        case Role::Break:
        case Role::Paragraph:
        case Role::Division:
        case Role::Heading:
        case Role::Quote:
        case Role::List:
        case Role::Pre:
        case Role::Rule:
        case Role::Details:
        case Role::Summary:
        case Role::Table:
            return true;
        default:
            return false;
    }
}

const html::Attribute* find_attribute(const html::Token& token, std::string_view name) {
    for (const html::Attribute& a : token.attributes)
        if (a.name == name) return &a;
    return nullptr;
}

// A whole number of an attribute (a span, a size in pixels); `fallback` when there is none.
long number_of(const html::Token& token, std::string_view name, long fallback) {
    const html::Attribute* a = find_attribute(token, name);
    if (!a) return fallback;
    std::string_view v = a->value;
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '\n')) v.remove_prefix(1);
    long value = 0;
    const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), value);
    if (error != std::errc() || end == v.data()) return fallback;
    // A percentage is no size in pixels.
    if (end != v.data() + v.size() && *end == '%') return fallback;
    return value;
}

std::optional<Qt::Alignment> alignment_of(const html::Token& token) {
    const html::Attribute* a = find_attribute(token, "align");
    if (!a) return std::nullopt;
    std::string v = a->value;
    for (char& c : v) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (v == "center" || v == "middle") return Qt::AlignHCenter;
    if (v == "right") return Qt::AlignRight;
    if (v == "left") return Qt::AlignLeft;
    if (v == "justify") return Qt::AlignJustify;
    return std::nullopt;
}

// An HTML table as it is read: the cells of each row, each built in a document of its own.
struct HtmlCell {
    // Built in a document of its own, copied into the cell once the table is placed.
    std::unique_ptr<QTextDocument> content;
    bool has_content = false;
    int colspan = 1;
    int rowspan = 1;
    bool header = false;
};

struct HtmlTable {
    std::vector<std::vector<HtmlCell>> rows;
    bool cell_open = false;
    // Cells past kTableCells (or past kTableColumns in their row) are counted, not built.
    std::size_t cells = 0;
    bool full = false;
    std::size_t rows_left_out = 0;
    bool skipping_cell = false;
    // The bold of a header cell, closed as the cell ends.
    int cell_span = -1;
    // Nested deeper than kDeepestTable: its cells are read as blocks of the text around.
    bool flat = false;
};

// An emphasis md4c opened: where it starts in the document, and its content in the source.
struct Emphasis {
    int start = 0;
    int target = 0;
    std::size_t length = 1;
    std::size_t first = std::string::npos;
    std::size_t last_end = std::string::npos;
    bool nested = false;
};

struct HtmlElement {
    std::string name;
    Role role;
    // What opening it made, undone when it closes.
    int box = -1;
    int extra_box = -1;
    int span = -1;
    int table = -1;
    // The Markdown leaf block it was opened in (0: between blocks), whose end closes it.
    std::uint64_t leaf = 0;
};

class Builder {
  public:
    Builder(MarkdownDocument& document, const MarkdownLook& look, const PictureLookup& pictures,
            double budget, std::stop_token stop)
        : document_(document), look_(look), pictures_(pictures), budget_(budget),
          stop_(std::move(stop)) {
        Target main;
        main.document = &document;
        main.cursor = QTextCursor(&document);
        // Within one edit the cursor does not lay its block out at each insertion to keep
        // its place on the line, which cost the length of the block each time.
        main.cursor.beginEditBlock();
        targets_.push_back(std::move(main));
        Span base;
        spans_.push_back(base);
        document.set_emoji_colour(look.foreground);
        inline_code_.setFontFixedPitch(true);
        inline_code_.setFontFamilies({QStringLiteral("monospace")});
        inline_code_.setFontStyleHint(QFont::Monospace);
        inline_code_.setBackground(look.code_background);
        block_code_.setFontFixedPitch(true);
        block_code_.setFontFamilies({QStringLiteral("monospace")});
        block_code_.setFontStyleHint(QFont::Monospace);
    }

    bool parse(std::string_view text) {
        MD_PARSER parser{};
        parser.flags = kFlags;
        parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* self) {
            return static_cast<Builder*>(self)->enter_block(type, detail);
        };
        parser.leave_block = [](MD_BLOCKTYPE type, void* detail, void* self) {
            return static_cast<Builder*>(self)->leave_block(type, detail);
        };
        parser.enter_span = [](MD_SPANTYPE type, void* detail, void* self) {
            return static_cast<Builder*>(self)->enter_span(type, detail);
        };
        parser.leave_span = [](MD_SPANTYPE type, void* detail, void* self) {
            return static_cast<Builder*>(self)->leave_span(type, detail);
        };
        parser.text = [](MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) {
            return static_cast<Builder*>(self)->text(type, std::string_view(text, size));
        };
        // md4c reads some runs with the C library's string functions, which stop at a NUL
        // only: the text it is given ends in one.
        source_ = std::string(text);
        const int result =
            md_parse(source_.c_str(), static_cast<MD_SIZE>(source_.size()), &parser, this);
        if (result == 0 && !over_) {
            // A textarea left open holds the rest of the document as its text.
            if (raw_from_ != std::string::npos) end_raw_text(source_.size());
            // Whatever HTML left open ends with the document.
            close_html_from(0);
            flush();
        }
        while (targets_.size() > 1) targets_.pop_back();
        targets_.front().cursor.endEditBlock();
        return result == 0 && !over_;
    }

    double cost() const { return cost_; }

    // The text as it is, a block for each line, cut and given places to break as Markdown's
    // text is, its emoji drawn as objects.
    void plain(std::string_view text) {
        std::size_t from = 0;
        while (from <= text.size()) {
            std::size_t end = text.find('\n', from);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(from, end - from);
            if (line.ends_with('\r')) line.remove_suffix(1);
            request_block();
            materialize();
            insert_utf8(line);
            from = end + 1;
        }
        flush();
        targets_.front().cursor.endEditBlock();
    }

  private:
    // --- The budget ---------------------------------------------------------------------

    bool spend(double units) {
        cost_ += units;
        if (cost_ > budget_ || (++checks_ % 256 == 0 && stop_.stop_requested())) over_ = true;
        return !over_;
    }
    int go_on() { return over_ ? 1 : 0; }

    Target& target() { return targets_.back(); }
    int target_index() const { return static_cast<int>(targets_.size()) - 1; }

    // --- Character formats --------------------------------------------------------------

    const QTextCharFormat& char_format() const { return spans_.back().format; }

    int push_span(const QTextCharFormat& change) {
        flush();
        Span span;
        span.change = change;
        span.format = spans_.back().format;
        span.format.merge(change);
        spans_.push_back(std::move(span));
        spend(kPerFormat);
        return static_cast<int>(spans_.size()) - 1;
    }

    void close_span(int index) {
        if (index <= 0 || index >= static_cast<int>(spans_.size()) || !spans_[index].open) return;
        flush();
        spans_[index].open = false;
        if (index + 1 < static_cast<int>(spans_.size())) {
            // Those opened after it lose its change.
            QTextCharFormat below = spans_[index - 1].format;
            for (int i = index - 1; i > 0 && !spans_[i].open; --i) below = spans_[i - 1].format;
            for (std::size_t i = index + 1; i < spans_.size(); ++i) {
                if (!spans_[i].open) continue;
                spans_[i].format = below;
                spans_[i].format.merge(spans_[i].change);
                below = spans_[i].format;
                spend(kPerFormat);
            }
        }
        while (spans_.size() > 1 && !spans_.back().open) spans_.pop_back();
    }

    // md4c's spans close in the order they opened.
    void pop_span() {
        if (markdown_spans_.empty()) return;
        close_span(markdown_spans_.back());
        markdown_spans_.pop_back();
    }

    // --- Boxes --------------------------------------------------------------------------

    int push_align(Qt::Alignment align, bool from_html) {
        Box b;
        b.kind = BoxKind::Align;
        b.align = align;
        b.from_html = from_html;
        return push_box(b);
    }

    int push_box(Box box) {
        box.target = target_index();
        count_box(box, 1);
        boxes_.push_back(std::move(box));
        spend(kPerFormat);
        return static_cast<int>(boxes_.size()) - 1;
    }

    void count_box(const Box& box, int change) {
        if (box.target < 0 || box.target >= static_cast<int>(targets_.size())) return;
        if (box.kind == BoxKind::Quote) targets_[box.target].quotes += change;
        if (box.kind == BoxKind::List) targets_[box.target].lists += change;
    }

    void close_box(int index) {
        if (index < 0 || index >= static_cast<int>(boxes_.size()) || !boxes_[index].open) return;
        count_box(boxes_[index], -1);
        boxes_[index].open = false;
        while (!boxes_.empty() && !boxes_.back().open) boxes_.pop_back();
    }

    // The last open box of the kind that Markdown opened.
    Box* markdown_box(BoxKind kind, int* index = nullptr) {
        for (int i = static_cast<int>(boxes_.size()) - 1; i >= 0; --i) {
            Box& b = boxes_[i];
            if (b.open && !b.from_html && b.kind == kind) {
                if (index) *index = i;
                return &b;
            }
        }
        return nullptr;
    }

    void close_markdown_box(BoxKind kind) {
        int index = -1;
        if (markdown_box(kind, &index)) close_box(index);
    }

    // The innermost open box of a kind in the current target, among the kNearBoxes last:
    // what lies deeper than that only counts for the indent.
    Box* innermost(BoxKind kind) {
        const int t = target_index();
        int seen = 0;
        for (auto it = boxes_.rbegin(); it != boxes_.rend() && seen < kNearBoxes; ++it, ++seen)
            if (it->open && it->target == t && it->kind == kind) return &*it;
        return nullptr;
    }

    // --- Blocks -------------------------------------------------------------------------

    void request_block() {
        flush();
        target().need_block = true;
    }

    struct Placement {
        QTextBlockFormat format;
        Box* item = nullptr;  // the block starts this item
        Box* list = nullptr;
        bool code = false;
    };

    Placement placement() {
        Placement p;
        const int t = target_index();
        int quotes = targets_.back().quotes;
        int lists = targets_.back().lists;
        Box* item = nullptr;
        Box* item_list = nullptr;
        Box* list = nullptr;
        Box* heading = nullptr;
        bool code = false;
        std::optional<Qt::Alignment> align;
        int seen = 0;
        for (auto it = boxes_.rbegin(); it != boxes_.rend() && seen < kNearBoxes; ++it, ++seen) {
            Box& b = *it;
            if (!b.open || b.target != t) continue;
            switch (b.kind) {
                case BoxKind::List:
                    if (!list) list = &b;
                    if (item && !item_list) item_list = &b;
                    break;
                case BoxKind::Item:
                    if (!item) item = &b;
                    break;
                case BoxKind::Heading:
                    if (!heading) heading = &b;
                    break;
                case BoxKind::Code:
                    code = true;
                    break;
                case BoxKind::Align:
                    if (!align) align = b.align;
                    break;
                default:
                    break;
            }
        }
        spend(kPerCallback);
        const bool tight = list && list->tight;
        QTextBlockFormat& f = p.format;
        const Target& here = targets_.back();
        const bool cell = here.cell;
        quotes = std::min(quotes, kDeepestIndent);
        lists = std::min(lists, kDeepestIndent);
        if (quotes > 0) {
            f.setProperty(QTextFormat::BlockQuoteLevel, quotes);
            f.setLeftMargin(quotes * kQuoteIndent);
        }
        f.setTopMargin(0);
        f.setBottomMargin(cell ? 0 : kParagraphSpacing);
        if (item && !item->item_started && item_list) {
            p.item = item;
            p.list = item_list;
            if (item->task) f.setMarker(item->task == 2 ? QTextBlockFormat::MarkerType::Checked
                                                        : QTextBlockFormat::MarkerType::Unchecked);
        } else if (lists > 0) {
            f.setIndent(lists);
        }
        if (item && tight && !cell) f.setBottomMargin(kTightItemSpacing);
        if (heading) {
            f.setHeadingLevel(heading->level);
            if (!cell) {
                f.setTopMargin(kHeadingAbove);
                f.setBottomMargin(kHeadingBelow);
            }
        }
        if (code) {
            p.code = true;
            f.setProperty(QTextFormat::BlockCodeFence, QStringLiteral("`"));
            f.setLeftMargin(f.leftMargin() + kCodePadding);
            f.setRightMargin(kCodePadding);
            Box* c = innermost(BoxKind::Code);
            f.setTopMargin(c && !c->code_started ? kCodePadding + 6 : 0);
            f.setBottomMargin(0);
            if (c) c->code_started = true;
        }
        if (align) f.setAlignment(*align);
        if (here.continuing) {
            // A copy joins it to the block it was cut from.
            f.setProperty(kContinuedBlock, true);
            f.setTopMargin(0);
            p.item = nullptr;
            if (lists > 0) f.setIndent(lists);
            f.clearProperty(QTextFormat::BlockMarker);
        }
        return p;
    }

    // The cursor's block for the next content: the empty one it stands in, or a new one.
    void materialize() {
        Target& t = target();
        if (t.claimed && !t.need_block) return;
        flush();
        Placement p = placement();
        if (!t.claimed) {
            t.cursor.setBlockFormat(p.format);
            // The first block of a table's cell carries the cell's format as its own.
            if (!t.cursor.currentTable()) t.cursor.setBlockCharFormat(char_format());
        } else {
            t.cursor.insertBlock(p.format, char_format());
        }
        t.claimed = true;
        t.need_block = false;
        t.continuing = false;
        t.block_cost = 0;
        t.run = 0;
        t.last = ' ';
        if (p.item) {
            Box& list = *p.list;
            // Qt marks every item of a list changed at each one added, so a long list is
            // made of lists of kListPart items, numbered on from the last.
            if (!list.list || list.items % kListPart == 0) {
                QTextListFormat format = list.list_format;
                if (list.items > 0 && format.style() != QTextListFormat::ListDisc &&
                    format.style() != QTextListFormat::ListCircle &&
                    format.style() != QTextListFormat::ListSquare) {
                    const int first = format.hasProperty(kListStart)
                                          ? format.intProperty(kListStart)
                                          : 1;
                    format.setStyle(QTextListFormat::ListStyleUndefined);
                    format.setProperty(kListStart, first + list.items);
                }
                list.list = t.cursor.createList(format);
            } else {
                list.list->add(t.cursor.block());
            }
            ++list.items;
            p.item->item_started = true;
            spend(kPerListItem);
        }
        spend(kPerBlock);
    }

    // A block ends because its layout would cost more than a frame: the next is its
    // continuation, with no space between them.
    void cut_block() {
        flush();
        Target& t = target();
        QTextBlockFormat ending;
        ending.setBottomMargin(0);
        t.cursor.mergeBlockFormat(ending);
        t.need_block = true;
        t.continuing = true;
        materialize();
    }

    // --- Text ---------------------------------------------------------------------------

    // Text goes out in runs of one format.
    void flush() {
        if (pending_.isEmpty()) return;
        Target& t = target();
        // Each run of a format of its own is an item the layout shapes apart.
        t.block_cost += kFormatRunCost;
        if (pending_own_break_) {
            // Its zero-width spaces are the text's own (kOwnBreak).
            QTextCharFormat own = pending_format_;
            own.setProperty(kOwnBreak, true);
            t.cursor.insertText(pending_, own);
        } else {
            t.cursor.insertText(pending_, pending_format_);
        }
        spend(kPerInsert + kPerCharacter * double(pending_.size()));
        pending_.clear();
        pending_own_break_ = false;
        pending_builder_break_ = false;
    }

    // A run holds the text's own zero-width spaces or the builder's, never both: a copy
    // keeps the one and leaves out the other (kOwnBreak).
    void append(QStringView piece) {
        const bool own = piece.contains(QChar(0x200B));
        if (!pending_.isEmpty() &&
            (pending_format_ != char_format() || (own && pending_builder_break_)))
            flush();
        if (pending_.isEmpty()) pending_format_ = char_format();
        pending_ += piece;
        pending_own_break_ = pending_own_break_ || own;
        if (pending_.size() > 4096) flush();
    }

    // The builder's place to break a long run.
    void append_break() {
        if (!pending_.isEmpty() && (pending_format_ != char_format() || pending_own_break_))
            flush();
        if (pending_.isEmpty()) pending_format_ = char_format();
        pending_ += QChar(0x200B);
        pending_builder_break_ = true;
    }

    // Text in the current block, cut into blocks by its cost and given places to break.
    void insert_text(const QString& text) {
        if (text.isEmpty() || skip_ > 0 || hidden_ > 0) return;
        materialize();
        qsizetype start = 0;
        for (qsizetype i = 0; i < text.size();) {
            if (const qsizetype end = emoji_end(text, i); end > i) {
                append(QStringView(text).sliced(start, i - start));
                emoji(text.mid(i, end - i));
                start = i = end;
                continue;
            }
            Target& t = target();
            qsizetype length = 0;
            const char32_t c = code_point_at(text, i, &length);
            const double cost = character_cost(c);
            if (t.block_cost > 0 && may_cut_between(t.last, c)) {
                const bool over = t.block_cost + cost > kBlockLayoutBudget;
                // Cut at a space when there is one soon after the budget, else anywhere.
                if ((over && is_break_space(c)) || t.block_cost + cost > 1.25 * kBlockLayoutBudget) {
                    // A space cut at ends its block, so that a copy joins the blocks as
                    // they were.
                    const qsizetype cut = is_break_space(c) ? i + length : i;
                    append(QStringView(text).sliced(start, cut - start));
                    start = cut;
                    cut_block();
                    if (is_break_space(c)) {
                        i += length;
                        continue;
                    }
                } else if (!is_break_space(c) && t.run >= kLongestRun) {
                    append(QStringView(text).sliced(start, i - start));
                    append_break();
                    start = i;
                    t.run = 0;
                }
            }
            Target& now = target();
            now.block_cost += cost;
            now.run = is_break_space(c) ? 0 : now.run + 1;
            now.last = c;
            i += length;
        }
        append(QStringView(text).sliced(start));
    }

    void insert_utf8(std::string_view text) { insert_text(to_qstring(text)); }

    // HTML's text: white space collapsed to one space, none at the start of a block.
    void insert_html_text(std::string_view text) {
        if (skip_ > 0 || hidden_ > 0) return;
        if (innermost(BoxKind::Code)) {
            // A line break just after <pre> is no line of its own.
            if (pre_opened_ && text.starts_with('\n')) text.remove_prefix(1);
            pre_opened_ = false;
            code_text(text);
            return;
        }
        std::string out;
        out.reserve(text.size());
        Target& t = target();
        bool space = !t.claimed || t.need_block || is_break_space(t.last) || t.last == '\n' ||
                     (!pending_.isEmpty() && pending_.back() == u' ');
        for (const char c : text) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
                if (!space) out += ' ';
                space = true;
            } else {
                out += c;
                space = false;
            }
        }
        if (out.empty()) return;
        // Between a table's tags, outside its cells, white space is nothing.
        if (out == " " && between_cells()) return;
        insert_utf8(out);
    }

    bool between_cells() {
        const int table = open_html({Role::Table});
        if (table < 0) return false;
        const HtmlTable& t = html_tables_[html_[table].table];
        return !t.flat && !t.cell_open;
    }

    // Lines of a code block, each a block of its own.
    void code_text(std::string_view text) {
        if (skip_ > 0 || hidden_ > 0) return;
        while (!text.empty()) {
            const std::size_t end = text.find('\n');
            std::string_view line = text.substr(0, end);
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (!line.empty()) {
                insert_utf8(line);
            } else if (end != std::string_view::npos) {
                // An empty line of code is an empty block.
                materialize();
            }
            if (end == std::string_view::npos) break;
            // The next line starts its own block, once it has something.
            request_block();
            text.remove_prefix(end + 1);
        }
    }

    void line_break() {
        if (skip_ > 0 || hidden_ > 0) return;
        if (innermost(BoxKind::Code)) {
            request_block();
            materialize();
            return;
        }
        materialize();
        append(u"\u2028");
        target().block_cost += character_cost(' ');
        target().run = 0;
        target().last = ' ';
    }

    void rule() {
        if (skip_ > 0 || hidden_ > 0) return;
        request_block();
        materialize();
        QTextBlockFormat f;
        f.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth,
                      QTextLength(QTextLength::PercentageLength, 100));
        target().cursor.mergeBlockFormat(f);
        request_block();
    }

    // --- Emoji --------------------------------------------------------------------------

    // An object of the document (an emoji, a picture) in the cursor's block, which is cut
    // first when the object would take its layout past a frame's.
    void insert_object(const QTextCharFormat& format, double cost) {
        if (target().block_cost > 0 && target().block_cost + cost > kBlockLayoutBudget) cut_block();
        flush();
        Target& t = target();
        t.cursor.insertText(QString(QChar::ObjectReplacementCharacter), format);
        t.block_cost += cost;
        spend(kPerInsert);
    }

    // An emoji, as an object drawn from the document's picture of its kind.
    void emoji(const QString& text) {
        QTextCharFormat f = char_format();
        f.setObjectType(kEmojiObject);
        f.setProperty(kEmojiText, text);
        const int known = document_.emoji_count();
        const int index = document_.emoji(text);
        if (index >= 0) f.setProperty(kEmojiIndex, index);
        // A kind drawn for the first time costs its drawing.
        if (document_.emoji_count() > known) spend(kEmojiDrawing);
        insert_object(f, kObjectCost);
        Target& t = target();
        t.run += 1;
        t.last = 0x1F600;
        spend(kPerEmoji);
    }

    // --- Pictures -----------------------------------------------------------------------

    void picture(std::string_view url, const QString& alt, const QString& title, double width,
                 double height) {
        if (skip_ > 0 || hidden_ > 0) return;
        materialize();
        QTextCharFormat f = char_format();
        f.setObjectType(kPictureObject);
        std::optional<BuiltPicture> found;
        if (pictures_ && !url.empty()) {
            // The picture's reading and decoding count for what they take.
            const auto started = std::chrono::steady_clock::now();
            found = pictures_(url);
            spend(double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count()));
        }
        if (found && !found->image.isNull()) {
            f.setProperty(kPictureIndex, document_.add_picture(std::move(found->image)));
        }
        if (width > 0) f.setProperty(kPictureWidth, width);
        if (height > 0) f.setProperty(kPictureHeight, height);
        // A picture without alt text is named in its frame by its file's name.
        f.setProperty(kPictureAlt, alt.isEmpty() ? file_name_of(url) : alt);
        f.setProperty(kPictureFrameColor, look_.muted_foreground);
        if (!title.isEmpty()) f.setToolTip(title);
        insert_object(f, kPictureCost);
        Target& t = target();
        t.run = 0;
        // Not white space: HTML's white space after a picture is a space.
        t.last = QChar::ObjectReplacementCharacter;
        spend(kPerFormat);
    }

    // --- Tables (Markdown's) ------------------------------------------------------------

    QTextTableFormat table_format() const {
        QTextTableFormat format;
        // Collapsed borders cost the layout some two and a half times as much; the borders
        // of neighbouring cells, half a pixel each, meet in one line.
        format.setCellSpacing(0);
        format.setCellPadding(kCellPaddingY);
        format.setBorder(0.5);
        format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        format.setBorderBrush(look_.border);
        format.setTopMargin(kTableSpacing);
        format.setBottomMargin(kTableSpacing);
        format.setAlignment(Qt::AlignLeft);
        return format;
    }

    // Only a head cell has a format of its own (its ground): a format per cell costs the
    // layout more than the cell's text.
    void style_cell(QTextTableCell cell, bool header) {
        if (!header) return;
        QTextTableCellFormat cf = cell.format().toTableCellFormat();
        cf.setBackground(look_.table_head_background);
        cell.setFormat(cf);
    }

    // A table goes after an empty block of its own, which is hidden: Qt keeps the block the
    // cursor stands in before the table, and a block of the block's format after it.
    QTextTable* insert_table(int rows, int columns) {
        Target& t = target();
        if (t.claimed) t.need_block = true;
        materialize();
        flush();
        // Counted before Qt makes the cells: past the budget, none is made.
        if (!spend(kPerCell * double(rows) * double(columns))) return nullptr;
        QTextBlock before = t.cursor.block();
        QTextTable* table = t.cursor.insertTable(rows, columns, table_format());
        if (before.length() == 1) before.setVisible(false);
        return table;
    }

    // After the table: the block that follows it, empty.
    void leave_table(QTextTable* table, std::size_t rows_left_out) {
        flush();
        Target& t = target();
        t.cursor = QTextCursor(t.document);
        t.cursor.setPosition(table->lastPosition() + 1);
        t.claimed = false;
        t.need_block = false;
        t.continuing = false;
        if (rows_left_out > 0) {
            materialize();
            QTextCharFormat note = char_format();
            note.setForeground(look_.muted_foreground);
            pending_format_ = note;
            pending_ = QString::fromStdString(
                i18n::plural("preview.markdown_rows_left_out", rows_left_out));
            flush();
        }
        request_block();
    }

    void enter_markdown_table(const MD_BLOCK_TABLE_DETAIL& detail) {
        MarkdownTable m;
        const std::size_t rows = std::size_t(detail.head_row_count) + detail.body_row_count;
        m.columns = std::clamp<std::size_t>(detail.col_count, 1, kTableColumns);
        m.rows = std::clamp<std::size_t>(rows, 1, std::max<std::size_t>(1, kTableCells / m.columns));
        m.rows_left_out = rows > m.rows ? rows - m.rows : 0;
        m.head_rows = detail.head_row_count;
        if (skip_ == 0 && hidden_ == 0) {
            if (table_depth() < kDeepestTable) {
                m.table = insert_table(static_cast<int>(m.rows), static_cast<int>(m.columns));
                m.target = target_index();
                m.cell_before = target().cell;
            } else {
                // Tables nested too deep: their cells are read as blocks of the text around.
                m.flat = true;
                request_block();
            }
        }
        markdown_tables_.push_back(m);
    }

    void leave_markdown_table() {
        if (markdown_tables_.empty()) return;
        MarkdownTable m = markdown_tables_.back();
        markdown_tables_.pop_back();
        if (m.cell_box >= 0) close_box(m.cell_box);
        if (m.head_span >= 0) close_span(m.head_span);
        if (m.table && m.target == target_index()) {
            flush();
            // Styled once filled: text put at the start of a cell takes its format.
            for (int r = 0; r < m.table->rows(); ++r)
                for (int c = 0; c < m.table->columns(); ++c)
                    style_cell(m.table->cellAt(r, c), std::size_t(r) < m.head_rows);
            target().cell = m.cell_before;
            leave_table(m.table, m.rows_left_out);
        }
        if (m.flat) request_block();
    }

    void enter_markdown_row() {
        if (markdown_tables_.empty()) return;
        MarkdownTable& m = markdown_tables_.back();
        ++m.row;
        m.column = -1;
        if (m.flat) {
            request_block();
            return;
        }
        if (!m.table || m.row >= static_cast<long>(m.rows)) ++skip_;
    }

    void leave_markdown_row() {
        if (markdown_tables_.empty()) return;
        MarkdownTable& m = markdown_tables_.back();
        if (m.flat) return;
        if (!m.table || m.row >= static_cast<long>(m.rows)) --skip_;
    }

    void enter_markdown_cell(const MD_BLOCK_TD_DETAIL& detail, bool header) {
        if (markdown_tables_.empty()) return;
        MarkdownTable& m = markdown_tables_.back();
        ++m.column;
        if (m.flat) {
            m.cell_kept.push_back(true);
            if (m.column > 0) insert_text(QStringLiteral(" "));
            return;
        }
        const bool kept = m.table && m.row < static_cast<long>(m.rows) &&
                          m.column < static_cast<long>(m.columns) && m.target == target_index();
        m.cell_kept.push_back(kept);
        if (!kept) {
            ++skip_;
            return;
        }
        flush();
        QTextTableCell cell = m.table->cellAt(static_cast<int>(m.row), static_cast<int>(m.column));
        Target& t = target();
        t.cursor = cell.firstCursorPosition();
        t.claimed = false;
        t.need_block = false;
        t.cell = true;
        m.cell_box = push_align(detail.align == MD_ALIGN_CENTER  ? Qt::AlignHCenter
                                : detail.align == MD_ALIGN_RIGHT ? Qt::AlignRight
                                                                 : Qt::AlignLeft,
                                false);
        if (header) {
            QTextCharFormat bold;
            bold.setFontWeight(QFont::Bold);
            m.head_span = push_span(bold);
        }
    }

    void leave_markdown_cell() {
        // The HTML opened in the cell closes with it, whether the cell was built or not.
        close_leaf();
        if (markdown_tables_.empty()) return;
        MarkdownTable& m = markdown_tables_.back();
        const bool kept = !m.cell_kept.empty() && m.cell_kept.back();
        if (!m.cell_kept.empty()) m.cell_kept.pop_back();
        if (!kept) {
            --skip_;
            return;
        }
        if (m.flat) return;
        flush();
        if (m.head_span >= 0) close_span(m.head_span);
        m.head_span = -1;
        if (m.cell_box >= 0) close_box(m.cell_box);
        m.cell_box = -1;
    }

    std::size_t table_depth() const {
        std::size_t depth = 0;
        for (const MarkdownTable& m : markdown_tables_) depth += m.table != nullptr;
        for (const HtmlTable& h : html_tables_) depth += !h.flat;
        return depth;
    }

    // --- HTML ---------------------------------------------------------------------------

    void html(std::string_view piece) {
        tokens_.clear();
        tokenizer_.feed(piece, tokens_);
        for (html::Token& token : tokens_) {
            html_token(token);
            if (over_) return;
        }
    }

    void html_finish() {
        tokens_.clear();
        tokenizer_.finish(tokens_);
        for (html::Token& token : tokens_) html_token(token);
    }

    void html_token(html::Token& token) {
        spend(kPerHtmlToken);
        switch (token.kind) {
            case html::TokenKind::Text:
                insert_html_text(token.text);
                break;
            case html::TokenKind::RawText:
                // The text of a textarea or title shows; a script's or a style's does not.
                if (hidden_ == 0) insert_html_text(token.text);
                break;
            case html::TokenKind::StartTag:
                if (token.name == "textarea") textarea_open_ = true;
                open_element(token);
                break;
            case html::TokenKind::EndTag:
                if (token.name == "textarea") textarea_open_ = false;
                close_element(token.name);
                break;
            case html::TokenKind::Hidden:
                break;
        }
    }

    // The innermost open element of the roles, stopping at an element of `stop`.
    int open_html(std::initializer_list<Role> roles, std::initializer_list<Role> stop = {}) {
        for (int i = static_cast<int>(html_.size()) - 1; i >= 0; --i) {
            const Role r = html_[i].role;
            if (std::find(roles.begin(), roles.end(), r) != roles.end()) return i;
            if (std::find(stop.begin(), stop.end(), r) != stop.end()) return -1;
        }
        return -1;
    }

    void open_element(const html::Token& token) {
        const Role role = role_of(token.name);
        if (role == Role::Drop) return;
        if (closes_paragraph(role)) {
            if (const int p = open_html({Role::Paragraph}, {Role::Division, Role::Table, Role::Cell,
                                                            Role::Quote, Role::Item, Role::Details});
                p >= 0)
                close_html_from(p);
        }
        if (role == Role::Cell || role == Role::Row) {
            const int open = role == Role::Cell ? open_html({Role::Cell}, {Role::Table, Role::Row})
                                                : open_html({Role::Row}, {Role::Table});
            if (open >= 0) close_html_from(open);
        }
        switch (role) {
            case Role::LineBreak:
                line_break();
                return;
            case Role::Rule:
                rule();
                return;
            case Role::Picture: {
                const html::Attribute* src = find_attribute(token, "src");
                const html::Attribute* alt = find_attribute(token, "alt");
                const html::Attribute* title = find_attribute(token, "title");
                picture(src ? std::string_view(src->value) : std::string_view(),
                        alt ? QString::fromStdString(alt->value) : QString(),
                        title ? QString::fromStdString(title->value) : QString(),
                        double(std::clamp<long>(number_of(token, "width", 0), 0, 8192)),
                        double(std::clamp<long>(number_of(token, "height", 0), 0, 8192)));
                return;
            }
            default:
                break;
        }
        if (is_void(token.name)) return;
        if (html_.size() >= kDeepestHtml) return;
        HtmlElement e;
        e.name = token.name;
        e.role = role;
        e.leaf = leaf();
        switch (role) {
            case Role::Hidden:
                ++hidden_;
                break;
            case Role::Break:
            case Role::Details:
                request_block();
                break;
            case Role::Paragraph:
            case Role::Division: {
                request_block();
                if (const auto align = alignment_of(token)) e.box = push_align(*align, true);
                break;
            }
            case Role::Heading: {
                request_block();
                Box b;
                b.kind = BoxKind::Heading;
                b.level = token.name[1] - '0';
                b.from_html = true;
                e.box = push_box(b);
                // The heading's own alignment rides on a box of its own.
                if (const auto align = alignment_of(token)) e.extra_box = push_align(*align, true);
                e.span = push_span(heading_format(b.level));
                break;
            }
            case Role::Quote: {
                request_block();
                Box b;
                b.kind = BoxKind::Quote;
                b.from_html = true;
                e.box = push_box(b);
                QTextCharFormat quoted;
                quoted.setForeground(look_.muted_foreground);
                e.span = push_span(quoted);
                break;
            }
            case Role::List: {
                materialize_pending_item();
                request_block();
                Box b;
                b.kind = BoxKind::List;
                b.from_html = true;
                b.list_format = list_format(token.name == "ol", number_of(token, "start", 1));
                e.box = push_box(b);
                break;
            }
            case Role::Item: {
                if (const int li = open_html({Role::Item}, {Role::List, Role::Table, Role::Cell});
                    li >= 0)
                    close_html_from(li);
                request_block();
                Box b;
                b.kind = BoxKind::Item;
                b.from_html = true;
                // An item outside a list is a list of its own.
                if (!innermost(BoxKind::List)) {
                    Box l;
                    l.kind = BoxKind::List;
                    l.from_html = true;
                    l.list_format = list_format(false, 1);
                    e.extra_box = push_box(l);
                }
                e.box = push_box(b);
                break;
            }
            case Role::Pre: {
                request_block();
                Box b;
                b.kind = BoxKind::Code;
                b.from_html = true;
                e.box = push_box(b);
                e.span = push_span(block_code_);
                pre_opened_ = true;
                break;
            }
            case Role::Summary: {
                request_block();
                QTextCharFormat bold;
                bold.setFontWeight(QFont::Bold);
                e.span = push_span(bold);
                break;
            }
            case Role::Link: {
                const html::Attribute* href = find_attribute(token, "href");
                if (!href) return;
                e.span = push_span(link_format(href->value, find_attribute(token, "title")));
                break;
            }
            case Role::Bold:
            case Role::Italic:
            case Role::Strike:
            case Role::Underline:
            case Role::Sub:
            case Role::Sup:
                e.span = push_span(style_format(role));
                break;
            case Role::Code:
                e.span = push_span(inline_code_);
                break;
            case Role::Table:
                e.table = open_html_table();
                break;
            case Role::Section:
                break;
            case Role::Row:
                html_row();
                break;
            case Role::Cell:
                html_cell(token);
                break;
            default:
                break;
        }
        html_.push_back(std::move(e));
    }

    void close_element(const std::string& name) {
        spend(3.0 * double(html_.size()));
        for (int i = static_cast<int>(html_.size()) - 1; i >= 0; --i) {
            if (html_[i].name == name) {
                close_html_from(i);
                return;
            }
        }
        // A closing tag closes only an open element of its own name; one that closes
        // nothing is dropped, but for a line break, which HTML reads as one.
        if (name == "br") line_break();
        if (name == "p") request_block();
    }

    // Closes the open element at `index` and every one opened after it.
    void close_html_from(std::size_t index) {
        while (html_.size() > index) {
            HtmlElement e = std::move(html_.back());
            html_.pop_back();
            if (e.span >= 0) close_span(e.span);
            switch (e.role) {
                case Role::Hidden:
                    --hidden_;
                    break;
                case Role::Cell:
                    end_html_cell();
                    break;
                case Role::Row:
                    end_html_cell();
                    break;
                case Role::Table:
                    close_html_table(e.table);
                    break;
                case Role::Item:
                    materialize_pending_item();
                    break;
                default:
                    break;
            }
            if (e.box >= 0) close_box(e.box);
            if (e.extra_box >= 0) close_box(e.extra_box);
            switch (e.role) {
                case Role::Break:
                case Role::Paragraph:
                case Role::Division:
                case Role::Heading:
                case Role::Quote:
                case Role::List:
                case Role::Item:
                case Role::Pre:
                case Role::Details:
                case Role::Summary:
                    request_block();
                    break;
                default:
                    break;
            }
        }
    }

    // The Markdown block that opened a leaf ends: the HTML opened within it closes with it,
    // and the block it is in is the leaf again.
    void close_leaf() {
        hide_until_ = std::string::npos;
        html_finish();
        for (std::size_t i = 0; i < html_.size(); ++i) {
            if (html_[i].leaf != 0 && html_[i].leaf == leaf()) {
                close_html_from(i);
                break;
            }
        }
        if (!leaves_.empty()) leaves_.pop_back();
    }

    // --- Tables (HTML's) ----------------------------------------------------------------

    int open_html_table() {
        HtmlTable t;
        t.flat = skip_ > 0 || hidden_ > 0 || table_depth() >= kDeepestTable;
        if (t.flat) request_block();
        html_tables_.push_back(std::move(t));
        return static_cast<int>(html_tables_.size()) - 1;
    }

    HtmlTable* current_html_table() {
        const int t = open_html({Role::Table});
        if (t < 0) return nullptr;
        return &html_tables_[html_[t].table];
    }

    void html_row() {
        HtmlTable* t = current_html_table();
        if (!t) return;
        end_html_cell();
        if (t->flat) {
            request_block();
            return;
        }
        if (!t->full) t->rows.emplace_back();
        else ++t->rows_left_out;
    }

    void html_cell(const html::Token& token) {
        HtmlTable* t = current_html_table();
        if (!t) return;
        end_html_cell();
        if (t->flat) {
            // Cells of a table nested too deep: one after the other in the text around.
            insert_html_text(" ");
            t->cell_open = true;
            return;
        }
        if (t->rows.empty() && !t->full) t->rows.emplace_back();
        t->cell_open = true;
        const bool fits = !t->full && t->rows.back().size() < kTableColumns;
        if (!fits || t->cells >= kTableCells) {
            if (fits) {
                // The table is full: this row and those after it are left out.
                t->full = true;
                t->rows.pop_back();
                ++t->rows_left_out;
            }
            t->skipping_cell = true;
            ++skip_;
            return;
        }
        ++t->cells;
        HtmlCell cell;
        cell.colspan = static_cast<int>(std::clamp<long>(number_of(token, "colspan", 1), 1, 1000));
        cell.rowspan = static_cast<int>(std::clamp<long>(number_of(token, "rowspan", 1), 1, 65534));
        cell.header = token.name == "th";
        t->rows.back().push_back(std::move(cell));
        // The cell's content is built in a document of its own.
        flush();
        Target cell_target;
        cell_target.own = std::make_unique<QTextDocument>();
        cell_target.own->setUndoRedoEnabled(false);
        cell_target.document = cell_target.own.get();
        cell_target.cursor = QTextCursor(cell_target.document);
        cell_target.cursor.beginEditBlock();
        cell_target.cell = true;
        targets_.push_back(std::move(cell_target));
        spend(kPerCell);
        // A head cell is centred unless it says otherwise.
        if (const auto align = alignment_of(token))
            push_align(*align, true);
        else if (token.name == "th")
            push_align(Qt::AlignHCenter, true);
        if (token.name == "th") {
            QTextCharFormat bold;
            bold.setFontWeight(QFont::Bold);
            t->cell_span = push_span(bold);
        }
    }

    // Ends the open cell of the innermost table, if any.
    void end_html_cell() { end_html_cell(current_html_table()); }

    void end_html_cell(HtmlTable* t) {
        if (!t || !t->cell_open) return;
        t->cell_open = false;
        if (t->flat) return;
        if (t->skipping_cell) {
            t->skipping_cell = false;
            --skip_;
            return;
        }
        flush();
        if (t->cell_span >= 0) {
            close_span(t->cell_span);
            t->cell_span = -1;
        }
        Target done = std::move(targets_.back());
        targets_.pop_back();
        done.cursor.endEditBlock();
        const int gone = static_cast<int>(targets_.size());
        for (Box& b : boxes_) {
            if (b.target == gone) {
                b.target = -1;
                b.list = nullptr;
                b.open = false;
            }
        }
        while (!boxes_.empty() && !boxes_.back().open) boxes_.pop_back();
        HtmlCell& cell = t->rows.back().back();
        cell.has_content = !done.own->isEmpty();
        if (cell.has_content) cell.content = std::move(done.own);
    }

    void close_html_table(int index) {
        if (index < 0) return;
        // Its element is off the stack already: the innermost open table is another.
        end_html_cell(&html_tables_[index]);
        HtmlTable t = std::move(html_tables_[index]);
        html_tables_.resize(index);
        if (t.flat) {
            request_block();
            return;
        }
        // The table's own rows and columns: spans reach no further.
        std::size_t columns = 0;
        for (const auto& row : t.rows) columns = std::max(columns, row.size());
        while (!t.rows.empty() && t.rows.back().empty()) t.rows.pop_back();
        if (t.rows.empty() || columns == 0) {
            request_block();
            return;
        }
        // Each row makes a cell in every column, however few it holds.
        if (const std::size_t most = std::max<std::size_t>(1, kTableCells / columns);
            t.rows.size() > most) {
            t.rows_left_out += t.rows.size() - most;
            t.rows.resize(most);
        }
        const std::size_t rows = t.rows.size();
        struct Place {
            const HtmlCell* cell;
            int row, column, rowspan, colspan;
        };
        std::vector<char> taken(rows * columns, 0);
        std::vector<Place> places;
        for (std::size_t r = 0; r < rows; ++r) {
            std::size_t c = 0;
            for (const HtmlCell& cell : t.rows[r]) {
                while (c < columns && taken[r * columns + c]) ++c;
                if (c >= columns) break;
                std::size_t colspan = std::min<std::size_t>(cell.colspan, columns - c);
                for (std::size_t k = 1; k < colspan; ++k)
                    if (taken[r * columns + c + k]) {
                        colspan = k;
                        break;
                    }
                std::size_t rowspan = std::min<std::size_t>(cell.rowspan, rows - r);
                for (std::size_t k = 1; k < rowspan; ++k) {
                    bool free = true;
                    for (std::size_t j = 0; j < colspan; ++j) free = free && !taken[(r + k) * columns + c + j];
                    if (!free) {
                        rowspan = k;
                        break;
                    }
                }
                for (std::size_t k = 0; k < rowspan; ++k)
                    for (std::size_t j = 0; j < colspan; ++j) taken[(r + k) * columns + c + j] = 1;
                places.push_back({&cell, int(r), int(c), int(rowspan), int(colspan)});
                c += colspan;
            }
        }
        QTextTable* table = insert_table(static_cast<int>(rows), static_cast<int>(columns));
        if (!table) return;
        for (const Place& p : places) {
            QTextTableCell cell = table->cellAt(p.row, p.column);
            if (p.cell->has_content) {
                QTextCursor into = cell.firstCursorPosition();
                const std::size_t copied = copy_document(*p.cell->content, into);
                spend(kPerInsert + kPerCharacter * double(copied));
            }
            if (p.cell->header) style_cell(cell, true);
        }
        // Merged once filled: text put at the start of a cell takes the cell's format, where
        // its spans are kept.
        for (const Place& p : places)
            if (p.rowspan > 1 || p.colspan > 1) table->mergeCells(p.row, p.column, p.rowspan, p.colspan);
        leave_table(table, t.rows_left_out);
    }

    // --- Formats ------------------------------------------------------------------------

    static QTextCharFormat heading_format(int level) {
        QTextCharFormat f;
        f.setFontWeight(QFont::Bold);
        static constexpr int kSizes[] = {3, 2, 1, 0, 0, -1};
        f.setProperty(QTextFormat::FontSizeAdjustment, kSizes[std::clamp(level, 1, 6) - 1]);
        return f;
    }

    QTextCharFormat link_format(const std::string& href, const html::Attribute* title) const {
        QTextCharFormat f;
        f.setAnchor(true);
        f.setAnchorHref(QString::fromStdString(href));
        f.setForeground(look_.link);
        f.setFontUnderline(true);
        if (title) f.setToolTip(QString::fromStdString(title->value));
        return f;
    }

    QTextListFormat list_format(bool ordered, long start) const {
        QTextListFormat f;
        const int depth = targets_.back().lists;
        f.setIndent(std::min(depth + 1, kDeepestIndent));
        if (ordered && start == 1) {
            f.setStyle(QTextListFormat::ListDecimal);
        } else if (ordered) {
            // The layout numbers every list from 1: a list that starts elsewhere is numbered
            // by the view's painting.
            f.setStyle(QTextListFormat::ListStyleUndefined);
            f.setProperty(kListStart, static_cast<int>(std::clamp<long>(start, 0, 999999999)));
        } else {
            static constexpr QTextListFormat::Style kBullets[] = {
                QTextListFormat::ListDisc, QTextListFormat::ListCircle, QTextListFormat::ListSquare};
            f.setStyle(kBullets[depth % 3]);
        }
        return f;
    }

    // An item with nothing of its own before a nested list or its end still shows its
    // marker.
    void materialize_pending_item() {
        Box* item = innermost(BoxKind::Item);
        if (item && !item->item_started && skip_ == 0 && hidden_ == 0) {
            request_block();
            materialize();
        }
    }

    // --- Where CommonMark 0.31 reads otherwise than md4c (commonmark_031.hpp) -----------

    // The offset in the source of text md4c hands over, or npos for text of its own.
    std::size_t offset_of(const char* text) const {
        const char* begin = source_.data();
        if (text < begin || text > begin + source_.size()) return std::string::npos;
        return std::size_t(text - begin);
    }

    // Text, less the comments md4c took for text.
    void normal_text(std::string_view text) {
        while (!text.empty()) {
            const std::size_t k = text.find("<!--");
            if (k == std::string_view::npos) {
                insert_utf8(text);
                return;
            }
            const std::size_t at = offset_of(text.data() + k);
            const bool escaped = at != std::string::npos && at > 0 && source_[at - 1] == '\\';
            const std::size_t read = comment_scan_.read;
            const std::size_t end = at == std::string::npos || escaped
                                        ? std::string::npos
                                        : commonmark::comment_end(source_, at, comment_scan_);
            if (!spend(kPerByteRead * double(comment_scan_.read - read))) return;
            if (end == std::string::npos) {
                insert_utf8(text.substr(0, k + 4));
                text.remove_prefix(k + 4);
                continue;
            }
            insert_utf8(text.substr(0, k));
            text.remove_prefix(k);
            const std::size_t here = at;
            if (end <= here + text.size()) {
                text.remove_prefix(end - here);
                continue;
            }
            // The comment goes on in the texts that follow.
            hide_until_ = end;
            return;
        }
    }

    // What md4c hands over within a comment it took for text is not shown.
    bool hidden_by_comment(std::string_view& text) {
        if (hide_until_ == std::string::npos) return false;
        const std::size_t at = offset_of(text.data());
        if (at == std::string::npos) return true;
        if (at + text.size() <= hide_until_) return true;
        if (at < hide_until_) text.remove_prefix(hide_until_ - at);
        hide_until_ = std::string::npos;
        return false;
    }

    // The source from where an open textarea's block ended to `end`, as its text.
    void end_raw_text(std::size_t end) {
        const std::size_t from = raw_from_;
        raw_from_ = std::string::npos;
        --skip_;
        if (end <= from) return;
        const std::string decoded =
            html::decode_entities(std::string_view(source_).substr(from, end - from), false);
        std::string_view rest = decoded;
        while (!rest.empty()) {
            const std::size_t line = rest.find('\n');
            insert_utf8(rest.substr(0, line));
            if (line == std::string_view::npos) break;
            rest.remove_prefix(line + 1);
            if (!rest.empty()) line_break();
        }
    }

    // --- md4c's callbacks ---------------------------------------------------------------

    int enter_block(MD_BLOCKTYPE type, void* detail) {
        spend(kPerCallback);
        switch (type) {
            case MD_BLOCK_DOC:
                break;
            case MD_BLOCK_QUOTE: {
                request_block();
                // Quotes deeper than are drawn are only counted: each would cost a box and a
                // format at every level.
                if (target().quotes >= kDeepestIndent) {
                    ++quotes_beyond_;
                    break;
                }
                Box b;
                b.kind = BoxKind::Quote;
                push_box(b);
                QTextCharFormat quoted;
                quoted.setForeground(look_.muted_foreground);
                quote_spans_.push_back(push_span(quoted));
                break;
            }
            case MD_BLOCK_UL:
            case MD_BLOCK_OL: {
                materialize_pending_item();
                request_block();
                Box b;
                b.kind = BoxKind::List;
                if (type == MD_BLOCK_OL) {
                    const auto* d = static_cast<const MD_BLOCK_OL_DETAIL*>(detail);
                    b.list_format = list_format(true, d->start);
                    b.tight = d->is_tight;
                } else {
                    const auto* d = static_cast<const MD_BLOCK_UL_DETAIL*>(detail);
                    b.list_format = list_format(false, 1);
                    b.tight = d->is_tight;
                }
                push_box(b);
                break;
            }
            case MD_BLOCK_LI: {
                request_block();
                const auto* d = static_cast<const MD_BLOCK_LI_DETAIL*>(detail);
                Box b;
                b.kind = BoxKind::Item;
                if (d->is_task) b.task = (d->task_mark == 'x' || d->task_mark == 'X') ? 2 : 1;
                push_box(b);
                enter_leaf();
                break;
            }
            case MD_BLOCK_HR:
                rule();
                break;
            case MD_BLOCK_H: {
                request_block();
                const auto* d = static_cast<const MD_BLOCK_H_DETAIL*>(detail);
                Box b;
                b.kind = BoxKind::Heading;
                b.level = static_cast<int>(d->level);
                push_box(b);
                heading_spans_.push_back(push_span(heading_format(b.level)));
                enter_leaf();
                break;
            }
            case MD_BLOCK_CODE: {
                request_block();
                Box b;
                b.kind = BoxKind::Code;
                push_box(b);
                code_spans_.push_back(push_span(block_code_));
                enter_leaf();
                break;
            }
            case MD_BLOCK_HTML:
                break;
            case MD_BLOCK_P: {
                request_block();
                Box b;
                b.kind = BoxKind::Paragraph;
                push_box(b);
                enter_leaf();
                break;
            }
            case MD_BLOCK_TABLE:
                enter_markdown_table(*static_cast<const MD_BLOCK_TABLE_DETAIL*>(detail));
                break;
            case MD_BLOCK_THEAD:
            case MD_BLOCK_TBODY:
                break;
            case MD_BLOCK_TR:
                enter_markdown_row();
                break;
            case MD_BLOCK_TH:
            case MD_BLOCK_TD:
                enter_markdown_cell(*static_cast<const MD_BLOCK_TD_DETAIL*>(detail),
                                    type == MD_BLOCK_TH);
                enter_leaf();
                break;
        }
        return go_on();
    }

    int leave_block(MD_BLOCKTYPE type, void*) {
        spend(kPerCallback);
        switch (type) {
            case MD_BLOCK_DOC:
                break;
            case MD_BLOCK_QUOTE:
                if (quotes_beyond_ > 0) {
                    --quotes_beyond_;
                    request_block();
                    break;
                }
                close_markdown_box(BoxKind::Quote);
                if (!quote_spans_.empty()) {
                    close_span(quote_spans_.back());
                    quote_spans_.pop_back();
                }
                request_block();
                break;
            case MD_BLOCK_UL:
            case MD_BLOCK_OL:
                close_markdown_box(BoxKind::List);
                request_block();
                break;
            case MD_BLOCK_LI:
                close_leaf();
                materialize_pending_item();
                close_markdown_box(BoxKind::Item);
                request_block();
                break;
            case MD_BLOCK_HR:
                break;
            case MD_BLOCK_H:
                close_leaf();
                close_markdown_box(BoxKind::Heading);
                if (!heading_spans_.empty()) {
                    close_span(heading_spans_.back());
                    heading_spans_.pop_back();
                }
                request_block();
                break;
            case MD_BLOCK_CODE: {
                close_leaf();
                Box* code = markdown_box(BoxKind::Code);
                if (code && !code->code_started && skip_ == 0 && hidden_ == 0) {
                    request_block();
                    materialize();
                }
                if (code && code->code_started && code->target == target_index()) {
                    // Room below the last line for the ground's padding.
                    flush();
                    QTextBlockFormat last;
                    last.setBottomMargin(kCodePadding + 6 + kParagraphSpacing);
                    target().cursor.mergeBlockFormat(last);
                }
                close_markdown_box(BoxKind::Code);
                if (!code_spans_.empty()) {
                    close_span(code_spans_.back());
                    code_spans_.pop_back();
                }
                request_block();
                break;
            }
            case MD_BLOCK_HTML:
                html_finish();
                if (textarea_open_ && raw_from_ == std::string::npos) {
                    // 0.31 reads on to the textarea's end tag as one block of HTML.
                    raw_from_ = last_html_end_;
                    ++skip_;
                }
                textarea_open_ = false;
                break;
            case MD_BLOCK_P:
                close_leaf();
                close_markdown_box(BoxKind::Paragraph);
                request_block();
                break;
            case MD_BLOCK_TABLE:
                leave_markdown_table();
                break;
            case MD_BLOCK_THEAD:
            case MD_BLOCK_TBODY:
                break;
            case MD_BLOCK_TR:
                leave_markdown_row();
                break;
            case MD_BLOCK_TH:
            case MD_BLOCK_TD:
                leave_markdown_cell();
                break;
        }
        return go_on();
    }

    void enter_leaf() { leaves_.push_back(++leaf_counter_); }
    std::uint64_t leaf() const { return leaves_.empty() ? 0 : leaves_.back(); }

    int enter_span(MD_SPANTYPE type, void* detail) {
        spend(kPerCallback);
        if (picture_depth_ > 0) {
            if (type == MD_SPAN_IMG) ++picture_depth_;
            return go_on();
        }
        QTextCharFormat f;
        switch (type) {
            case MD_SPAN_EM:
                f = style_format(Role::Italic);
                break;
            case MD_SPAN_STRONG:
                f = style_format(Role::Bold);
                break;
            case MD_SPAN_DEL:
                f = style_format(Role::Strike);
                break;
            case MD_SPAN_U:
                f = style_format(Role::Underline);
                break;
            case MD_SPAN_CODE:
                f = inline_code_;
                break;
            case MD_SPAN_A: {
                const auto* d = static_cast<const MD_SPAN_A_DETAIL*>(detail);
                std::string href = attribute_text(d->href);
                // md4c hands a www. autolink over without its scheme.
                if (href.starts_with("www.")) href.insert(0, "http://");
                f = link_format(href, nullptr);
                const std::string title = attribute_text(d->title);
                if (!title.empty()) f.setToolTip(QString::fromStdString(title));
                break;
            }
            case MD_SPAN_IMG: {
                const auto* d = static_cast<const MD_SPAN_IMG_DETAIL*>(detail);
                picture_depth_ = 1;
                picture_src_ = attribute_text(d->src);
                picture_title_ = attribute_text(d->title);
                picture_alt_.clear();
                return go_on();
            }
            default:
                break;
        }
        if (!emphases_.empty()) emphases_.back().nested = true;
        const bool emphasis = type == MD_SPAN_EM || type == MD_SPAN_STRONG;
        // An emphasis that opens its block starts in it: its delimiters may come back there.
        if (emphasis && skip_ == 0 && hidden_ == 0) materialize();
        markdown_spans_.push_back(push_span(f));
        if (emphasis) {
            Emphasis e;
            e.start = target().cursor.position();
            e.target = target_index();
            e.length = type == MD_SPAN_STRONG ? 2 : 1;
            emphases_.push_back(e);
        }
        return go_on();
    }

    int leave_span(MD_SPANTYPE type, void*) {
        spend(kPerCallback);
        if (picture_depth_ > 0) {
            if (type == MD_SPAN_IMG && --picture_depth_ == 0)
                picture(picture_src_, QString::fromStdString(picture_alt_),
                        QString::fromStdString(picture_title_), 0, 0);
            return go_on();
        }
        if ((type == MD_SPAN_EM || type == MD_SPAN_STRONG) && !emphases_.empty()) {
            const Emphasis e = emphases_.back();
            emphases_.pop_back();
            if (!emphases_.empty()) {
                Emphasis& parent = emphases_.back();
                if (parent.first == std::string::npos) parent.first = e.first;
                if (e.last_end != std::string::npos) parent.last_end = e.last_end;
            }
            pop_span();
            undo_emphasis(e);
            return go_on();
        }
        pop_span();
        return go_on();
    }

    // An emphasis md4c made where 0.31 makes none: its text loses its format and shows its
    // delimiters.
    void undo_emphasis(const Emphasis& e) {
        if (e.nested || e.target != target_index() || e.first == std::string::npos ||
            e.last_end == std::string::npos || skip_ > 0 || hidden_ > 0 ||
            !commonmark::emphasis_undone(source_, e.first, e.last_end, e.length))
            return;
        flush();
        const QTextCharFormat below = char_format();
        const QString delimiters(qsizetype(e.length), QChar(source_[e.first - 1]));
        const int end = target().cursor.position();
        QTextCursor cursor(target().document);
        cursor.setPosition(e.start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        // Only what the emphasis changed goes back: its emoji and pictures stay objects.
        QTextCharFormat undone;
        if (e.length == 1)
            undone.setFontItalic(below.fontItalic());
        else
            undone.setFontWeight(below.fontWeight());
        cursor.mergeCharFormat(undone);
        cursor.setPosition(end);
        cursor.insertText(delimiters, below);
        cursor.setPosition(e.start);
        cursor.insertText(delimiters, below);
        spend(2 * kPerInsert);
    }

    int text(MD_TEXTTYPE type, std::string_view text) {
        spend(kPerCallback);
        if (picture_depth_ > 0) {
            // A picture's alt text is its description, not text of the document.
            if (picture_alt_.size() < 4096) {
                if (type == MD_TEXT_ENTITY) {
                    auto decoded = html::decode_entity(text);
                    picture_alt_ += decoded ? *decoded : std::string(text);
                } else if (type == MD_TEXT_BR || type == MD_TEXT_SOFTBR) {
                    picture_alt_ += ' ';
                } else if (type != MD_TEXT_HTML) {
                    picture_alt_ += text;
                }
            }
            return go_on();
        }
        if (raw_from_ != std::string::npos) {
            // Within a textarea's text, up to its end tag.
            if (type == MD_TEXT_HTML) {
                const std::size_t end = find_end_tag(text, "</textarea");
                if (end != std::string_view::npos) {
                    end_raw_text(offset_of(text.data() + end));
                    // What comes before the end tag was the textarea's text.
                    html(text.substr(end));
                }
            }
            return go_on();
        }
        if (hidden_by_comment(text)) return go_on();
        if (!emphases_.empty()) {
            if (const std::size_t at = offset_of(text.data()); at != std::string::npos) {
                Emphasis& e = emphases_.back();
                if (e.first == std::string::npos) e.first = at;
                e.last_end = at + text.size();
            }
        }
        switch (type) {
            case MD_TEXT_NORMAL:
                normal_text(text);
                break;
            case MD_TEXT_NULLCHAR:
                insert_text(QString(QChar(0xFFFD)));
                break;
            case MD_TEXT_BR:
                line_break();
                break;
            case MD_TEXT_SOFTBR:
                insert_text(QStringLiteral(" "));
                break;
            case MD_TEXT_ENTITY:
                if (auto decoded = html::decode_entity(text))
                    insert_utf8(*decoded);
                else
                    insert_utf8(text);
                break;
            case MD_TEXT_CODE:
                if (Box* code = innermost(BoxKind::Code); code && !code->from_html)
                    code_text(text);
                else
                    insert_utf8(text);
                break;
            case MD_TEXT_HTML:
                if (const std::size_t at = offset_of(text.data()); at != std::string::npos)
                    last_html_end_ = at + text.size();
                html(text);
                break;
            default:
                insert_utf8(text);
                break;
        }
        return go_on();
    }

    struct MarkdownTable {
        QTextTable* table = nullptr;
        int target = -1;
        std::size_t rows = 0;
        std::size_t columns = 0;
        std::size_t head_rows = 0;
        std::size_t rows_left_out = 0;
        long row = -1;
        long column = -1;
        bool flat = false;
        bool cell_before = false;
        int cell_box = -1;
        int head_span = -1;
        std::vector<bool> cell_kept;
    };

    MarkdownDocument& document_;
    const MarkdownLook& look_;
    const PictureLookup& pictures_;
    double budget_;
    std::stop_token stop_;
    double cost_ = 0;
    unsigned checks_ = 0;
    bool over_ = false;

    std::vector<Target> targets_;
    std::vector<Span> spans_;
    std::vector<Box> boxes_;
    QString pending_;
    QTextCharFormat pending_format_;
    // The pending run holds a zero-width space of the text's own, or one of the builder's.
    bool pending_own_break_ = false;
    bool pending_builder_break_ = false;
    QTextCharFormat inline_code_;
    QTextCharFormat block_code_;

    std::vector<int> quote_spans_;
    std::vector<int> heading_spans_;
    std::vector<int> code_spans_;
    std::vector<MarkdownTable> markdown_tables_;

    int picture_depth_ = 0;
    std::string picture_src_;
    std::string picture_title_;
    std::string picture_alt_;

    // Content is read but not built: rows and cells past a table's size.
    int skip_ = 0;
    // Within script or style.
    int hidden_ = 0;
    // Markdown quotes open beyond kDeepestIndent.
    int quotes_beyond_ = 0;
    // A <pre> was just opened: a line break first is dropped.
    bool pre_opened_ = false;
    // The Markdown blocks open that close the HTML opened in them, innermost last.
    std::vector<std::uint64_t> leaves_;
    std::uint64_t leaf_counter_ = 0;

    html::Tokenizer tokenizer_;
    std::vector<html::Token> tokens_;
    std::vector<HtmlElement> html_;
    std::vector<HtmlTable> html_tables_;
    // The spans md4c opened, innermost last.
    std::vector<int> markdown_spans_;

    // The text md4c reads, NUL after it; its text callbacks point into it.
    std::string source_;
    // md4c's open emphasis, innermost last.
    std::vector<Emphasis> emphases_;
    // The end of a comment md4c took for text, while its text is handed over.
    std::size_t hide_until_ = std::string::npos;
    commonmark::CommentScan comment_scan_;
    // An HTML block's textarea left open, and where that block ended: the text up to its
    // end tag is the textarea's.
    bool textarea_open_ = false;
    std::size_t last_html_end_ = 0;
    std::size_t raw_from_ = std::string::npos;
};

}  // namespace

void build_plain_text(MarkdownDocument& document, std::string_view text,
                      const MarkdownLook& look) {
    const PictureLookup none;
    Builder builder(document, look, none, std::numeric_limits<double>::infinity(), {});
    builder.plain(text);
}

BuildOutcome build_markdown(MarkdownDocument& document, std::string_view text,
                            const MarkdownLook& look, const PictureLookup& pictures,
                            double budget, std::stop_token stop) {
    Builder builder(document, look, pictures, budget, std::move(stop));
    BuildOutcome outcome;
    outcome.built = builder.parse(text);
    outcome.cost = builder.cost();
    return outcome;
}

}  // namespace orvane::preview_markdown
