// The metered scan of scan_meter.h: for the length of one scan, the lexer's advance and eof
// go through the meter of the thread.
#include "highlight/scan_meter.h"

// The runtime's TSLexer, as every grammar's tree_sitter/parser.h declares it.
#include "parser.h"

static _Thread_local OrvaneScanMeter* current;
static _Thread_local void (*real_advance)(TSLexer*, bool);
static _Thread_local bool (*real_eof)(const TSLexer*);

void orvane_scan_meter_set(OrvaneScanMeter* meter) {
    current = meter;
}

static void metered_advance(TSLexer* lexer, bool skip) {
    if (current->reads_left == 0) {
        // As at the end of the text: every scanner stops there.
        current->over = true;
        lexer->lookahead = 0;
        return;
    }
    --current->reads_left;
    ++current->reads;
    real_advance(lexer, skip);
}

static bool metered_eof(const TSLexer* lexer) {
    return current->over || real_eof(lexer);
}

bool orvane_metered_scan(bool (*scan)(void*, TSLexer*, const bool*), void* payload,
                         TSLexer* lexer, const bool* valid_symbols) {
    if (!current) return scan(payload, lexer, valid_symbols);
    if (current->over) return false;
    real_advance = lexer->advance;
    real_eof = lexer->eof;
    lexer->advance = metered_advance;
    lexer->eof = metered_eof;
    const bool found = scan(payload, lexer, valid_symbols);
    lexer->advance = real_advance;
    lexer->eof = real_eof;
    return found;
}
