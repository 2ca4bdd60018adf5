// Budgets: hostile text costs what its budget and the memory bound allow and the rest stays
// plain; ordinary text fits the budget and the bound of its size.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "highlight_support.hpp"

namespace orvane::preview_text::highlight {
namespace {

using testing::capture_at;
using testing::describe;
using testing::well_formed;

// Processor seconds and address space the child may take beyond what it holds already
// (the sanitizers map much up front): far above what the cases below cost.
constexpr rlim_t kCpuSeconds = 60;
constexpr rlim_t kAddressSpace = rlim_t{3} << 30;

rlim_t mapped_now() {
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    return pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

void limit_child(rlim_t address_space = kAddressSpace) {
    rusage used{};
    ::getrusage(RUSAGE_SELF, &used);
    const rlim_t cpu =
        static_cast<rlim_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) + kCpuSeconds;
    const rlimit cpu_limit{cpu, cpu};
    ::setrlimit(RLIMIT_CPU, &cpu_limit);
    const rlim_t space = mapped_now() + address_space;
    const rlimit space_limit{space, space};
    ::setrlimit(RLIMIT_AS, &space_limit);
}

// A failed check in the child: its message goes to the parent, which sees the exit code.
[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

struct Hostile {
    const char* language;
    std::string text;
    bool first_line;  // of ordinary code, to be coloured
};

std::string repeat(std::string_view piece, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes)
        out += piece;
    return out;
}

// Some 256 KiB each, on which the cursor's walk grows with the square of the nesting: a line
// of brackets the parser could not close, after an ordinary line or not, and a chain of
// operators nested deeper than the cursor counts depths.
std::vector<Hostile> hostile_texts() {
    constexpr std::size_t kSize = 256 * 1024;
    return {
        {"json", std::string(kSize, '['), false},
        {"javascript", std::string(kSize, '['), false},
        {"cpp", std::string(kSize, '{'), false},
        {"lua", std::string(kSize, '{'), false},
        {"javascript", "let a = 1;\n" + std::string(kSize, '['), true},
        {"lua", "local a = \"x\"\n" + std::string(kSize, '('), true},
        {"javascript", "x = " + repeat("(a)+", 4 * 70'000) + "1;", false},
    };
}

// What a frame's budget gives of a hostile text whose ordinary line (if any) starts at
// `first`: sorted spans inside the text, that line coloured.
void check_frame(const Hostile& h, Document& doc, std::size_t first, const std::string& what) {
    const auto size = static_cast<std::uint32_t>(doc.text().size());
    Budget frame = Budget::frame();
    const auto spans = doc.highlight(0, size, frame);
    if (!spans) fail(what + ": cancelled");
    if (!well_formed(*spans, size)) fail(what + ": " + ::testing::PrintToString(*spans));
    if (h.first_line && capture_at(*spans, first).empty())
        fail(what + ": the first line is plain\n" + describe(*spans, doc.text().substr(0, 200)));
}

TEST(BudgetDeathTest, HostileTextCostsNoMoreThanItsBudget) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            limit_child();
            for (const Hostile& h : hostile_texts()) {
                const std::string what = std::string(h.language) + ", " +
                                         std::to_string(h.text.size()) + " bytes from '" +
                                         h.text.substr(0, 12) + "'";
                const Language* lang = find_language(h.language);
                Document doc(lang);
                Budget opening = Budget::for_text(h.text.size());
                if (!doc.set_text(h.text, opening) || opening.spent()) fail(what + ": no tree");
                check_frame(h, doc, 0, what);
                Budget whole = Budget::for_text(h.text.size());
                const auto all = doc.highlight_all(whole);
                if (!all || !well_formed(*all, h.text.size())) fail(what + ": whole text");
                if (h.first_line && capture_at(*all, 0).empty()) fail(what + ": whole text, plain");
                // An edit in front of it all, parsed and coloured again.
                Budget editing = Budget::for_text(h.text.size());
                if (!doc.edit({0, 0, "  "}, editing)) fail(what + ": edit");
                check_frame(h, doc, 2, what + ", edited");
            }
            std::fprintf(stderr, "every text within its budget\n");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "every text within its budget");
}

// A grammar's scanner that reads on to the end of the text at every token it tries (a raw
// string or a percent literal that never closes) costs the square of the text, in reads no
// step of the parser counts: a 64 KiB text took half a minute to a minute and a half, one
// of 2 MiB would take hours. Its reads are paid from the budget, so the parse gives up.
TEST(BudgetDeathTest, ScannersReadingToTheEndAtEveryTokenCostNoMoreThanTheBudget) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr std::size_t kSize = 256 * 1024;
    const struct {
        const char* language;
        std::string text;
    } cases[] = {
        {"swift", "let s = " + repeat("#\"a", kSize)},
        {"ruby", repeat("%w(", kSize)},
        {"lua", repeat("[==[a", kSize)},
        // Ruby injected into a template.
        {"erb", repeat("<%", kSize)},
    };
    EXPECT_EXIT(
        {
            limit_child();
            for (const auto& c : cases) {
                const std::string what = std::string(c.language) + ", '" + c.text.substr(0, 12) +
                                         "' repeated to " + std::to_string(c.text.size()) +
                                         " bytes";
                Document doc(find_language(c.language));
                Budget budget = Budget::for_text(c.text.size());
                if (!doc.set_text(c.text, budget)) fail(what + ": cancelled");
                const auto spans = doc.highlight_all(budget);
                if (!spans || !well_formed(*spans, c.text.size())) fail(what + ": spans");
                if (!budget.spent()) fail(what + ": within the budget, " +
                                          std::to_string(budget.used()) + " steps");
            }
            std::fprintf(stderr, "every scanner within the budget\n");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "every scanner within the budget");
}

// The most text the preview shows.
constexpr std::size_t kCap = 2 * 1024 * 1024;

// Address space for a child that opens text of the cap: room for the memory bound of its size
// (268 MB) but not for what the parser's recovery from a run of brackets that long takes
// without one (over 500 MB).
constexpr rlim_t kCapSpace = rlim_t{384} << 20;

// Text of the cap: the head, then the piece again and again with its number for each '@'.
std::string numbered(std::string head, std::string_view piece) {
    for (int i = 0; head.size() < kCap; ++i) {
        const std::string n = std::to_string(i);
        for (const char c : piece) {
            if (c == '@') {
                head += n;
            } else {
                head += c;
            }
        }
    }
    head.resize(kCap);
    return head;
}

struct Ordinary {
    const char* language;
    const char* what;
    const char* head;
    const char* piece;
    std::string_view marked;  // the last whole one in the text is coloured
};

// Ordinary files in each language, among them the densest trees found: a Lua data file of a
// record a line, Markdown of short paragraphs with inline markup.
constexpr Ordinary kOrdinary[] = {
    {"json", "records a line", "[\n",
     "  {\"id\": @, \"name\": \"item @\", \"v\": [1, 2.5, null]},\n", "null"},
    {"json", "minified", "[", "{\"id\":@,\"tags\":[\"a\",\"b\"],\"v\":[1,2.5,null],\"ok\":true},",
     "true"},
    {"javascript", "code", "'use strict';\n",
     "/** Item @. */\nfunction item@(value) {\n  const label = `item ${value}`;\n"
     "  if (/^[a-z]+$/.test(label)) { return null; }\n  return { label, done: true };\n}\n",
     "function"},
    {"javascript", "minified", "\"use strict\";",
     "function f@(a,b){return a+b*@}var v@=[1,\"s\",{k:!0}];", "function"},
    {"cpp", "code", "#include <string>\n",
     "// Item @.\ntemplate <typename T>\nclass Item@ : public Base {\n  public:\n"
     "    std::string label() const { return \"item @\"; }\n"
     "    int total(int k) { for (int i = 0; i < k; ++i) t_ += i * 0x1F; return t_; }\n"
     "  private:\n    int t_ = 0;\n};\n",
     "return"},
    {"lua", "code", "local M = {}\n",
     "-- Item @.\nfunction M.item@(value, opts)\n  local label = \"item \" .. tostring(value)\n"
     "  if value > @ and opts.big then\n    return { label = label, done = true }\n  end\n"
     "  for k = 1, 10 do value = value + k * 0x1F end\n  return value\nend\n",
     "function"},
    {"lua", "data, a record a line", "return {\n",
     "{id=@,name=\"item @\",pos={x=@,y=7},tags={\"a\",\"b\"},ok=true},\n", "true"},
    {"markdown", "inline markup", "# Notes\n\n",
     "## Section @\n\nSome **bold @** and `code @` with a [link](http://x.org/@) and _more_ "
     "text.\n\n- an *item*\n\n",
     "**bold"},
};

// In the child, in an address space with no room for what the parser's recovery from a run of
// brackets of the cap takes without the memory bound: such runs give up, stay plain and hold
// nothing once they have, until an edit makes them ordinary; ordinary text of the cap opens as
// the editor's job opens it and is coloured to the end within the bound.
[[noreturn]] void open_texts_of_the_cap() {
    limit_child(kCapSpace);
    const std::size_t bound = Document::memory_bound(kCap);
    const struct {
        const char* language;
        char open;
        char close;
    } runs[] = {{"json", '[', ']'}, {"javascript", '[', ']'}, {"cpp", '{', '}'}, {"lua", '{', '}'}};
    for (const auto& [language, bracket, close] : runs) {
        const std::string what = std::string(language) + ", " + bracket;
        Document doc(find_language(language));
        Budget opening = Budget::for_text(kCap);
        if (!doc.set_text(std::string(kCap, bracket), opening)) fail(what + ": cancelled");
        if (!opening.spent()) fail(what + ": parsed whole");
        if (doc.memory_held() > (std::size_t{1} << 20))
            fail(what + ": holds " + std::to_string(doc.memory_held()));
        Budget screen = Budget::for_text(kCap);
        const auto spans = doc.highlight(0, 16 * 1024, screen);
        if (!spans || !spans->empty()) fail(what + ": coloured");
        // An edit that makes it ordinary is coloured again.
        Budget editing = Budget::for_text(kCap);
        if (!doc.edit({1, kCap, std::string("1") + close}, editing)) fail(what + ": edit");
        const auto edited = doc.highlight_all(editing);
        if (!edited || edited->empty()) fail(what + ": plain after the edit");
    }
    for (const Ordinary& o : kOrdinary) {
        const std::string what = std::string(o.language) + ", " + o.what;
        const std::string text = numbered(o.head, o.piece);
        Document doc(find_language(o.language));
        Budget opening = Budget::for_text(kCap);
        if (!doc.set_text(text, opening) || opening.spent()) fail(what + ": no tree");
        // Markdown screen by screen: its injected layers take more than the bound
        // leaves beside its tree.
        const bool markdown = std::string_view(o.language) == "markdown";
        const std::uint32_t screen = markdown ? 64 * 1024 : 16 * 1024;
        std::vector<Span> last;
        for (std::uint32_t from = markdown ? 0 : kCap - screen; from < kCap; from += screen) {
            Budget colouring = Budget::for_text(kCap);
            auto spans = doc.highlight(from, from + screen, colouring);
            if (!spans || colouring.spent()) fail(what + ": ran out at " + std::to_string(from));
            last = std::move(*spans);
        }
        if (last.empty() || last.back().end < kCap - 64) fail(what + ": not to the end");
        // The text ends cut short: the last piece is whole a little before.
        if (capture_at(last, text.rfind(o.marked, kCap - 1024)).empty())
            fail(what + ": the end is plain");
        if (doc.memory_held() > bound) fail(what + ": holds " + std::to_string(doc.memory_held()));
    }
    std::fprintf(stderr, "every text within the bound\n");
    std::_Exit(0);
}

TEST(BudgetDeathTest, TextOfTheCapHoldsNoMoreThanTheMemoryBound) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(open_texts_of_the_cap(), ::testing::ExitedWithCode(0),
                "every text within the bound");
}

// Texts on which a grammar's parser or lexer does work that no step of the parse counts:
// error recovery after every token (a tag again and again, lines of a list where none may
// stand), brackets nested as deep as the text is long, strings and comments that never
// close, which the lexer reads on to the end for each token it tries.
constexpr const char* kShapes[] = {"<a>", "[1, 2],\n", "(", "[", "{", "\"a", "'a",
                                   "/*a", "`a",  "<!--a",    "#\"a"};

// The most the parser's unstepped work may take of a budget: its large node arrays and the
// text it lexed, in bytes per step of the budget (it pays 16 and 8).
constexpr std::uint64_t kWorkPerStep = 64;

class EveryGrammar : public ::testing::TestWithParam<const Language*> {};

// The size of the shapes: a sixteenth of the cap, where the work that a step does not count
// already costs many times the budget (the bench times the shapes at the cap itself).
constexpr std::size_t kShapeSize = kCap / 16;

// Shapes on which a grammar's parser works far longer than any step counts, a minute or
// more of each job at the cap: on every error it tries each token of the grammar in place of
// a missing one and each reduction its state allows. The parse runs out of processor time
// and the text stays plain.
constexpr std::pair<std::string_view, std::string_view> kOutOfTime[] = {
    {"ruby", "\"a"}, {"ruby", "'a"}, {"zig", "[1, 2],\n"}};

// A 64 KiB text of <a> as TOML took 6 s in error recovery in a release build (128 KiB: 26 s),
// with its budget never spent: each recovery builds its error node afresh from all the
// nodes skipped so far. Each shape, opened and edited as the editor's jobs do, ends either
// coloured within the budget of its size or plain (out_of_time: plain), and the budget paid
// for what the parser did. Each runs in a child whose processor limit is a hang guard.
void open_and_edit_within_the_budget(const Language* lang, std::string_view piece,
                                     bool out_of_time) {
    limit_child();
    const std::string what = std::string(lang->name()) + ", '" + std::string(piece) +
                             "' repeated to " + std::to_string(kShapeSize) + " bytes";
    const std::string text = repeat(piece, kShapeSize).substr(0, kShapeSize);
    Document doc(lang);
    Budget opening = Budget::for_text(text.size());
    if (!doc.set_text(text, opening)) fail(what + ": cancelled");
    const auto spans = doc.highlight(0, 6000, opening);
    if (!spans || !well_formed(*spans, text.size())) fail(what + ": spans");
    const auto middle = static_cast<std::uint32_t>(kShapeSize / 2);
    Budget editing = Budget::for_text(text.size() + 1);
    if (!doc.edit({middle, middle, "x"}, editing)) fail(what + ": edit");
    const auto edited = doc.highlight(middle - 3000, middle + 3000, editing);
    if (!edited || !well_formed(*edited, text.size() + 1)) fail(what + ": edited");
    if (out_of_time &&
        (!opening.spent() || !editing.spent() || !spans->empty() || !edited->empty()))
        fail(what + ": coloured, its budget not spent");
    const Document::ParserWork work = doc.parser_work();
    const std::uint64_t steps = opening.used() + editing.used();
    if (work.large_blocks > kWorkPerStep * steps || work.lexed > kWorkPerStep * steps)
        fail(what + ": " + std::to_string(work.large_blocks) + " bytes of node arrays and " +
             std::to_string(work.lexed) + " bytes lexed for " + std::to_string(steps) + " steps");
    std::fprintf(stderr, "within its budget\n");
    std::_Exit(0);
}

TEST_P(EveryGrammar, HostileShapesCostNoMoreThanTheirBudget) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* piece : kShapes) {
        SCOPED_TRACE(piece);
        const bool out_of_time = std::find(std::begin(kOutOfTime), std::end(kOutOfTime),
                                           std::pair<std::string_view, std::string_view>(
                                               GetParam()->name(), piece)) != std::end(kOutOfTime);
        EXPECT_EXIT(open_and_edit_within_the_budget(GetParam(), piece, out_of_time),
                    ::testing::ExitedWithCode(0), "within its budget");
    }
}

