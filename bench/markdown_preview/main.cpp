// The Markdown preview of every shape that once cost it far more than its size, and of
// ordinary and hostile documents at the preview's 2 MiB cap, through the real previewer:
// a file is bound, read and built into its document on the pool, handed back, and shown by
// the side's view in a shown top-level window of a pane's size. Per shape, over several
// rounds:
//   pool    the pool's job (the read and the build, its pictures decoded), wall and the
//           processor time of its thread;
//   event   the longest single event of the window's thread while the view lays the
//           document out, a slice at a time, then scrolls to its end, is resized (and lays
//           it out again) and makes way for the next file, each followed by a paint; every
//           event the application delivers on that thread is timed, outermost only, with
//           the processor time of the thread;
//   window  the totals of those events, and the longest paint of the view itself.
// Targets: the pool's median within 2 s, the median of each round's longest event within
// 100 ms. The shapes come from the library's fixtures and generators written here into a
// scratch folder (those of write-large-shapes.py among them); given files are measured
// instead. Runs on whatever platform Qt is given (xvfb-run for an X server), offscreen
// without one.

#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMetaEnum>
#include <QPainter>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../support/compare.hpp"
#include "orvane/platform/open_paths.hpp"
#include "orvane/preview_markdown/markdown_previewer.hpp"

