/*
 * Keeps one Language per grammar configuration for the whole process and looks them up by editor
 * language or by the name an injection gives. Constructing a Language compiles nothing: its
 * queries are built by the first call that needs data(), its injection regex by the first search
 * that tests it, and threads share the results from then on. Both lookups try exact names before
 * looser matches and return null when the language they settle on has no working highlight query.
 */
#include "orvane/preview_text/highlight/language.hpp"

#include <fmt/format.h>
#include <unicode/utext.h>

#include <array>
#include <mutex>

#include "highlight/grammar_table.hpp"
#include "highlight/language_data.hpp"
#include "highlight/memory.hpp"
#include "orvane/preview_text/language.hpp"

namespace orvane::preview_text::highlight {

using detail::GrammarConfig;
using detail::LanguageData;

// Holds the configuration by reference, so the table entry it came from must outlive the Language.
struct Language::State {
    explicit State(const GrammarConfig& c) : config(c) {}
    const GrammarConfig& config;
    std::once_flag once;
    std::unique_ptr<LanguageData> data;
    // Separate from the flag above so that testing a name against many languages does not compile
    // their queries.
    std::once_flag regex_once;
    std::unique_ptr<icu::RegexPattern> injection_regex;  // null: none or it does not compile
};

namespace {

std::unique_ptr<icu::RegexPattern> compile_regex(const char* source) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse{};
    std::unique_ptr<icu::RegexPattern> p(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source), 0, parse, status));
    if (U_FAILURE(status)) return nullptr;
    return p;
}

bool regex_finds(const icu::RegexPattern& pattern, std::string_view subject) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(
        pattern.matcher(icu::UnicodeString::fromUTF8(
                            icu::StringPiece(subject.data(), static_cast<int32_t>(subject.size()))),
                        status));
    return U_SUCCESS(status) && m->find(status) && U_SUCCESS(status);
}

void build(const GrammarConfig& config, LanguageData& data) {
    QueryDiagnostics& diag = data.diagnostics;
    // The pattern compiled here is dropped: it serves to report a bad regex, and
    // injection_regex_finds() compiles the one it uses. The test comes before the grammar check,
    // so a configuration without a grammar reports it too.
    if (config.injection_regex[0] != '\0' && !compile_regex(config.injection_regex)) {
        diag.error = fmt::format("injection regex {} does not compile", config.injection_regex);
    }
    if (!config.language) return;
    data.first_pattern_wins = config.first_pattern_wins;
    data.reparse_afresh = config.reparse_afresh;
    data.ts_language = config.language();
    const std::uint32_t abi = ts_language_abi_version(data.ts_language);
    // The runtime accepts grammars within a range of ABI versions. Outside it no query is compiled
    // and ts_language goes back to null.
    if (abi < TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION || abi > TREE_SITTER_LANGUAGE_VERSION) {
        diag.error = fmt::format("grammar ABI {} is not supported by the runtime", abi);
        data.ts_language = nullptr;
        return;
    }

    detail::compile_query(data.highlights, data.ts_language, config.highlights, diag);
    // The query is null when its source is blank or did not compile. Names are added in index
    // order, so capture_names[i] belongs to capture i.
    if (const TSQuery* q = data.highlights.query) {
        for (std::uint32_t i = 0; i < ts_query_capture_count(q); ++i) {
            diag.capture_names.emplace_back(detail::query_capture_name(q, i));
        }
    }
    detail::compile_query(data.injections, data.ts_language, config.injections, diag);
    if (const TSQuery* q = data.injections.query) {
        for (std::uint32_t i = 0; i < ts_query_capture_count(q); ++i) {
            const std::string_view name = detail::query_capture_name(q, i);
            // An index that is not found stays at UINT32_MAX, which equals no capture index of the
            // query.
            if (name == "injection.content") data.content_capture = i;
            if (name == "injection.language") data.language_capture = i;
        }
        for (const auto& p : data.injections.patterns)
            data.has_combined |= p.combined;
    }
    // compile_query() appends to the error, so this one suffix covers failures of both queries.
    if (!diag.error.empty()) diag.error += fmt::format(" (in {})", config.query_files);
}