std::vector<const Language*> highlighted_languages() {
    std::vector<const Language*> out;
    for (const Language* l : languages())
        if (l->has_highlights()) out.push_back(l);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Budget, EveryGrammar, ::testing::ValuesIn(highlighted_languages()),
                         [](const ::testing::TestParamInfo<const Language*>& info) {
                             return std::string(info.param->name()) + "_" +
                                    std::to_string(info.index);
                         });

TEST(Budget, AFrameGivesUpOnARunOfBracketsAndTheRestIsPlain) {
    // Small enough to walk whole without a budget, too long for a frame's.
    const std::string text = "let a = 1;\n" + std::string(16 * 1024, '[');
    Document doc(find_language("javascript"));
    Budget opening = Budget::for_text(text.size());
    ASSERT_TRUE(doc.set_text(text, opening).has_value());
    ASSERT_FALSE(opening.spent());

    Budget frame = Budget::frame();
    const auto part = doc.highlight_all(frame);
    ASSERT_TRUE(part.has_value());
    EXPECT_TRUE(frame.spent());
    ASSERT_TRUE(well_formed(*part, text.size()));
    EXPECT_EQ(capture_at(*part, 0), "keyword");
    ASSERT_FALSE(part->empty());
    EXPECT_LT(part->back().end, text.size()) << "the brackets at the end are plain";

    // With the budget of its size the same call colours it all, the brackets too.
    Budget whole = Budget::for_text(text.size());
    const auto all = doc.highlight_all(whole);
    ASSERT_TRUE(all.has_value());
    EXPECT_FALSE(whole.spent());
    EXPECT_EQ(capture_at(*all, 0), "keyword");
    EXPECT_EQ(capture_at(*all, text.size() - 1), "punctuation.bracket");
    // What the frame coloured, it coloured as the whole call does.
    const std::uint32_t stop = part->back().end;
    std::vector<Span> cut;
    for (Span s : *all) {
        if (s.start >= stop) break;
        s.end = std::min(s.end, stop);
        cut.push_back(s);
    }
    EXPECT_EQ(*part, cut) << describe(*part, text.substr(0, 200));
}