namespace {

namespace fs = std::filesystem;
namespace md = orvane::preview_markdown;
namespace bench = orvane::bench;
using orvane::preview::PanelId;

// Generators aim their text at this many bytes and write_file() rejects anything above it; a text
// of exactly kCap bytes is accepted, and several shapes are exactly that long.
constexpr std::size_t kCap = 2 * 1024 * 1024;
constexpr double kPoolTargetMs = 2000;
constexpr double kEventTargetMs = 100;
// A pane of a window of 1600 by 1000, and the narrower one it is resized to.
constexpr int kPaneWidth = 800;
constexpr int kPaneHeight = 900;
// The height stays at kPaneHeight in the resize, so it is the new width that makes the lines wrap
// afresh.
constexpr int kNarrowWidth = 560;
// Past this a phase counts as stuck and the round ends.
constexpr qint64 kPhaseTimeoutMs = 300'000;

// Reads the processor clock of the calling thread, so a difference of two readings means something
// only when both are taken on the same thread. Time spent asleep or waiting does not advance it,
// which is why it is reported beside the wall time.
double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The monotonic clock does not jump when the system's date is set, so a difference of two readings
// is a true duration. The value has no meaning alone.
double wall_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// ---- The shapes -------------------------------------------------------------------------

std::string utf8(std::u32string_view code_points) {
    std::string out;
    for (const char32_t c : code_points) {
        // The number of bytes follows from the size of the code point, one to four. U+1F468 takes
        // the last branch and gives F0 9F 91 A8: the top three bits go into the lead byte, then
        // three groups of six bits, each marked with 0x80.
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    // The final length is known, so one allocation serves for texts of up to 2 MiB.
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Pieces made by `piece(i)` for i = 0, 1, ... as long as the text stays within `limit`.
std::string up_to(std::size_t limit, const std::function<std::string(std::size_t)>& piece) {
    std::string out;
    out.reserve(limit);
    // Stops at the first piece that would overflow and does not try a shorter one after it, so the
    // text ends on a whole piece. The rejected piece has been generated by then, so a generator
    // with state has moved on by one piece more than the text shows. The pieces must add up to
    // something: a `piece` that returned nothing but empty strings would loop for good.
    for (std::size_t i = 0;; ++i) {
        const std::string next = piece(i);
        if (out.size() + next.size() > limit) break;
        out += next;
    }
    return out;
}

// Words of ordinary prose, the same every run.
class Words {
  public:
    std::string next() {
        static constexpr const char* kWords[] = {
            "the",   "file",    "manager", "shows",    "a",        "folder",  "of",      "notes",
            "and",   "keeps",   "its",     "panels",   "side",     "by",      "with",    "every",
            "entry", "sorted",  "by",      "name",     "when",     "you",     "press",   "enter",
            "on",    "an",      "archive", "it",       "opens",    "like",    "any",     "other",
            "plain", "text",    "renders", "quickly",  "build",    "release", "tests",   "pass",
            "small", "change",  "moves",   "copies",   "between",  "disks",   "without", "waiting",
            "for",   "network", "mounts",  "settings", "remember", "width",   "colours", "theme"};
        // One draw per word. The list is sampled as it stands, so "by", which is in it twice,
        // comes up twice as often as the others.
        return kWords[rng_() % std::size(kWords)];
    }
    // A number from 0 to n - 1; n must not be zero. It draws from the same generator as next(), so
    // adding or removing a call changes the words that follow.
    std::size_t below(std::size_t n) { return rng_() % n; }

  private:
    // The seed is fixed and the standard defines this generator's sequence exactly. Each shape
    // makes a Words of its own, so its text does not depend on which shapes were built before it.
    std::minstd_rand rng_{12345};
};

// A paragraph of about `words` words with the inline Markdown of ordinary prose, wrapped at
// about 80 columns.
std::string prose_paragraph(Words& w, std::size_t words, std::size_t serial) {
    std::string out;
    std::size_t column = 0;
    for (std::size_t i = 0; i < words; ++i) {
        std::string word = w.next();
        // Four of the 24 outcomes add markup, so about one word in six is emphasised, strong, code
        // or a link. The column count below includes the markup, since it is the source text that
        // is wrapped.
        switch (w.below(24)) {
            case 0:
                word = "*" + word + "*";
                break;
            case 1:
                word = "**" + word + "**";
                break;
            case 2:
                word = "`" + word + "()`";
                break;
            case 3:
                word = "[" + word + "](https://example.org/docs/" + std::to_string(serial) + ")";
                break;
            default:
                break;
        }
        // The check leaves out the space that may follow, so a line can reach 81 columns: at
        // column 76 a word of 4 gives 80, which passes, and the space makes it 81. After a break
        // no space is added, so a line does not begin with one.
        if (column + word.size() > 80) {
            out += '\n';
            column = 0;
        } else if (i > 0) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
    }
    // The blank line ends the paragraph; without it the next piece would run into this one as the
    // same block.
    return out + ".\n\n";
}

// One generated document. The name serves as its file name, as the text that --only searches and
// as the heading of its report.
struct Written {
    std::string name;
    std::string text;
};

// The shapes of write-large-shapes.py, byte for byte: its record stays beside the fixtures.
std::vector<Written> large_shapes() {
    std::vector<Written> out;
    out.push_back({"html-div-blocks-40000.md", repeated("<div>x</div>\n\n", 40000)});
    // A piece is 14 bytes long, so the division gives 149,796 blocks and 2,097,144 bytes, 8 short
    // of the cap. A change to the piece needs a change to the divisor, or write_file() may refuse
    // the result.
    out.push_back({"html-div-blocks-2mib.md", repeated("<div>x</div>\n\n", kCap / 14)});
    const std::string entities = repeated("&lt;", 60) + "\n\n";
    // Sixty entities of 4 bytes and a blank line make 242 bytes, so 8,665 paragraphs fit. Dividing
    // by the measured size keeps this under the cap if the piece changes.
    out.push_back({"entities-2mib.md", repeated(entities, kCap / entities.size())});
    out.push_back({"html-tables-5000.md",
                   repeated("<table><tr><td>x</td><td>y</td></tr></table>\n\n", 5000)});
    // A small file with a huge grid: 200 rows whose single cell claims 10,000 columns stand for
    // 2,000,000 grid positions in 7,016 bytes of source.
    out.push_back(
        {"html-colspan-200x10000.md",
         "<table>" + repeated("<tr><td colspan=\"10000\">x</td></tr>", 200) + "</table>\n"});
    // Each piece is 12 bytes in UTF-8 but 6 units in UTF-16, the form Qt holds text in, so the
    // 6,000 pieces are 36,000 units from a file of 72,001 bytes.
    out.push_back(
        {"zwj-emoji-36k.md", repeated(utf8(U"\U0001F468\u200D\U0001F4BB "), 6000) + "\n"});
    return out;
}

// Ordinary documents at the cap: prose, lists, code, small tables, a README's sections and
// its HTML.
std::vector<Written> ordinary_shapes() {
    std::vector<Written> out;
    {
        Words w;
        out.push_back({"prose-2mib.md", up_to(kCap, [&](std::size_t i) {
                           // A heading opens each group of eight paragraphs, so paragraph 16
                           // starts "## Section 2". Paragraphs run from 60 to 119 words.
                           std::string s;
                           if (i % 8 == 0) s += "## Section " + std::to_string(i / 8) + "\n\n";
                           return s + prose_paragraph(w, 60 + w.below(60), i);
                       })});
    }
    {
        Words w;
        out.push_back({"lists-2mib.md", up_to(kCap, [&](std::size_t i) {
                           std::string s = "### List " + std::to_string(i) + "\n\n";
                           // Four rounds of a bullet, a nested bullet and two numbered items
                           // nested below that: three levels of list, closed by two task items and
                           // a blank line.
                           for (int k = 0; k < 4; ++k) {
                               s += "- " + w.next() + " " + w.next() + " `" + w.next() + "` " +
                                    w.next() + "\n";
                               s += "  - " + w.next() + " *" + w.next() + "* " + w.next() + "\n";
                               s += "    1. " + w.next() + " " + w.next() + "\n";
                               s += "    2. [" + w.next() + "](https://example.org/" +
                                    std::to_string(k) + ")\n";
                           }
                           s += "- [ ] " + w.next() + " " + w.next() + "\n- [x] " + w.next() +
                                "\n\n";
                           return s;
                       })});
    }
    {
        Words w;
        out.push_back({"code-2mib.md", up_to(kCap, [&](std::size_t i) {
                           // The fence is opened and closed within one piece, and up_to() keeps or
                           // drops pieces whole, so the document cannot end inside an open code
                           // block.
                           std::string s = prose_paragraph(w, 30, i) + "```cpp\n";
                           for (int k = 0; k < 30; ++k)
                               s += "    int " + w.next() + "_" + std::to_string(k) +
                                    " = compute(" + w.next() + ", " + std::to_string(i * k) +
                                    ");  // " + w.next() + "\n";
                           return s + "```\n\n";
                       })});
    }
    {
        Words w;
        out.push_back({"small-tables-2mib.md", up_to(kCap, [&](std::size_t i) {
                           // A piece is one complete table with its own heading; the delimiter row
                           // gives the columns different alignments. The trailing blank line
                           // separates it from the next heading.
                           std::string s = "### Table " + std::to_string(i) + "\n\n" +
                                           "| name | value | note | link |\n|---|---:|:---:|---|\n";
                           for (int k = 0; k < 6; ++k)
                               s += "| " + w.next() + " | " + std::to_string(i * 7 + k) + " | *" +
                                    w.next() + "* | [" + w.next() + "](https://example.org/" +
                                    std::to_string(k) + ") |\n";
                           return s + "\n";
                       })});
    }
    const std::string section =
        "## Release 1.2\n\nSome *emphasis*, **strong** text, a [link](https://x.org) and "
        "`code`.\n\n- one\n- two with `code`\n\n> a quote\n\n```\nmake test\n```\n\n"
        "| a | b |\n|---|---|\n| 1 | 2 |\n\n";
    // Repeating whole sections leaves the file up to one section short of the cap but with no
    // construct cut in half at its end.
    out.push_back({"readme-sections-2mib.md", repeated(section, kCap / section.size())});
    const std::string html_section =
        "<p align=\"center\">\n  <img src=\"https://example.invalid/logo.png\" alt=\"logo\" "
        "width=\"120\">\n</p>\n\n"
        "<h2 align=\"center\">Section</h2>\n\n"
        "<p align=\"center\"><a href=\"https://example.invalid\"><img "
        "src=\"https://example.invalid/b.svg\" "
        "alt=\"badge\"></a> <b>bold</b> <i>it</i> <code>code</code> <kbd>Ctrl</kbd></p>\n\n"
        "<details><summary>More</summary>\n\nHidden *Markdown* inside.\n\n</details>\n\n"
        "<table><tr><th colspan=\"2\">Head</th></tr><tr><td>a</td><td rowspan=\"2\">b</td></tr>"
        "<tr><td>c</td></tr></table>\n\n"
        "Text with &amp; entities &copy; and a<br>break.\n\n<!-- a comment -->\n\n";
    // As above, whole sections only, so the tags opened in the text are closed in it too.
    out.push_back({"html-readme-2mib.md", repeated(html_section, kCap / html_section.size())});
    return out;
}

// Hostile shapes at the cap: one paragraph of links, a list of 20,000 items, emoji, runs
// without a space, deep nesting.
std::vector<Written> hostile_shapes() {
    std::vector<Written> out;
    // The limit is one byte less than the cap to leave room for the final newline. The pieces
    // contain no line break, so the whole file is a single paragraph.
    out.push_back({"links-one-paragraph-2mib.md", up_to(kCap - 1, [](std::size_t i) {
                                                      return "[link " + std::to_string(i) +
                                                             "](https://example.org/page/" +
                                                             std::to_string(i) + ") ";
                                                  }) + "\n"});
    {
        Words w;
        out.push_back({"list-20000-items-2mib.md", [&] {
                           // The share of one item, newline included: 2,097,152 / 20,000 = 104
                           // bytes, so 20,000 items take at most 2,080,000.
                           const std::size_t each = kCap / 20000;
                           std::string text;
                           for (int i = 0; i < 20000; ++i) {
                               std::string item = "- item ";
                               item += std::to_string(i);
                               // Words are added until the item is at least 96 bytes long. The
                               // longest word has 8 letters, so one more word and its space take
                               // an item of 95 to at most 104; the cut below then brings it to 103
                               // and the newline makes 104.
                               while (item.size() + 8 < each) {
                                   item += ' ';
                                   item += w.next();
                               }
                               text += item.substr(0, each - 1) + "\n";
                           }
                           return text;
                       }()});
    }
    out.push_back({"emoji-2mib.md", up_to(kCap - 1, [](std::size_t i) {
                                        // Cycles through the 80 code points U+1F600 to U+1F64F, 4
                                        // bytes each. The space after each eighth one leaves
                                        // places where a line may break.
                                        const char32_t face = char32_t(0x1F600 + i % 80);
                                        return utf8(std::u32string(1, face)) +
                                               (i % 8 == 7 ? " " : "");
                                    }) + "\n"});
    {
        // These are built once and reused by index. Each is several code points that are meant to
        // be drawn as one glyph, so shaping has to join them instead of mapping code points one by
        // one.
        const std::string sequences[] = {
            utf8(U"\U0001F44B\U0001F3FD"),                                        // a skin tone
            utf8(U"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"),  // a family
            utf8(U"\U0001F1EB\U0001F1F7"),                                        // a flag
            utf8(U"1\uFE0F\u20E3"),                                               // a keycap
            utf8(U"\U0001F3F3\uFE0F\u200D\U0001F308"),                            // a joined flag
            utf8(
                U"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F"),  // tags
            utf8(U"\U0001F469\U0001F3FF\u200D\U0001F4BB"),                                   // both
        };
        out.push_back({"emoji-sequences-2mib.md", up_to(kCap - 1, [&](std::size_t i) {
                                                      // Seven sequences against a space after every fifth
                                                      // piece: the two cycles share no factor, so the
                                                      // space comes after a different sequence each time
                                                      // and the pattern repeats after 35 pieces.
                                                      return sequences[i % std::size(sequences)] +
                                                             (i % 5 == 4 ? " " : "");
                                                  }) + "\n"});
    }
    // One word of 2,097,151 letters with nowhere to break between words, and a newline that brings
    // the file to exactly the cap.
    out.push_back({"run-without-spaces-2mib.md", std::string(kCap - 1, 'x') + "\n"});
    out.push_back(
        {"cjk-run-2mib.md", repeated(utf8(U"\u4F60\u597D\u4E16\u754C"), (kCap - 1) / 12) + "\n"});
    // The 3 bytes set aside are those of " x\n", so the file is exactly at the cap, with 2,097,149
    // quote markers before its one letter.
    out.push_back({"nested-quotes-2mib.md", std::string(kCap - 3, '>') + " x\n"});
    // Item i is indented by 2 * i spaces, so the size grows with the square of the depth: n items
    // take n * n + 3 * n bytes, and 1,446 of them fit in the cap.
    out.push_back({"nested-lists-2mib.md",
                   up_to(kCap, [](std::size_t i) { return std::string(2 * i, ' ') + "- x\n"; })});
    // The closing run mirrors the opening one so that the markers can pair from the inside out.
    // Each side has 524,287 pairs, which with the letter makes 2,097,149 bytes.
    out.push_back({"nested-emphasis-2mib.md",
                   repeated("*_", kCap / 4 - 1) + "x" + repeated("_*", kCap / 4 - 1)});
    // The six tags are 31 bytes long and the divisor is 32, which gives 65,536 repeats and 393,216
    // elements left open, with room for the end of the text.
    out.push_back(
        {"nested-html-2mib.md", repeated("<div><ul><li><blockquote><b><i>", kCap / 32) + "x\n"});
    // 139,810 repeats of 15 bytes are 2,097,150, and the last two bytes fill the cap exactly. One
    // more character in the tail would make write_file() stop the program.
    out.push_back({"nested-html-tables-2mib.md", repeated("<table><tr><td>", kCap / 15) + "x\n"});
    // Each piece closes a div that was not opened and leaves its list and item open, so the parser
    // has to cope with a stray end tag at a growing depth.
    out.push_back({"unclosed-html-2mib.md", repeated("<ul><li>a</div>", kCap / 15)});
    return out;
}

// A README of pictures beside it: screenshots that fill the pixel budget, badges by the
// dozen, an SVG (its confined renderer starts) and remote ones that are never fetched.
Written pictures_shape(const fs::path& dir) {
    // Besides returning the text, this writes its pictures into `dir`, which must exist. The text
    // refers to them by bare name, so it has to be saved in the same folder.
    std::minstd_rand rng(7);
    const auto noise = [&](int w, int h) {
        QImage image(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y) {
            // Format_RGB32 stores a pixel as one 32-bit QRgb, which makes the cast valid. Filling
            // whole lines avoids a call per pixel, and this runs over two million pixels for one
            // screenshot.
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < w; ++x)
                line[x] = qRgb(x ^ y, (x * y) >> 4, int(rng() & 0x3F));
        }
        return image;
    };
    std::string text = "# Pictures\n\n";
    // Each screenshot has 2,073,600 pixels, so the eight together come to 16,588,800, or about 63
    // MiB once decoded to 4 bytes a pixel.
    for (int i = 0; i < 8; ++i) {
        const std::string name = "screen-" + std::to_string(i) + ".png";
        noise(1920, 1080).save(QString::fromStdString((dir / name).string()));
        text += "![screenshot " + std::to_string(i) + "](" + name + ")\n\nSome words about it.\n\n";
    }
    // No line break falls between these tags, so 60 local and 60 remote pictures share one run of
    // text. The remote host is under .invalid, a name reserved so that it does not resolve.
    for (int i = 0; i < 60; ++i) {
        const std::string name = "badge-" + std::to_string(i) + ".png";
        noise(96, 20).save(QString::fromStdString((dir / name).string()));
        text += "<img src=\"" + name + "\" alt=\"badge\"> ";
        text += "<img src=\"https://example.invalid/" + name + "\" alt=\"remote\"> ";
    }
    // Overwriting matters with --write, where the folder may hold the copy of an earlier run;
    // without it a second run would throw here.
    fs::copy_file(fs::path(ORVANE_MARKDOWN_FIXTURES) / "badge.svg", dir / "badge.svg",
                  fs::copy_options::overwrite_existing);
    text += "\n\n<p align=\"center\"><img src=\"badge.svg\" width=\"200\"></p>\n\nThe end.\n";
    return {"pictures-readme.md", text};
}

// ---- The window's thread, timed -----------------------------------------------------------

enum class Phase { Idle, Show, Scroll, Resize, Next, Count };
// Indexed by Phase, so the order must follow the enum. Count has no name because it is not a phase
// but the size of the arrays; Idle is first so that the report can skip it by starting at 1.
constexpr const char* kPhaseNames[] = {"idle", "show", "scroll", "resize", "next file"};

// One delivery to a receiver. Both times belong to the same delivery, and a wall time far above
// the cpu time means that the thread was waiting or was not scheduled.
struct Event {
    double wall = 0;
    double cpu = 0;
    std::string what;
    Phase phase = Phase::Idle;
};

// What one phase cost. `wall` is set by measure() and includes the time asleep between events,
// while the event sums are added up by notify() and cover just the time spent inside events.
struct PhaseTotal {
    double wall = 0;  // from its action to its last paint
    double event_wall = 0;
    double event_cpu = 0;
    int events = 0;
    Event longest;
};

// Counts nested deliveries, so that an event sent from inside another is not timed a second time.
// Other threads deliver events through the same notify(), and a count per thread keeps theirs from
// hiding the window's.
thread_local int notify_depth = 0;

// Times every event it delivers on its own thread, outermost calls only: a paint's
// UpdateRequest holds the paint events it sends, a posted call what it does.
class TimedApplication final : public QApplication {
  public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        // Two separate questions. A paint of the view is usually nested in an outer event, so it
        // is measured at whatever depth it occurs; the phase totals take outermost events alone.
        // Nested inside a timed event, the paint goes into the paint figures and the outer event
        // into the totals, so no time is counted twice.
        const bool viewport_paint = event->type() == QEvent::Paint && receiver == viewport_;
        const bool timed = phase_ != Phase::Idle && notify_depth == 0 && receiver != ignored_ &&
                           QThread::currentThread() == thread();
        if (!timed && !viewport_paint) {
            // The depth rises here too. Otherwise events sent from inside an ignored one, such as
            // the tick, would look outermost and be timed.
            ++notify_depth;
            const bool handled = QApplication::notify(receiver, event);
            --notify_depth;
            return handled;
        }
        // The receiver may go with its event (a deferred delete): what it is, first.
        const QEvent::Type type = event->type();
        std::string what;
        // The description is made before the clocks are read, so building the string is not
        // charged to the event, and it is skipped for a paint that is not an outermost event.
        if (timed) what = describe(receiver, type);
        const double wall0 = wall_ms(), cpu0 = thread_cpu_ms();
        ++notify_depth;
        const bool handled = QApplication::notify(receiver, event);
        --notify_depth;
        const double wall = wall_ms() - wall0, cpu = thread_cpu_ms() - cpu0;
        if (viewport_paint) {
            ++paints_;
            // Paints are counted in any phase, because run_phase() waits on the counter, but their
            // length matters only while a phase is being measured.
            if (phase_ != Phase::Idle && wall > longest_paint_) {
                longest_paint_ = wall;
                longest_paint_phase_ = phase_;
            }
        }
        if (timed) {
            PhaseTotal& t = totals_[int(phase_)];
            t.event_wall += wall;
            t.event_cpu += cpu;
            ++t.events;
            // The strict comparison keeps the first of equally long events. The string can be
            // moved because nothing reads it afterwards.
            if (wall > t.longest.wall) t.longest = {wall, cpu, std::move(what), phase_};
            // The largest processor time is tracked by itself and may come from another event than
            // the longest by wall time.
            longest_cpu_ = std::max(longest_cpu_, cpu);
        }
        return handled;
    }

    // Both pointers are only compared with receivers, not followed. measure() sets them to null
    // before the view goes, so that a later object at the same address is not taken for the view
    // or the tick.
    void watch(QObject* viewport, QObject* ignored) {
        viewport_ = viewport;
        ignored_ = ignored;
    }
    void reset() {
        // The paint counter is left running: its users compare it with a reading of their own, so
        // its absolute value does not matter.
        longest_cpu_ = 0;
        longest_paint_ = 0;
        for (PhaseTotal& t : totals_)
            t = {};
    }
    void set_phase(Phase phase) { phase_ = phase; }
    Phase phase() const { return phase_; }
    int paints() const { return paints_; }
    // The longest event of all phases.
    const Event& longest() const {
        // The search starts from Idle, whose entry stays empty because idle events are not timed.
        // If no event was timed the result is that empty event, with an empty description.
        const Event* l = &totals_[0].longest;
        for (const PhaseTotal& t : totals_)
            if (t.longest.wall > l->wall) l = &t.longest;
        return *l;
    }
    double longest_cpu() const { return longest_cpu_; }
    double longest_paint() const { return longest_paint_; }
    Phase longest_paint_phase() const { return longest_paint_phase_; }
    PhaseTotal& total(Phase p) { return totals_[int(p)]; }

  private:
    static std::string describe(QObject* receiver, QEvent::Type type) {
        // The enum has no key for types registered at run time, and the lookup then gives null;
        // such an event is shown by its number.
        const char* name = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
        std::string what = name ? name : "event " + std::to_string(int(type));
        what += " to ";
        what += receiver->metaObject()->className();
        // Many timers share one class name, so the interval helps to tell them apart, as in "Timer
        // to QTimer (0 ms)".
        if (const auto* timer = qobject_cast<QTimer*>(receiver))
            what += " (" + std::to_string(timer->interval()) + " ms)";
        return what;
    }

    QObject* viewport_ = nullptr;
    QObject* ignored_ = nullptr;
    Phase phase_ = Phase::Idle;
    int paints_ = 0;
    double longest_cpu_ = 0;
    double longest_paint_ = 0;
    Phase longest_paint_phase_ = Phase::Idle;
    PhaseTotal totals_[int(Phase::Count)];
};

TimedApplication* timed_app() {
    // The unchecked cast holds because main() creates a TimedApplication as the program's
    // application object before anything calls this.
    return static_cast<TimedApplication*>(QCoreApplication::instance());
}

// Runs the event loop, asleep between events, until done() holds; false past the timeout.
// The tick that wakes it for conditions without an event of their own is not timed.
bool wait_for(QTimer& tick, const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    tick.start(1);
    // The condition is tested before any event is processed, so one that already holds returns at
    // once and leaves the queue untouched. Callers that have just posted an action must not take
    // true as proof that it ran.
    while (!done()) {
        if (clock.elapsed() > kPhaseTimeoutMs) {
            tick.stop();
            return false;
        }
        // Sleeps until something arrives, so the waiting costs no processor time. The 1 ms tick
        // guarantees a wake-up; without it neither a condition that changes silently nor the
        // timeout would be looked at.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    tick.stop();
    return true;
}

// Runs `action` as an event of the window's thread, as the program's own would.
void post(const std::function<void()>& action) {
    // The queued call makes the action pass through notify(), where it is timed as an outermost
    // event and shows up as "MetaCall to QApplication". Called directly it would run outside any
    // event and its cost would be missed.
    QMetaObject::invokeMethod(QCoreApplication::instance(), action, Qt::QueuedConnection);
}

// ---- The pool, timed ----------------------------------------------------------------------

// Qt's pool, as the previewer uses by default, timing each blocking job on its thread.
class TimingExecutor final : public orvane::app::panel::JobExecutor {
  public:
    void run_blocking(std::function<void()> job) override {
        // The wrapper captures `this`, so the executor must outlive its jobs; main() keeps it
        // until all shapes are done. Both clocks are read inside the wrapper, on the thread that
        // runs the job.
        qt_->run_blocking([this, job = std::move(job)] {
            const double wall0 = wall_ms(), cpu0 = thread_cpu_ms();
            job();
            // The cost is fixed before the lock is taken, so waiting for the mutex is not part of
            // it. The mutex is needed because the window's thread collects the value while a pool
            // thread stores it.
            const bench::Cost cost{wall_ms() - wall0, thread_cpu_ms() - cpu0};
            std::lock_guard lock(mutex_);
            last_ = cost;
        });
    }
    void post(QPointer<QObject> receiver, std::function<void()> fn) override {
        // This and the two methods below pass straight through to Qt's executor, so hand-backs,
        // timers and threads behave as they do without the timing.
        qt_->post(std::move(receiver), std::move(fn));
    }
    void start_timer(orvane::ui::Duration delay, QPointer<QObject> receiver,
                     std::function<void()> fn) override {
        qt_->start_timer(delay, std::move(receiver), std::move(fn));
    }
    bool spawn_thread(std::string name, std::function<void()> fn) override {
        return qt_->spawn_thread(std::move(name), std::move(fn));
    }
    // The last job's cost, once it ended.
    std::optional<bench::Cost> take() {
        std::lock_guard lock(mutex_);
        // Taking the value empties the slot, so one round cannot pick up the cost of the round
        // before. An empty result means that no job has ended since the last call.
        return std::exchange(last_, std::nullopt);
    }

  private:
    std::shared_ptr<orvane::app::panel::JobExecutor> qt_ = orvane::app::panel::qt_job_executor();
    std::mutex mutex_;
    std::optional<bench::Cost> last_;
};

// ---- One round ----------------------------------------------------------------------------

struct Round {
    // True once all four phases have ended in time. Otherwise the fields hold whatever was
    // measured up to the point where the round stopped.
    bool complete = false;
    const char* stuck = nullptr;  // the phase that timed out
    std::string failed;           // the previewer's message, when it showed no text
    bench::Cost pool;
    bool markdown = false;
    int blocks = 0;
    int characters = 0;
    int pictures = 0;
    Event longest;
    // The largest processor time of any timed event, not necessarily that of `longest`.
    double longest_cpu = 0;
    double longest_paint = 0;
    Phase longest_paint_phase = Phase::Idle;
    PhaseTotal phases[int(Phase::Count)];
};

// Runs one file through a new previewer: show an empty body and let it settle, then bind, scroll,
// resize and replace the document, each as a timed phase. A phase that times out or a load that
// fails ends the sequence early, and the figures gathered so far are still returned.
Round measure(const fs::path& file, const std::shared_ptr<TimingExecutor>& executor) {
    TimedApplication& app = *timed_app();
    Round round;
    QTimer tick;
    bool notified = false;
    // The callback below has to be handed to the previewer's constructor, before there is a
    // previewer to call, so it goes through this pointer, filled in right after construction. It
    // captures locals by reference, which is why the previewer is destroyed explicitly before they
    // go out of scope.
    md::MarkdownPreviewer* previewer_ptr = nullptr;
    md::MarkdownParts parts;
    parts.executor = executor;
    parts.opener = std::make_shared<orvane::platform::RecordingOpener>();
    // The host's answer to a finished load: the side's body rendered again, at once.
    parts.host_notify = std::make_shared<const std::function<void()>>([&] {
        notified = true;
        previewer_ptr->render_body(PanelId::Left);
    });
    auto previewer = std::make_unique<md::MarkdownPreviewer>(std::move(parts));
    previewer_ptr = previewer.get();
    md::MarkdownSession& session = previewer->sessions().session(PanelId::Left);
    QWidget* body = previewer->render_body(PanelId::Left);
    body->resize(kPaneWidth, kPaneHeight);
    body->show();
    // A window that is not exposed does not paint, and the phases wait for paints. This wait and
    // the next two steps run while the phase is Idle, so creating the window is not charged to the
    // document.
    wait_for(tick, [&] { return body->windowHandle() && body->windowHandle()->isExposed(); });
    wait_for(tick, [&] { return !session.view->laying_out(); });
    // Clears what is still pending, so that leftovers from the empty view are not delivered within
    // the first timed phase.
    QCoreApplication::processEvents();

    md::MarkdownView* view = session.view.data();
    app.watch(view->viewport(), &tick);
    app.reset();
    const auto run_phase = [&](Phase phase, const std::function<void()>& action,
                               const std::function<bool()>& done) {
        // The phase is set before the action is posted, so the action's own event is already
        // counted.
        app.set_phase(phase);
        const double start = wall_ms();
        post(action);
        bool ok = wait_for(tick, done);
        if (ok) {
            // Then a paint of what it left on the screen.
            const int paints = app.paints();
            post([view] { view->viewport()->update(); });
            ok = wait_for(tick, [&] { return app.paints() > paints; });
        }
        // Recorded even after a timeout, so the report shows the time a stuck phase took.
        app.total(phase).wall = wall_ms() - start;
        app.set_phase(Phase::Idle);
        if (!ok) round.stuck = kPhaseNames[int(phase)];
        return ok;
    };

    // The tab's callbacks do nothing, since there is no tab behind this preview for them to
    // change.
    const orvane::preview::PreviewSource source{
        .path = file.filename().string(),
        .host_path = file,
        .source_generation = 0,
        .tab = orvane::ui_model::host::TabRef([](bool) {}, [](std::string) {},
                                              [](std::optional<std::string>) {}, [] {}, 1),
        .file = nullptr,
        .side = PanelId::Left,
        .editable = false,
    };
    const int width = view->viewport()->width();
    // A failed load also counts as the end of the Show phase; otherwise the round would wait out
    // the full timeout for a document that does not come.
    const auto failed = [&] {
        return session.load_state.kind == orvane::preview_text::TextLoadState::Kind::Failed;
    };
    // The chain stops at the first phase that does not finish, so a later phase does not start on
    // a view in an unknown state. The failure test after Show keeps an error from being scrolled
    // and measured as if it were the document.
    const bool done =
        run_phase(
            Phase::Show, [&] { previewer->bind(source); },
            [&] { return notified && (failed() || (session.shown && !view->laying_out())); }) &&
        !failed() &&
        run_phase(
            Phase::Scroll,
            [view] { view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum()); },
            [] { return true; }) &&
        run_phase(
            Phase::Resize, [body] { body->resize(kNarrowWidth, kPaneHeight); },
            [&] { return view->viewport()->width() != width && !view->laying_out(); });
    if (done) {
        // Read before the next phase replaces the document. If the view holds another kind of
        // document, the cast gives null and the counts stay at zero.
        if (const auto* shown = dynamic_cast<const md::MarkdownDocument*>(view->document())) {
            round.markdown = shown->markdown();
            round.blocks = shown->blockCount();
            round.characters = shown->characterCount();
            round.pictures = shown->pictures();
        }
        // The next file takes the view's place; the one it replaces is freed.
        round.complete = run_phase(
            Phase::Next,
            [view] {
                // This small document is built and shown inside the posted event, on the window's
                // thread, so letting go of the large one is measured in the same phase.
                view->show_document(md::build_markdown_document("Next file.\n", view->look()));
            },
            [view] { return !view->laying_out(); });
    }
    // Copied now because the session belongs to the previewer, which is destroyed below.
    if (failed()) round.failed = session.load_state.message;
    round.longest = app.longest();
    round.longest_cpu = app.longest_cpu();
    round.longest_paint = app.longest_paint();
    round.longest_paint_phase = app.longest_paint_phase();
    for (int p = 0; p < int(Phase::Count); ++p)
        round.phases[p] = app.total(Phase(p));
    app.watch(nullptr, nullptr);
    // The pool's job ends just after its hand-back.
    std::optional<bench::Cost> pool;
    // The cost is stored after the job returns, which can be later than the result's arrival in
    // the window, so it is waited for. Collecting it here also leaves the executor empty for the
    // next round.
    wait_for(tick, [&] { return (pool = executor->take()).has_value(); });
    if (pool) round.pool = *pool;
    previewer.reset();
    return round;
}

// ---- The report -----------------------------------------------------------------------------

struct Figures {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    double median() const { return bench::median(values); }
    std::string text(int width = 8) const {
        const bench::Spread s = bench::spread_of(values);
        char out[96];
        // The width pads the median alone, to line up the columns: 12.34 with a low of 11 and a
        // high of 15.06 gives "    12.3 ms [11.0..15.1]".
        std::snprintf(out, sizeof out, "%*.1f ms [%.1f..%.1f]", width, median(), s.low, s.high);
        return out;
    }
};

struct Verdict {
    std::string name;
    bool pool_met = false;
    bool event_met = false;
};

std::string size_text(std::uintmax_t bytes) {
    char out[32];
    // Tested from the largest unit down: 2,097,152 bytes print as "2.00 MiB" and 1,536 as "1.5
    // KiB".
    if (bytes >= 1024 * 1024)
        std::snprintf(out, sizeof out, "%.2f MiB", double(bytes) / (1024 * 1024));
    else if (bytes >= 1024)
        std::snprintf(out, sizeof out, "%.1f KiB", double(bytes) / 1024);
    else
        std::snprintf(out, sizeof out, "%ju B", bytes);
    return out;
}

Verdict report(const std::string& name, const fs::path& file, const std::vector<Round>& rounds) {
    // Needs at least one round, since it reads the last one and the worst one. The times of the
    // rounds go into Figures and are judged by their medians, so one slow round does not decide
    // the verdict.
    Figures pool_wall, pool_cpu, event_wall, event_cpu, paint, window_wall, window_cpu, busy;
    int events = 0;
    const Round* worst = nullptr;
    for (const Round& r : rounds) {
        pool_wall.add(r.pool.wall_ms);
        pool_cpu.add(r.pool.cpu_ms);
        event_wall.add(r.longest.wall);
        event_cpu.add(r.longest_cpu);
        paint.add(r.longest_paint);
        double wall = 0, cpu = 0, spent = 0;
        // Set back for each round, so the number printed is that of the last round and not a sum.
        events = 0;
        for (const PhaseTotal& t : r.phases) {
            wall += t.wall;
            cpu += t.event_cpu;
            spent += t.event_wall;
            events += t.events;
        }
        window_wall.add(wall);
        window_cpu.add(cpu);
        busy.add(spent);
        // Keeps the round with the longest single event, to name that event in the report; of
        // equal ones the first stays.
        if (!worst || r.longest.wall > worst->longest.wall) worst = &r;
    }
    // The document's counts come from the last round. main() stops measuring after a stuck or
    // failed round, so if one is incomplete it is this one.
    const Round& last = rounds.back();
    std::printf("%s, %s: %s, %d blocks, %d characters, %d pictures%s\n", name.c_str(),
                size_text(fs::file_size(file)).c_str(), last.markdown ? "Markdown" : "plain text",
                last.blocks, last.characters, last.pictures,
                last.complete ? "" : " (a round did not finish)");
    if (last.stuck) std::printf("  stuck in %s for %.0f s\n", last.stuck, kPhaseTimeoutMs / 1e3);
    if (!last.failed.empty()) std::printf("  not shown: %s\n", last.failed.c_str());
    // A median equal to its target counts as met.
    Verdict v{name, pool_wall.median() <= kPoolTargetMs, event_wall.median() <= kEventTargetMs};
    std::printf("  pool           wall %s  cpu %s  target <= %.0f ms  %s\n",
                pool_wall.text().c_str(), pool_cpu.text().c_str(), kPoolTargetMs,
                v.pool_met ? "MET" : "MISSED");
    std::printf("  longest event  wall %s  cpu %s  target <= %.0f ms  %s\n",
                event_wall.text().c_str(), event_cpu.text().c_str(), kEventTargetMs,
                v.event_met ? "MET" : "MISSED");
    std::printf(
        "                 the longest: %.1f ms (cpu %.1f) %s, in %s; longest paint of the view %s "
        "(in %s)\n",
        worst->longest.wall, worst->longest.cpu, worst->longest.what.c_str(),
        kPhaseNames[int(worst->longest.phase)], paint.text(1).c_str(),
        kPhaseNames[int(worst->longest_paint_phase)]);
    std::printf("                 longest by phase (median):");
    // Starts at 1 to leave out Idle, in which nothing is timed.
    for (int p = 1; p < int(Phase::Count); ++p) {
        Figures f;
        for (const Round& r : rounds)
            f.add(r.phases[p].longest.wall);
        std::printf(" %s %.1f ms%s", kPhaseNames[p], f.median(),
                    p + 1 < int(Phase::Count) ? "," : "\n");
    }
    // The wall time is the sum of the four phases, so the short gaps between them, spent in Idle,
    // are not in it.
    std::printf(
        "  window         %d events: busy %s, cpu %s, in %s from the bind to the last paint\n",
        events, busy.text(1).c_str(), window_cpu.text(1).c_str(), window_wall.text(1).c_str());
    std::printf("                 by phase (last round), busy / wall:");
    for (int p = 1; p < int(Phase::Count); ++p)
        std::printf(" %s %.0f / %.0f ms%s", kPhaseNames[p], last.phases[p].event_wall,
                    last.phases[p].wall, p + 1 < int(Phase::Count) ? "," : "\n");
    // Shows each shape's result as soon as it is measured, even when the output goes to a pipe or
    // a file.
    std::fflush(stdout);
    return v;
}

void write_file(const fs::path& path, const std::string& text) {
    // A text above the cap would not measure what its name says, so the program stops instead of
    // reporting it.
    if (text.size() > kCap) {
        std::fprintf(stderr, "%s is past the cap\n", path.c_str());
        std::exit(1);
    }
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a round reads it.
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    std::string only;
    std::optional<fs::path> write_to;
    std::vector<fs::path> given;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) {
            // atoi() gives 0 for text that is not a number, and the maximum turns that, like a
            // negative count, into one round; report() relies on there being one.
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (a == "--write" && i + 1 < argc) {
            write_to = argv[++i];
        } else if (a.starts_with("--")) {
            // An option that lacks its value, such as a final "--rounds", fails the tests above
            // and ends up here as well.
            std::fprintf(stderr, "usage: %s [--rounds N] [--only NAME] [--write DIR] [FILE...]\n",
                         argv[0]);
            return 2;
        } else {
            given.push_back(fs::absolute(a));
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);

    // The shapes: the fixtures where they lie (their pictures beside them), the generated
    // ones in a scratch folder.
    struct Shape {
        std::string name;
        fs::path file;
    };
    std::vector<Shape> shapes;
    std::optional<fs::path> scratch;
    if (given.empty()) {
        const fs::path fixtures = ORVANE_MARKDOWN_FIXTURES;
        for (const char* name :
             {"badges-readme.md", "100-tables-22x22.md", "html-colspan-50x5000.md",
              "skin-tone-emoji-36k.md", "nested-emphasis-64k.md", "nested-html-tables-16.md"})
            shapes.push_back({name, fixtures / name});
        if (write_to) {
            fs::create_directories(*write_to);
        } else {
            // mkdtemp() writes the chosen name over the X's, so this must be a writable array and
            // not a pointer to a literal.
            char pattern[] = "/tmp/orvane-bench-markdown.XXXXXX";
            if (!::mkdtemp(pattern)) {
                std::perror("mkdtemp");
                return 1;
            }
            scratch = pattern;
        }
        const fs::path dir = write_to ? *write_to : *scratch;
        // A name matches if it contains the --only text anywhere, so "html" selects all the shapes
        // with that in their names.
        const auto wanted = [&](std::string_view name) {
            return only.empty() || name.find(only) != std::string_view::npos;
        };
        std::vector<Written> written = large_shapes();
        for (auto* more : {&ordinary_shapes, &hostile_shapes})
            for (Written& w : (*more)())
                written.push_back(std::move(w));
        // Asked for before it is built, unlike the others, because building it writes its pictures
        // to disk.
        if (wanted("pictures-readme.md")) written.push_back(pictures_shape(dir));
        // Filtered before the loop below, so shapes that were not asked for are not written to
        // disk.
        std::erase_if(written, [&](const Written& w) { return !wanted(w.name); });
        for (const Written& w : written) {
            write_file(dir / w.name, w.text);
            shapes.push_back({w.name, dir / w.name});
        }
        // With --write the program ends here without measuring. The folder holds the generated
        // shapes only; the fixtures stay where they are.
        if (write_to) {
            std::printf("wrote %zu shapes to %s\n", written.size(), write_to->c_str());
            return 0;
        }
    } else {
        for (const fs::path& f : given)
            shapes.push_back({f.filename().string(), f});
    }
    // The generated shapes have been filtered already; this applies the same text to the fixtures
    // and to files given by name.
    if (!only.empty())
        std::erase_if(shapes,
                      [&](const Shape& s) { return s.name.find(only) == std::string::npos; });

    std::printf(
        "Markdown preview on the %s platform, a pane of %dx%d resized to %d wide, "
        "medians of %d rounds; the pool's job is the read and the build\n",
        qPrintable(QGuiApplication::platformName()), kPaneWidth, kPaneHeight, kNarrowWidth, rounds);
    bench::print_load("before");
    // One executor serves all rounds; it can be shared because measure() empties its stored cost
    // each time.
    auto executor = std::make_shared<TimingExecutor>();
    std::vector<Verdict> verdicts;
    for (const Shape& shape : shapes) {
        std::vector<Round> measured;
        // One unmeasured round first: fonts, the glyph caches and the SVG renderer's binary.
        (void)measure(shape.file, executor);
        for (int r = 0; r < rounds; ++r) {
            measured.push_back(measure(shape.file, executor));
            // A stuck or failed shape would most likely end the same way again, and a stuck round
            // can cost five minutes, so its remaining rounds are dropped.
            if (measured.back().stuck || !measured.back().failed.empty()) break;
        }
        verdicts.push_back(report(shape.name, shape.file, measured));
    }
    bench::print_load("after");
    int missed = 0;
    for (const Verdict& v : verdicts) {
        if (v.pool_met && v.event_met) continue;
        // Counts shapes, not targets: one that misses both is counted once and named with both.
        ++missed;
        std::printf("MISSED %s:%s%s\n", v.name.c_str(), v.pool_met ? "" : " pool",
                    v.event_met ? "" : " longest event");
    }
    std::printf("%zu shapes, %d missed\n", verdicts.size(), missed);
    // Set only when the program made the folder itself, so a run over given files removes nothing.
    if (scratch) fs::remove_all(*scratch);
    return 0;
}