// Compares whole words split at single spaces. With words "cc cpp" and word "cp", "cc" differs and
// is removed with its space, "cpp" differs too, and with no space left the answer is false.
bool lists(std::string_view words, std::string_view word) {
    while (!words.empty()) {
        const auto space = words.find(' ');
        if (words.substr(0, space) == word) return true;
        if (space == std::string_view::npos) break;
        words.remove_prefix(space + 1);
    }
    return false;
}

// Asks has_highlights() before data(), because data() compiles the queries on first use and a
// language without a grammar can be turned away without that.
const Language* highlighted(const Language* language) {
    return language && language->has_highlights() && language->data().highlights.query ? language
                                                                                       : nullptr;
}

const Language* by_grammar_name(std::string_view name) {
    for (const Language* l : languages()) {
        if (l->name() == name) return l;
    }
    return nullptr;
}

}  // namespace

Language::Language(const GrammarConfig& config) : state_(std::make_unique<State>(config)) {}

// Defined here because the unique_ptr needs the complete State to delete it.
Language::~Language() = default;

std::string_view Language::name() const {
    return state_->config.name;
}
std::string_view Language::file_types() const {
    return state_->config.file_types;
}
bool Language::has_highlights() const {
    return state_->config.language != nullptr;
}
std::string_view Language::query_files() const {
    return state_->config.query_files;
}

const LanguageData& Language::data() const {
    // Threads that arrive during the first call wait for it. If building throws, the flag stays
    // unset and the next call tries again, so the result is stored as the last step.
    std::call_once(state_->once, [this] {
        // The queries are the process's, not those of the document that first asked.
        detail::count_runtime_memory();
        detail::Charging charging(nullptr);
        auto data = std::make_unique<LanguageData>();
        build(state_->config, *data);
        state_->data = std::move(data);
    });
    return *state_->data;
}

const QueryDiagnostics& Language::diagnostics() const {
    return data().diagnostics;
}

bool Language::injection_regex_finds(std::string_view name) const {
    std::call_once(state_->regex_once, [this] {
        if (state_->config.injection_regex[0] != '\0') {
            state_->injection_regex = compile_regex(state_->config.injection_regex);
        }
    });
    return state_->injection_regex && regex_finds(*state_->injection_regex, name);
}

std::span<Language* const> languages() {
    // Built once and kept for the process: documents on any thread share them.
    static const std::vector<Language*>* all = [] {
        // Not deleted, so pointers given out by the lookups stay valid even while static objects
        // are destroyed at exit. The order follows the configurations and decides which language
        // wins when several match.
        auto* v = new std::vector<Language*>;
        for (const GrammarConfig& c : detail::grammar_configs())
            v->push_back(new Language(c));
        return v;
    }();
    return *all;
}

const Language* find_language(std::string_view editor_language) {
    if (editor_language.empty() || editor_language == "text") return nullptr;
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kAliases{{
        {"csharp", "c_sharp"},
        {"h", "cpp"},
    }};
    // Aliases come before names and file types, so "h" gives cpp even if another grammar lists "h"
    // as a file type.
    for (const auto& [alias, grammar] : kAliases) {
        if (alias == editor_language) return highlighted(by_grammar_name(grammar));
    }
    if (const Language* l = by_grammar_name(editor_language)) return highlighted(l);
    // The first language that lists the type ends the search, even if highlighted() then turns it
    // into null.
    for (const Language* l : languages()) {
        if (lists(l->file_types(), editor_language)) return highlighted(l);
    }
    return nullptr;
}

const Language* find_injected_language(std::string_view name) {
    if (name.empty()) return nullptr;
    if (const Language* l = by_grammar_name(name)) return highlighted(l);
    for (const Language* l : languages()) {
        if (l->injection_regex_finds(name)) return highlighted(l);
    }
    // For "py" the made-up file name "injected.py" goes to language_for_file_name(), and its
    // answer takes the usual path through aliases, names and file types.
    return find_language(language_for_file_name(fmt::format("injected.{}", name)));
}

}  // namespace orvane::preview_text::highlight