TEST(Budget, AParseThatRanOutLeavesThePlainTextAndTheNextCallParsesAgain) {
    const std::string text = repeat("int f(int x) { return x * 2; }\n", 4096);
    Document doc(find_language("cpp"));
    Budget tiny(1000);
    ASSERT_TRUE(doc.set_text(text, tiny).has_value());
    EXPECT_TRUE(tiny.spent());
    EXPECT_EQ(doc.text(), text);
    Budget none(0);
    EXPECT_TRUE(doc.highlight(0, 100, none)->empty());

    Budget enough = Budget::for_text(text.size());
    const auto spans = doc.highlight(0, 100, enough);
    ASSERT_TRUE(spans.has_value());
    EXPECT_FALSE(enough.spent());
    EXPECT_EQ(capture_at(*spans, 0), "type") << describe(*spans, text.substr(0, 100));
}

// The processor time a parse may take stops it as its steps do, opening a text or parsing
// an edit, and leaves the parser to parse the next call afresh: a budget whose steps take no
// time at all runs out at the parse's first look at the clock.
TEST(Budget, AParseOutOfProcessorTimeLeavesThePlainTextAndTheNextCallParsesAgain) {
    const std::string text = repeat("int f(int x) { return x * 2; }\n", 4096);
    Document doc(find_language("cpp"));
    Budget timeless(Budget::for_text(text.size()).left(), 0);
    ASSERT_TRUE(doc.set_text(text, timeless).has_value());
    EXPECT_TRUE(timeless.spent());
    EXPECT_TRUE(doc.highlight(0, 100, timeless)->empty());

    Budget editing(Budget::for_text(text.size() + 1).left(), 0);
    ASSERT_TRUE(doc.edit({0, 0, " "}, editing).has_value());
    EXPECT_TRUE(editing.spent());
    EXPECT_TRUE(doc.highlight(0, 100, editing)->empty());

    Budget enough = Budget::for_text(text.size() + 1);
    const auto spans = doc.highlight(0, 100, enough);
    ASSERT_TRUE(spans.has_value());
    EXPECT_FALSE(enough.spent());
    EXPECT_EQ(capture_at(*spans, 1), "type") << describe(*spans, doc.text().substr(0, 100));
}

