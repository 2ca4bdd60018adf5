// Query predicates as the engine reads and evaluates them, on the C grammar.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "highlight/language_data.hpp"
#include "orvane/preview_text/highlight/language.hpp"

namespace orvane::preview_text::highlight::detail {
namespace {

// The texts of the @x captures of the matches that pass their predicates.
struct QueryRun {
    // In the order the cursor yields the matches, with repeats kept: a text captured five times is
    // listed five times.
    std::vector<std::string> captured;
    QueryDiagnostics diagnostics;
};

// Compiles the query for C, parses the text and walks the matches, keeping those whose predicates
// hold. The source may hold several patterns, and their captures all go into the same list.
QueryRun run_query(std::string_view source, const std::string& text) {
    const TSLanguage* c = find_language("c")->data().ts_language;
    QueryRun run;
    CompiledQuery q;
    compile_query(q, c, source, run.diagnostics);
    // A query that does not compile gives no captures, only diagnostics. Nothing has been
    // allocated for parsing yet, so there is nothing to free.
    if (!q.query) return run;
    TSParser* parser = ts_parser_new();
    ts_parser_set_language(parser, c);
    TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(),
                                          static_cast<std::uint32_t>(text.size()));
    TSQueryCursor* cursor = ts_query_cursor_new();
    ts_query_cursor_exec(cursor, q.query, ts_tree_root_node(tree));
    PredicateEvaluator evaluator;
    TSQueryMatch m;
    while (ts_query_cursor_next_match(cursor, &m)) {
        // The tree-sitter cursor matches structure only and does not apply text predicates, so
        // each match has to be filtered here.
        if (!evaluator.satisfied(q, m, text)) continue;
        for (std::uint16_t i = 0; i < m.capture_count; ++i) {
            // Other captures, such as @v, serve the predicates only and stay out of the result.
            if (query_capture_name(q.query, m.captures[i].index) != "x") continue;
            const TSNode n = m.captures[i].node;
            // Node positions are byte offsets into the text. The piece is copied, so the result
            // stays valid once the tree is deleted.
            run.captured.push_back(
                text.substr(ts_node_start_byte(n), ts_node_end_byte(n) - ts_node_start_byte(n)));
        }
    }
    ts_query_cursor_delete(cursor);
    ts_tree_delete(tree);
    ts_parser_delete(parser);
    return run;
}

using Texts = std::vector<std::string>;

// The identifiers in order are a, b, MAX, a, c, c, f, a, b, g, a, a, which is why #eq? "a" gives
// five texts. Several predicates in one pattern must all hold: excluding "a" and then "c" leaves
// b, MAX, f, b, g.
TEST(QueryPredicates, TextPredicatesAndTheirForms) {
    const std::string code = "int a = b; int MAX = a; int c = c; f(a, b); g(a, a);";
    const struct {
        std::string query;
        Texts captured;
    } cases[] = {
        {R"(((identifier) @x (#eq? @x "a")))", {"a", "a", "a", "a", "a"}},
        {R"(((identifier) @x (#not-eq? @x "a") (#not-eq? @x "c")))", {"b", "MAX", "f", "b", "g"}},
        {R"(((identifier) @x (#any-of? @x "b" "MAX")))", {"b", "MAX", "b"}},
        {R"(((identifier) @x (#not-any-of? @x "a" "b" "c" "f" "g")))", {"MAX"}},
        {R"(((identifier) @x (#match? @x "^[A-Z]+$")))", {"MAX"}},
        {R"(((identifier) @x (#not-match? @x "[a-c]")))", {"MAX", "f", "g"}},
        {R"(((identifier) @x (#lua-match? @x "^%u+$")))", {"MAX"}},
        // Two captures compared with each other.
        {R"((init_declarator declarator: (identifier) @x value: (identifier) @v (#eq? @x @v)))",
         {"c"}},
        {R"((init_declarator declarator: (identifier) @x value: (identifier) @v (#not-eq? @x @v)))",
         {"a", "MAX"}},
        // No locals are tracked: nothing is a local.
        {R"(((identifier) @x (#eq? @x "MAX") (#is-not? local)))", {"MAX"}},
        {R"(((identifier) @x (#eq? @x "MAX") (#is? local)))", {}},
        // Directives change no match.
        {R"(((identifier) @x (#eq? @x "MAX") (#set! priority 105) (#offset! @x 0 1 0 -1)))",
         {"MAX"}},
    };
    for (const auto& c : cases) {
        const QueryRun run = run_query(c.query, code);
        // An empty error and no unknown predicates show that an empty result, as for #is? local,
        // comes from evaluation and not from a rejected pattern.
        EXPECT_EQ(run.diagnostics.error, "") << c.query;
        EXPECT_TRUE(run.diagnostics.unknown_predicates.empty()) << c.query;
        EXPECT_EQ(run.captured, c.captured) << c.query;
    }
}

// Plain predicates need every captured node to pass, the "any-" forms just one. The blocks hold
// "a; b;" and "a; a;", so #eq? "a;" accepts only the second, while #any-eq? "b;" accepts the first
// and then yields both its statements. #not-eq? "a;" fails in both, as each has an "a;".
TEST(QueryPredicates, QuantifiedCapturesTestAllNodesOrAnyNode) {
    // One match per block, capturing both statements.
    const std::string code = "void f() { a; b; } void g() { a; a; }";
    const struct {
        std::string query;
        Texts captured;
    } cases[] = {
        {R"((compound_statement (expression_statement)+ @x (#eq? @x "a;")))", {"a;", "a;"}},
        {R"((compound_statement (expression_statement)+ @x (#any-eq? @x "b;")))", {"a;", "b;"}},
        {R"((compound_statement (expression_statement)+ @x (#not-eq? @x "a;")))", {}},
        {R"((compound_statement (expression_statement)+ @x (#any-not-match? @x "^a")))",
         {"a;", "b;"}},
        {R"((compound_statement (expression_statement)+ @x (#match? @x "^[ab];$")))",
         {"a;", "b;", "a;", "a;"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_query(c.query, code).captured, c.captured) << c.query;
    }
}

// A #match? whose regex cannot be compiled is reported like an unknown predicate. Were either bad
// pattern run without its filter, "MAX" would be captured more than once. Names are listed in
// pattern order, without the "#".
TEST(QueryPredicates, AnUnknownPredicateDisablesOnlyItsPattern) {
    const QueryRun run = run_query(R"(
        ((identifier) @x (#contains? @x "A"))
        ((identifier) @x (#match? @x "[unclosed"))
        ((identifier) @x (#eq? @x "MAX")))",
                                   "int MAX = a;");
    EXPECT_EQ(run.captured, Texts{"MAX"});
    EXPECT_EQ(run.diagnostics.unknown_predicates, (Texts{"contains?", "match?"}));
}

TEST(QueryPredicates, QueryErrorsAreReported) {
    const QueryRun run = run_query("(no_such_node) @x", "int a;");
    // Byte 1 is where the node name starts, after the opening parenthesis.
    EXPECT_NE(run.diagnostics.error.find("unknown node type at byte 1"), std::string::npos)
        << run.diagnostics.error;
}

// Lua's "%d" becomes a bracketed set, but "%w" already inside a set adds only its ranges, and the
// lazy "-" becomes "*?". Balanced matches, frontiers, back-references and unclosed sets have no
// translation here.
TEST(QueryPredicates, LuaPatternsBecomeRegexes) {
    const struct {
        std::string lua;
        // nullopt means the pattern is refused, which differs from an empty regex.
        std::optional<std::string> regex;
    } cases[] = {
        {"^[A-Z_][a-zA-Z0-9_]*", "^[A-Z_][a-zA-Z0-9_]*"},
        {"^[A-Z][A-Z_0-9]+$", "^[A-Z][A-Z_0-9]+$"},
        {"^//!", "^\\/\\/!"},
        {"%d+%.%d", "[0-9]+\\.[0-9]"},
        {"[%w_]-x", "[A-Za-z0-9_]*?x"},
        {"%S", "[^\\t\\n\\x0B\\f\\r ]"},
        {"a.b?", "a.b?"},
        {"%bxy", std::nullopt},
        {"%f[%w]", std::nullopt},
        {"(a)%1", std::nullopt},
        {"[abc", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lua_pattern_to_regex(c.lua), c.regex) << "Lua pattern: " << c.lua;
    }
}

}  // namespace
}  // namespace orvane::preview_text::highlight::detail
