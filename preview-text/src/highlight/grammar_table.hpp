#pragma once
// The languages built into this binary: generated at configure time from the
// npm grammar packages (preview-text/cmake/Grammars.cmake).

#include <tree_sitter/api.h>

#include <span>

namespace orvane::preview_text::highlight::detail {

struct GrammarConfig {
    const char* name;                     // grammar name: "cpp", "c_sharp"
    const TSLanguage* (*language)(void);  // null: no highlights query, not built
    bool first_pattern_wins;              // on one node; otherwise the later pattern wins
    bool reparse_afresh;                  // an edit's parse does not start from the old tree
    const char* file_types;               // space-separated, as the package lists them
    const char* injection_regex;          // empty when the package gives none
    const char* highlights;               // the highlights files, concatenated in order
    const char* injections;
    const char* query_files;  // for messages: the files read, space-separated
};

// In the order of the grammar list; a grammar may have several configurations.
std::span<const GrammarConfig> grammar_configs();

}  // namespace orvane::preview_text::highlight::detail
