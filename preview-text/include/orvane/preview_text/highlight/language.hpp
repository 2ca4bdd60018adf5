#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::preview_text::highlight {

namespace detail {
struct GrammarConfig;
class LanguageData;
}  // namespace detail

// What compiling a language's queries found. A pattern with an unknown predicate
// is disabled, so the rest of its query still highlights.
struct QueryDiagnostics {
    std::string error;                            // empty when both queries compiled
    std::vector<std::string> unknown_predicates;  // "lua-match?" ...
    std::vector<std::string> capture_names;       // of the highlights query, in order
};

// One built-in grammar configuration with its highlights and injections
// queries. Queries compile on first use, once per process, and are shared by
// every document; a Language lives for the whole process.
class Language {
  public:
    explicit Language(const detail::GrammarConfig& config);
    ~Language();
    Language(const Language&) = delete;
    Language& operator=(const Language&) = delete;

    // The grammar's name: "cpp", "c_sharp", "markdown_inline".
    std::string_view name() const;
    // The file types its package lists ("cc cpp cxx hpp hxx h").
    std::string_view file_types() const;
    // False for a grammar that ships no highlights query: it shows as plain text.
    bool has_highlights() const;
    // The query files that were combined, relative to node_modules.
    std::string_view query_files() const;

    // Compiles the queries on the first call from any thread.
    const QueryDiagnostics& diagnostics() const;
    const detail::LanguageData& data() const;
    // Whether the package's injection regex finds the name ("^(js|javascript)$").
    bool injection_regex_finds(std::string_view name) const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Every built-in grammar configuration, highlighted or not, in table order.
std::span<Language* const> languages();

// The grammar for an editor language name (what language_for_file_name gives):
// our aliases ("csharp", "h"), the grammar names, then the grammars' file
// types. Null means plain text: no grammar, or one without a highlights query.
const Language* find_language(std::string_view editor_language);

// The grammar an injection names ("js", "py", "markdown_inline"): a grammar
// name, a grammar's injection regex, then the name read as a file extension.
// Null when none fits: the host's spans stay.
const Language* find_injected_language(std::string_view name);

}  // namespace orvane::preview_text::highlight
