#pragma once
// Compiled queries of one language: what documents share, immutable once built.

#include <tree_sitter/api.h>
#include <unicode/regex.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/preview_text/highlight/capture.hpp"
#include "orvane/preview_text/highlight/language.hpp"

namespace orvane::preview_text::highlight::detail {

// Marks a capture that gives no span ("_name", "injection.content").
inline constexpr CaptureId kNoSpan = 0xFFFF;

// One text predicate of a pattern: #eq?, #match?, #any-of? and their not- and
// any- forms.
struct TextPredicate {
    enum class Op : std::uint8_t { Eq, Match, AnyOf };
    Op op = Op::Eq;
    bool negated = false;
    bool match_all = true;  // false for the any- forms
    std::uint32_t capture = 0;
    std::int64_t other_capture = -1;  // #eq? against a second capture
    std::string value;
    std::vector<std::string> values;  // #any-of?
    const icu::RegexPattern* regex = nullptr;
};

struct PatternInfo {
    std::vector<TextPredicate> predicates;
    bool never_matches = false;  // #is? local: locals are not tracked
    // #set! properties of injection patterns.
    std::string injection_language;
    bool combined = false;
    bool include_children = false;
};

struct CompiledQuery {
    TSQuery* query = nullptr;
    std::vector<PatternInfo> patterns;    // by pattern index
    std::vector<CaptureId> span_capture;  // by capture index; kNoSpan for none
    std::vector<std::unique_ptr<icu::RegexPattern>> regexes;

    CompiledQuery() = default;
    CompiledQuery(const CompiledQuery&) = delete;
    CompiledQuery& operator=(const CompiledQuery&) = delete;
    ~CompiledQuery() {
        if (query) ts_query_delete(query);
    }
};

class LanguageData {
  public:
    const TSLanguage* ts_language = nullptr;
    CompiledQuery highlights;
    CompiledQuery injections;
    std::uint32_t content_capture = UINT32_MAX;   // @injection.content
    std::uint32_t language_capture = UINT32_MAX;  // @injection.language
    bool has_combined = false;
    bool first_pattern_wins = false;
    // Reusing an old tree gives another tree than a fresh parse (Grammars.cmake).
    bool reparse_afresh = false;
    QueryDiagnostics diagnostics;
};

// The name of a query's capture.
inline std::string_view query_capture_name(const TSQuery* query, std::uint32_t index) {
    std::uint32_t len = 0;
    const char* name = ts_query_capture_name_for_id(query, index, &len);
    return {name, len};
}

// Compiles one query source of a language; failures go to the diagnostics.
void compile_query(CompiledQuery& out, const TSLanguage* language, std::string_view source,
                   QueryDiagnostics& diagnostics);

// A Lua pattern as an ICU regex; none for what has no regex form (%b, %f,
// back references).
std::optional<std::string> lua_pattern_to_regex(std::string_view pattern);

// Evaluates the text predicates of matches against the document's text,
// with one regex matcher per pattern reused across calls.
// Threads: one evaluator per document.
class PredicateEvaluator {
  public:
    PredicateEvaluator();
    ~PredicateEvaluator();
    bool satisfied(const CompiledQuery& query, const TSQueryMatch& match, std::string_view text);

  private:
    bool regex_finds(const icu::RegexPattern* pattern, std::string_view subject);

    struct Matchers;
    std::unique_ptr<Matchers> matchers_;
};

}  // namespace orvane::preview_text::highlight::detail
