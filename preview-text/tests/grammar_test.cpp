// The built-in grammars: which languages highlight, and that every pinned
// query compiles with known predicates and styled captures.

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "highlight_support.hpp"
#include "orvane/preview_text/highlight/language.hpp"
#include "orvane/preview_text/highlight/style.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_HAS_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_HAS_LSAN 1
#endif
#endif
#ifdef ORVANE_HAS_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace orvane::preview_text::highlight {
namespace {

enum class State { Highlighted, NoNpmGrammar, NoHighlightsQuery };

const Language* by_name(std::string_view name) {
    for (const Language* l : languages()) {
        if (l->name() == name) return l;
    }
    return nullptr;
}

TEST(Grammars, EveryListedLanguageHasItsState) {
    const struct {
        std::string_view name;
        State state;
    } list[] = {
        {"astro", State::NoNpmGrammar},
        {"bash", State::Highlighted},
        {"c", State::Highlighted},
        {"c_sharp", State::Highlighted},
        {"cmake", State::NoNpmGrammar},
        {"cpp", State::Highlighted},
        {"css", State::Highlighted},
        {"diff", State::NoNpmGrammar},
        {"elixir", State::Highlighted},
        {"embedded_template", State::Highlighted},
        {"go", State::Highlighted},
        {"graphql", State::NoNpmGrammar},
        {"html", State::Highlighted},
        {"java", State::Highlighted},
        {"javascript", State::Highlighted},
        {"jsdoc", State::Highlighted},
        {"json", State::Highlighted},
        // The grammar package ships no highlights query.
        {"kotlin", State::NoHighlightsQuery},
        {"lua", State::Highlighted},
        {"make", State::Highlighted},
        {"markdown", State::Highlighted},
        {"markdown_inline", State::Highlighted},
        {"php", State::Highlighted},
        {"proto", State::NoNpmGrammar},
        {"python", State::Highlighted},
        {"ruby", State::Highlighted},
        {"rust", State::Highlighted},
        {"scala", State::Highlighted},
        {"sql", State::Highlighted},
        {"svelte", State::Highlighted},
        {"swift", State::Highlighted},
        {"toml", State::Highlighted},
        {"tsx", State::Highlighted},
        {"typescript", State::Highlighted},
        {"yaml", State::Highlighted},
        {"zig", State::Highlighted},
        {"dockerfile", State::NoNpmGrammar},
    };
    for (const auto& entry : list) {
        SCOPED_TRACE(std::string(entry.name));
        const Language* lang = by_name(entry.name);
        switch (entry.state) {
            case State::Highlighted:
                ASSERT_NE(lang, nullptr);
                EXPECT_TRUE(lang->has_highlights());
                EXPECT_EQ(find_language(entry.name), lang);
                break;
            case State::NoNpmGrammar:
                EXPECT_EQ(lang, nullptr);
                EXPECT_EQ(find_language(entry.name), nullptr);
                break;
            case State::NoHighlightsQuery:
                ASSERT_NE(lang, nullptr);
                EXPECT_FALSE(lang->has_highlights());
                EXPECT_EQ(find_language(entry.name), nullptr);
                break;
        }
    }
}

TEST(Grammars, EditorLanguageNamesFindTheirGrammar) {
    const struct {
        std::string_view editor_language;
        std::string_view grammar;  // empty: plain text
    } cases[] = {
        {"csharp", "c_sharp"},
        {"h", "cpp"},
        {"hxx", "cpp"},
        {"mk", "make"},
        {"sbt", "scala"},
        {"mjs", "javascript"},
        {"erb", "embedded_template"},
        {"ejs", "embedded_template"},
        {"markdown", "markdown"},
        {"text", ""},
        {"txt", ""},
        {"log", ""},
        {"kotlin", ""},
        {"dockerfile", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        const Language* lang = find_language(c.editor_language);
        EXPECT_EQ(lang ? lang->name() : std::string_view(), c.grammar)
            << "editor language: " << c.editor_language;
    }
}

TEST(Grammars, InjectionNamesResolveByNameRegexThenExtension) {
    const struct {
        std::string_view name;
        std::string_view grammar;
    } cases[] = {
        {"markdown_inline", "markdown_inline"},  // grammar name
        {"js", "javascript"},                    // injection regex
        {"typescript", "typescript"},
        {"sh", "bash"},
        {"shell", "bash"},
        {"py", "python"},
        {"yml", "yaml"},  // as an extension
        {"rs", "rust"},
        {"c++", "cpp"},
        {"regex", ""},
        {"nosuchlang", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        const Language* lang = find_injected_language(c.name);
        EXPECT_EQ(lang ? lang->name() : std::string_view(), c.grammar)
            << "injection name: " << c.name;
    }
}

TEST(Grammars, PinnedQueriesCompileWithKnownPredicatesAndStyledCaptures) {
    for (const Language* lang : languages()) {
        if (!lang->has_highlights()) continue;
        SCOPED_TRACE(std::string(lang->name()) + " from " + std::string(lang->query_files()));
        const QueryDiagnostics& d = lang->diagnostics();
        EXPECT_EQ(d.error, "");
        EXPECT_TRUE(d.unknown_predicates.empty())
            << "unknown: " << ::testing::PrintToString(d.unknown_predicates);
        EXPECT_FALSE(d.capture_names.empty());
        for (const std::string& capture : d.capture_names) {
            if (capture.starts_with('_') || is_plain_capture(capture)) continue;
            EXPECT_TRUE(StyleTable::dark().style_for(capture).has_value()) << capture;
            EXPECT_TRUE(StyleTable::light().style_for(capture).has_value()) << capture;
        }
    }
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Highlights each text in a child with a bound on its processor time; exits 0 when all
// came through.
[[noreturn]] void highlight_markdown_in_child(
    const std::vector<std::pair<std::string, std::string>>& texts) {
    // A safety net far above the second or so this takes.
    rusage used{};
    ::getrusage(RUSAGE_SELF, &used);
    const auto cpu = static_cast<rlim_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) + 120;
    const rlimit cpu_limit{cpu, cpu};
    ::setrlimit(RLIMIT_CPU, &cpu_limit);
    for (const auto& entry : texts) {
        const std::string& text = entry.second;
        std::fprintf(stderr, "%s\n", entry.first.c_str());
        // The budgets the previewer gives a text of this size.
        Document doc(find_language("markdown"));
        Budget opening = Budget::for_text(text.size());
        if (!doc.set_text(text, opening)) std::_Exit(2);
        // An edit in front re-parses from the states the scanner left.
        Budget editing = Budget::for_text(text.size());
        if (!doc.edit({0, 0, "  "}, editing)) std::_Exit(3);
        Budget whole = Budget::for_text(text.size());
        const auto spans = doc.highlight_all(whole);
        const std::size_t size = text.size() + 2;
        if (!spans || !testing::well_formed(*spans, size) ||
            testing::capture_at(*spans, 2).empty()) {
            std::fprintf(stderr, "spans out of order, or none on the heading\n");
            std::_Exit(1);
        }
    }
    std::fprintf(stderr, "every text highlighted\n");
    std::_Exit(0);
}

// The Markdown block scanner keeps a stack of open blocks in a state the runtime
// holds in 1 KiB; a few hundred nested quotes or list items are more than fit.
TEST(GrammarsDeathTest, MarkdownNestedDeeperThanItsScannerStateHoldsStillHighlights) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<std::pair<std::string, std::string>> texts;
    for (std::size_t depth : {254, 255, 299, 300, 1000, 20'000}) {
        texts.emplace_back(std::to_string(depth) + " quotes on a line",
                           "# Title\n\n" + repeat("> ", depth) + "x\n\nafter *it*\n");
    }
    std::string stairs = "# Title\n\n";
    for (std::size_t depth = 1; depth <= 400; ++depth)
        stairs += repeat(">", depth) + " line\n";
    texts.emplace_back("quotes deepening over 400 lines", stairs + "\nafter\n");
    texts.emplace_back("400 list items on a line", "# Title\n\n" + repeat("- ", 400) + "x\n");
    texts.emplace_back("400 quoted list items on a line",
                       "# Title\n\n" + repeat("> - ", 400) + "x\n");
    EXPECT_EXIT(highlight_markdown_in_child(texts), ::testing::ExitedWithCode(0),
                "every text highlighted");
}

// The HTML and Svelte scanners keep the innermost 256 open tags in their saved state and the
// count of those below: past 256 levels the <script> or <style> an element is in is still
// known, so its end is found, and the end tags past the kept ones close their elements, so
// what follows them is coloured as at the top level.
TEST(Grammars, TagsNestedDeeperThanTheScannerStateKeepsCloseWhereTheirEndTagsAre) {
    using testing::capture_at;
    const struct {
        const char* language;
        bool injects;  // the script and style are coloured in their languages
    } grammars[] = {{"html", true}, {"svelte", false}};
    for (const auto& g : grammars) {
        // Past 1000 levels no match starts: only what follows the elements is coloured.
        for (int depth : {255, 256, 300, 1200}) {
            std::string text;
            for (int i = 0; i < depth; ++i)
                text += "<div>\n";
            text += "<script>let a = 1;</script>\n<style>p { color: red }</style>\n<b>x</b>\n";
            for (int i = 0; i < depth; ++i)
                text += "</div>\n";
            text += "<p>after</p>\n";
            SCOPED_TRACE(std::string(g.language) + ", " + std::to_string(depth) + " levels");
            Budget budget = Budget::for_text(text.size());
            Document doc(find_language(g.language));
            ASSERT_TRUE(doc.set_text(text, budget).has_value());
            const auto spans = doc.highlight_all(budget);
            ASSERT_TRUE(spans.has_value());
            EXPECT_FALSE(budget.spent());
            if (depth <= 300) {
                const std::size_t script = text.find("<script>");
                const std::string inside = testing::describe(
                    *spans, std::string(script, ' ') + text.substr(script, 70));
                const auto at = [&](std::string_view what) {
                    return capture_at(*spans, text.find(what));
                };
                EXPECT_EQ(at("script>"), "tag") << inside;
                EXPECT_EQ(at("script>\n"), "tag") << "the script's end tag\n" << inside;
                EXPECT_EQ(at("style>\n"), "tag") << "the style's end tag\n" << inside;
                EXPECT_EQ(at("b>x"), "tag") << inside;
                if (g.injects) {
                    EXPECT_EQ(at("let"), "keyword") << inside;
                    EXPECT_EQ(at("color"), "property") << inside;
                }
            }
            // The last end tag closes the outermost element, and the paragraph after is a tag.
            EXPECT_EQ(capture_at(*spans, text.rfind("div")), "tag");
            EXPECT_EQ(capture_at(*spans, text.rfind("p>")), "tag");
        }
    }
}

// The Svelte scanner keeps what it allocates until its parse ends; it read a tag's name a
// character at a time into a fresh copy each, which took the square of the name's length
// (128 MiB for one of 16 KiB, at each scan of it). Measured in a child, whose peak is its own.
TEST(GrammarsDeathTest, ALongSvelteTagNameTakesMemoryInProportionToIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto peak = [] {
        rusage used{};
        ::getrusage(RUSAGE_SELF, &used);
        return static_cast<std::size_t>(used.ru_maxrss) * 1024;
    };
    EXPECT_EXIT(
        {
            const std::string text = "<p>a</p>\n<" + std::string(16 * 1024, 'a') + ">x</p>\n";
            const std::size_t before = peak();
            Document doc(find_language("svelte"));
            Budget budget = Budget::for_text(text.size());
            if (!doc.set_text(text, budget) || budget.spent()) std::_Exit(2);
            const std::size_t grown = peak() - before;
            std::fprintf(stderr, "the parse took %zu KiB more at its peak\n", grown / 1024);
            std::_Exit(grown < (std::size_t{32} << 20) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "the parse took");
}

// The Swift scanner keeps the count of a raw string's hashes across an interpolation in
// its saved state; counts of 128 and more must come back as they were saved.
TEST(Grammars, SwiftRawStringsEndWhereTheirHashesCloseThem) {
    for (std::size_t hashes : {1, 127, 128, 200, 300}) {
        SCOPED_TRACE(std::to_string(hashes) + " hashes");
        const std::string h(hashes, '#');
        const std::string code = "let s = " + h + "\"a\\" + h + "(x) b\"" + h + "\nfunc run() {}\n";
        const auto spans = testing::spans_of("swift", code);
        EXPECT_EQ(testing::capture_at(spans, code.find("func")), "keyword.function")
            << testing::describe(spans, code);
        EXPECT_EQ(testing::capture_at(spans, code.find("run")), "function.method");
    }
}

// Edits a SQL document over and over where $tag$ strings open, close and go away, then
// exits 0 when the grammar's scanner lost no memory doing so.
[[noreturn]] void reparse_sql_tags_in_child() {
    const auto reparse = [](int rounds) {
        Document doc(find_language("sql"));
        if (!doc.set_text("")) std::_Exit(2);
        // An empty document, then a tag that never closes.
        if (!doc.edit({0, 0, "}$;}$;q\xbb"})) std::_Exit(3);
        if (!doc.highlight_all()) std::_Exit(3);
        if (!doc.set_text("SELECT $body$ one $body$, $x$ two $x$;\n")) std::_Exit(2);
        for (int round = 0; round < rounds; ++round) {
            // Typing inside a string, closing it early, and taking the edit back.
            const TextEdit edits[] = {{16, 16, "$body$ "}, {16, 23, ""}, {7, 13, "$"}, {7, 8, "$body$"}};
            for (const TextEdit& e : edits) {
                if (!doc.edit(e)) std::_Exit(3);
                if (!doc.highlight_all()) std::_Exit(3);
            }
        }
    };
#ifdef ORVANE_HAS_LSAN
    reparse(4);
    if (__lsan_do_recoverable_leak_check() != 0) std::_Exit(1);
#else
    // Without LeakSanitizer: what the heap holds must not grow with the rounds.
    reparse(50);
    const std::size_t before = mallinfo2().uordblks;
    reparse(2000);
    const std::size_t after = mallinfo2().uordblks;
    if (after > before + 16 * 1024) {
        std::fprintf(stderr, "the heap grew by %zu bytes\n", after - before);
        std::_Exit(1);
    }
#endif
    std::fprintf(stderr, "no memory lost\n");
    std::_Exit(0);
}

// The SQL scanner restores its state before every scan; a state holding the start
// tag of a $tag$ string must not lose the tag it replaces.
TEST(GrammarsDeathTest, SqlReparsedOverDollarQuotedStringsLosesNoMemory) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(reparse_sql_tags_in_child(), ::testing::ExitedWithCode(0), "no memory lost");
}

}  // namespace
}  // namespace orvane::preview_text::highlight
