// The SQL package's external scanner, built as it ships but for one fault: its
// deserialize takes a fresh copy of the start tag of a $tag$ string without freeing
// the one it holds, and the runtime restores the state before every scan, so each
// re-parse over such a tag lost a few bytes. The fixed deserialize frees it first.
#define tree_sitter_sql_external_scanner_deserialize orvane_sql_scanner_deserialize_as_shipped
#include "scanner.c"
#undef tree_sitter_sql_external_scanner_deserialize

void tree_sitter_sql_external_scanner_deserialize(void* payload, const char* buffer,
                                                  unsigned length) {
    LexerState* state = (LexerState*)payload;
    free(state->start_tag);
    state->start_tag = NULL;
    orvane_sql_scanner_deserialize_as_shipped(payload, buffer, length);
}