// A text whose parse gave up, for want of steps or of processor time, is parsed again for no
// later call until it is edited: the editor's jobs that colour the next screens (an edit of
// nothing, then a range, each with the budget the first job had) start no parse and spend
// their budgets at once. An edit, or a budget larger than the first, parses again. So does an
// injected language's: its site keeps the host's colours.
TEST(Budget, AParseThatGaveUpIsNotTriedAgainUntilTheTextIsEdited) {
    constexpr std::size_t kSize = 64 * 1024;
    const std::string script = "<p>a</p>\n<script>\n" + repeat("`${", kSize) + "\n</script>\n";
    const struct {
        const char* language;
        std::string text;
        Budget budget;
        bool host_parses;  // only the injected language's parse gives up
    } cases[] = {
        {"python", repeat("f\"{a", kSize), Budget(100'000), false},
        {"javascript", repeat("`${", kSize), Budget(100'000), false},
        {"c", repeat("/* a", kSize), Budget(20'000), false},
        {"css", repeat("/* a", kSize), Budget(20'000), false},
        {"python", repeat("f\"{a", kSize), Budget(Budget::for_text(kSize).left(), 0), false},
        {"html", script, Budget(100'000), true},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.language) + ", '" + c.text.substr(0, 12) +
                                 "'..., " + std::to_string(c.budget.left()) + " steps";
        SCOPED_TRACE(what);
        Document doc(find_language(c.language));
        Budget opening = c.budget;
        ASSERT_TRUE(doc.set_text(c.text, opening).has_value());
        const auto size = static_cast<std::uint32_t>(c.text.size());
        if (c.host_parses) {
            Budget first = c.budget;
            const auto spans = doc.highlight(0, size, first);
            ASSERT_TRUE(spans.has_value());
            EXPECT_EQ(capture_at(*spans, 1), "tag") << describe(*spans, c.text.substr(0, 40));
        }
        const std::uint64_t lexed = doc.parser_work().lexed;
        for (std::uint32_t screen = 0; screen < 4; ++screen) {
            const std::uint32_t start = screen * (size / 4);
            Budget job = c.budget;
            ASSERT_TRUE(doc.edit(std::span<const TextEdit>{}, job).has_value());
            const auto spans = doc.highlight(start, start + 3000, job);
            ASSERT_TRUE(spans.has_value());
            EXPECT_TRUE(job.spent()) << "screen " << screen;
            if (!c.host_parses) {
                EXPECT_TRUE(spans->empty()) << describe(*spans, c.text);
            }
            EXPECT_EQ(doc.parser_work().lexed, lexed) << "screen " << screen << " parsed again";
        }
        // A larger budget tries again, and so does any edit.
        Budget larger(c.budget.left() * 2);
        ASSERT_TRUE(doc.highlight(0, size, larger).has_value());
        const std::uint64_t again = doc.parser_work().lexed;
        EXPECT_GT(again, lexed) << "a larger budget did not parse";
        Budget editing = c.budget;
        ASSERT_TRUE(doc.edit({0, 0, " "}, editing).has_value());
        Budget after = c.budget;
        ASSERT_TRUE(doc.highlight(0, size, after).has_value());
        EXPECT_GT(doc.parser_work().lexed, again) << "the edited text was not parsed";
    }
}

TEST(Budget, OrdinaryTextFitsTheBudgetOfItsSize) {
    std::string records = "[\n";
    std::string minified = "[";
    for (int i = 0; records.size() < 512 * 1024; ++i) {
        const std::string n = std::to_string(i);
        records += "  {\"id\": " + n + ", \"name\": \"item " + n + "\", \"v\": [1, 2.5, null]},\n";
        minified += "{\"id\":" + n + ",\"v\":[1,2.5,null],\"ok\":true},";
    }
    records += "  {}\n]\n";
    minified += "{}]";
    const std::string code =
        repeat("/** Doubles. */\nfunction f(x) { return `${x}` + /a+/.test(x) * 2; }\n", 4096);
    const struct {
        const char* language;
        const std::string& text;
    } cases[] = {{"json", records}, {"json", minified}, {"javascript", code}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + ", " + c.text.substr(0, 20));
        Document doc(find_language(c.language));
        Budget budget = Budget::for_text(c.text.size());
        ASSERT_TRUE(doc.set_text(c.text, budget).has_value());
        const auto spans = doc.highlight_all(budget);
        ASSERT_TRUE(spans.has_value());
        EXPECT_FALSE(budget.spent()) << budget.used() << " steps";
        ASSERT_FALSE(spans->empty());
        EXPECT_GT(spans->back().start, c.text.size() * 99 / 100) << "coloured to the end";
    }
}

}  // namespace
}  // namespace orvane::preview_text::highlight
