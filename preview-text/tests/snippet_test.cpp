// One snippet per highlighted language: the capture painted where a keyword,
// a string, a comment and a function name start.

#include <gtest/gtest.h>

#include "highlight_support.hpp"

namespace orvane::preview_text::highlight {
namespace {

using testing::capture_at;
using testing::describe;
using testing::spans_of;

// One check on a snippet. Rows name a piece of text instead of an offset, so a snippet can be
// reworded without recounting positions.
struct Expect {
    // It must be long enough that its first occurrence is the place meant: an earlier match
    // elsewhere in the snippet is checked instead, without a warning.
    std::string needle;   // its first occurrence is checked
    std::string capture;  // "" for plain text
};

// One table row. Its code is highlighted once as a whole, so a construct may span several lines
// and every expectation is judged against the same spans.
struct Snippet {
    std::string language;  // as language_for_file_name names it
    std::string code;
    // Each needle is searched from the start of the code, so the order is free: the bash row lists
    // "hi" before greet, which comes earlier in the text.
    std::vector<Expect> expect;
};

// Highlights the snippet once, then looks up each needle's first byte and compares the capture
// found there. It has to return void, because ASSERT_NE leaves the function with a plain return;
// that also limits a bad needle to its own snippet, and the caller's loop goes on with the next
// row.
void check(const Snippet& s) {
    // The printed code tells rows of the same language apart; swift, for one, has two rows in the
    // first table.
    SCOPED_TRACE(s.language);
    const auto spans = spans_of(s.language, s.code);
    for (const Expect& e : s.expect) {
        // The result is a byte offset. In the html row, "a" alone would be found at 21, inside the
        // word class, while the needle a"> is found at 26, where the attribute's value starts.
        const auto at = s.code.find(e.needle);
        // Fatal, because without a match the offset is npos and there is no position to look up.
        // The needle is printed since the mistake is then in the table, not in the highlighting.
        ASSERT_NE(at, std::string::npos) << "needle not in snippet: " << e.needle;
        // Not fatal, so one run reports each wrong capture of the snippet. The dump of all spans
        // shows whether the capture has another name or covers another range.
        EXPECT_EQ(capture_at(spans, at), e.capture) << "at '" << e.needle << "' in:\n"
                                                    << s.code << "\nspans:\n"
                                                    << describe(spans, s.code);
    }
}

// Captures are compared by their full name, so the rows carry each language's own vocabulary: run
// is "function" in go, "function.method" in java and "method" in scala, and make's ifeq is
// "conditional" where other rows say "keyword". A query that starts using a more specific name
// fails here even if the colour stays the same.
TEST(Snippets, EachLanguagePaintsItsMainCaptures) {
    // Some needles leave out the opening delimiter to test the text behind it: "p>" in the erb row
    // lands on offset 1, the tag's name after the angle bracket, and "hi" in the first swift row
    // lands inside the quotes.
    const Snippet snippets[] = {
        {"bash",
         "# note\nif [ -n \"$x\" ]; then\n  greet \"hi\"\nfi\n",
         {{"# note", "comment"}, {"if", "keyword"}, {"\"hi\"", "string"}, {"greet", "function"}}},
        {"c",
         "// note\nint main(void) { puts(\"hi\"); return 0; }\n",
         {{"// note", "comment"},
          {"return", "keyword"},
          {"\"hi\"", "string"},
          {"main", "function"},
          {"puts", "function"},
          {"int", "type"}}},
        {"csharp",
         "// note\nclass A { void Run() { var s = \"hi\"; return; } }\n",
         {{"// note", "comment"}, {"class", "keyword"}, {"\"hi\"", "string"}, {"Run", "function"}}},
        {"cpp",
         "// note\nclass A { int f() { return this->g(\"hi\"); } };\n",
         {{"// note", "comment"}, {"class", "keyword"}, {"\"hi\"", "string"}, {"g(", "function"}}},
        {"css",
         "/* note */\n@media screen { .a { color: #fff; } }\n",
         {{"/* note */", "comment"}, {"@media", "keyword"}, {"color", "property"}}},
        {"elixir",
         "# note\ndefmodule A do\n  def run, do: IO.puts(\"hi\")\nend\n",
         {{"# note", "comment"},
          {"defmodule", "keyword"},
          {"\"hi\"", "string"},
          {"puts", "function"}}},
        {"erb",
         "<p><%# note %><%= link_to \"hi\" %></p>\n",
         {{"note", "comment"},
          {"<%#", "keyword"},
          {"link_to", "function.method"},
          {"\"hi\"", "string"},
          {"p>", "tag"}}},
        {"go",
         "// note\npackage main\nfunc run() { fmt.Println(\"hi\") }\n",
         {{"// note", "comment"},
          {"func", "keyword"},
          {"\"hi\"", "string"},
          {"run", "function"},
          {"Println", "function.method"}}},
        {"html",
         "<!-- note -->\n<div class=\"a\">hi</div>\n",
         {{"<!-- note -->", "comment"},
          {"div", "tag"},
          {"class", "attribute"},
          {"a\">", "string"}}},
        {"java",
         "// note\nclass A { void run() { String s = \"hi\"; return; } }\n",
         {{"// note", "comment"},
          {"class", "keyword"},
          {"\"hi\"", "string"},
          {"run", "function.method"}}},
        {"javascript",
         "// note\nconst s = \"hi\";\nfunction run() { return s; }\n",
         {{"// note", "comment"}, {"const", "keyword"}, {"\"hi\"", "string"}, {"run", "function"}}},
        {"json",
         "{\"key\": \"hi\", \"n\": 1, \"t\": true}\n",
         {{"\"key\"", "string.special.key"},
          {"\"hi\"", "string"},
          {"1", "number"},
          {"true", "constant.builtin"}}},
        {"lua",
         "-- note\nlocal function run() return \"hi\" end\n",
         {{"-- note", "comment"}, {"local", "keyword"}, {"\"hi\"", "string"}, {"run", "function"}}},
        {"make",
         "# note\nifeq ($(X),1)\nall: main.o\n\t$(CC) -o app main.o\nendif\n",
         {{"# note", "comment"},
          {"ifeq", "conditional"},
          {"all", "constant.macro"},
          {"CC", "constant.builtin"},
          {"X", "constant"}}},
        {"markdown",
         "# Title\n\n> quote\n\n- item\n",
         {{"Title", "text.title"}, {"#", "punctuation.special"}}},
        {"php",
         "<?php\n// note\nfunction run() { return \"hi\"; }\n",
         {{"// note", "comment"},
          {"function", "keyword"},
          {"\"hi\"", "string"},
          {"run", "function"}}},
        {"python",
         "# note\ndef run():\n    return \"hi\"\n",
         {{"# note", "comment"}, {"def", "keyword"}, {"\"hi\"", "string"}, {"run", "function"}}},
        {"ruby",
         "# note\ndef run\n  puts \"hi\"\nend\n",
         {{"# note", "comment"},
          {"def", "keyword"},
          {"\"hi\"", "string"},
          {"run", "function.method"}}},
        {"rust",
         "// note\nfn run() -> &'static str { return \"hi\"; }\n",
         {{"// note", "comment"}, {"fn", "keyword"}, {"\"hi\"", "string"}, {"run", "function"}}},
        {"scala",
         "// note\nobject A { def run(): String = \"hi\" }\n",
         {{"// note", "comment"}, {"object", "keyword"}, {"\"hi\"", "string"}, {"run", "method"}}},
        {"sql",
         "-- note\nSELECT name FROM users WHERE id = 'hi';\n",
         {{"-- note", "comment"}, {"SELECT", "keyword"}, {"'hi'", "string"}}},
        {"svelte",
         "<!-- note -->\n{#if ok}<p>hi</p>{/if}\n",
         {{"<!-- note -->", "comment"}, {"p>", "tag"}}},
        {"swift",
         "// note\nfunc run() -> String { return \"hi\" }\n",
         {{"// note", "comment"},
          {"func", "keyword.function"},
          {"hi", "string"},
          {"run", "function.method"}}},
        // The scanner leaves the '!' of try! to the parser, and reads no further than a
        // directive that ends the text.
        {"swift",
         "let x = try! run()\nlet y = !x\n#if DEBUG\nfunc f() {}\n#endif",
         {{"try!", "keyword.exception"}, {"!x", "operator"}, {"#endif", "keyword.directive"}}},
        {"toml",
         "# note\n[table]\nkey = \"hi\"\nok = true\n",
         {{"# note", "comment"}, {"\"hi\"", "string"}, {"true", "boolean"}}},
        {"typescript",
         "// note\ninterface A { s: string }\nconst a = \"hi\";\n",
         {{"// note", "comment"},
          {"interface", "keyword"},
          {"\"hi\"", "string"},
          {"string", "type.builtin"}}},
        {"tsx",
         "// note\nconst el = (s: string) => <div>{\"hi\"}</div>;\n",
         {{"// note", "comment"},
          {"const", "keyword"},
          {"\"hi\"", "string"},
          {"string", "type.builtin"}}},
        {"yaml",
         "# note\nkey: \"hi\"\nn: 1\n",
         {{"# note", "comment"}, {"key", "property"}, {"\"hi\"", "string"}, {"1", "number"}}},
        {"zig",
         "// note\nfn run() []const u8 { return \"hi\"; }\n",
         {{"// note", "comment"},
          {"fn", "keyword.function"},
          {"\"hi\"", "string"},
          {"run", "function"}}},
    };
    // A fatal failure inside check returns only to this loop, so the languages after a failing one
    // are still tested.
    for (const Snippet& s : snippets)
        check(s);
}

// The names compared in a row are alike in syntax, so the grammar alone cannot separate them. In
// the lua row print and run are both plain calls with one string argument; only a predicate on the
// name's text makes the first "function.builtin" and leaves the second "function.call".
TEST(Snippets, PredicatesChooseBetweenCapturesOfOneNode) {
    // A row needs a name that passes the predicate and, where possible, one that fails it. In the
    // javascript row require at offset 0 passes, while load at offset 14 has the same call form
    // and must stay a plain "function".
    const Snippet snippets[] = {
        // #match?: all-caps identifiers are constants.
        {"c", "int count = MAX_LEN;\n", {{"count", "variable"}, {"MAX_LEN", "constant"}}},
        // #eq? (with #is-not? local) and #match? over plain calls and names.
        {"javascript",
         "require(\"a\"); load(\"b\"); console.log(1);\n",
         {{"require", "function.builtin"}, {"load", "function"}, {"console", "variable.builtin"}}},
        // #any-of?
        {"lua",
         "print(\"a\")\nrun(\"b\")\n",
         {{"print", "function.builtin"}, {"run", "function.call"}}},
        {"elixir", "x = __MODULE__\n", {{"x", "variable"}, {"__MODULE__", "constant.builtin"}}},
        // #lua-match?
        {"zig",
         "const Point = struct {};\nconst MAX = 1;\n",
         {{"Point", "type"}, {"MAX", "constant"}}},
    };
    // The trace in check gives the language only, so the predicate at fault is found through the
    // comment above the failing row.
    for (const Snippet& s : snippets)
        check(s);
}

// Guards the joining of two queries for one language. Each row mixes captures from both, so losing
// either one shows: without the base query cpp would miss "return", without its own it would miss
// "class".
TEST(Snippets, CombinedQueriesKeepTheBaseLanguagesCaptures) {
    // When a row is added, take needles from both the base language and the derived one; a row
    // with needles from one side only would pass with the other query gone.
    const Snippet snippets[] = {
        // cpp's query runs over c's: "return", numbers and comments come from c's
        // query only; "class", "this" and "nullptr" from cpp's only.
        {"cpp",
         "// c\nclass A { int f() { return this ? 1 : nullptr; } };\n",
         {{"// c", "comment"},
          {"return", "keyword"},
          {"1", "number"},
          {"class", "keyword"},
          {"this", "variable.builtin"},
          {"nullptr", "constant"}}},
        // typescript and tsx over javascript: strings, numbers and comments
        // from javascript's query; "interface" and predefined types from their own.
        {"typescript",
         "// c\ninterface A { n: number }\nlet s = \"x\" + 1;\n",
         {{"// c", "comment"},
          {"\"x\"", "string"},
          {"1;", "number"},
          {"interface", "keyword"},
          {"number }", "type.builtin"}}},
        {"tsx",
         "// c\ninterface A { n: number }\nlet e = <p>{\"x\"}</p>;\n",
         {{"// c", "comment"},
          {"\"x\"", "string"},
          {"interface", "keyword"},
          {"number }", "type.builtin"}}},
    };
    // These languages also appear in the first table; here the point is which query a capture
    // comes from, so a failure in both tables suggests the language as a whole and one here alone
    // the combination.
    for (const Snippet& s : snippets)
        check(s);
}

}  // namespace
}  // namespace orvane::preview_text::highlight
