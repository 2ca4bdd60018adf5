// The built-in grammars: which languages highlight, and that every pinned
// query compiles with known predicates and styled captures.

#include <gtest/gtest.h>

#include "orvane/preview_text/highlight/language.hpp"
#include "orvane/preview_text/highlight/style.hpp"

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

}  // namespace
}  // namespace orvane::preview_text::highlight
