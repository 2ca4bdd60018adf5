#pragma once
// The reads of the grammars' external scanners, charged to the budget of the parse under
// way. A scanner may read on to the end of the text at every token it tries (a string
// that never closes), which no step of the parser counts: a hostile text would cost the
// square of its size. Each grammar's scan is built metered (Grammars.cmake): while a meter
// is set on the thread, its reads are counted, and once they pass what the meter allows,
// the scanner sees the end of the text and the meter says the parse is to give up.
//
// Threads: a meter is set on, and touched by, the thread that parses.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct TSLexer;

typedef struct OrvaneScanMeter {
    uint64_t reads_left;  // reads the scanners may still make
    uint64_t reads;       // reads made since the engine last charged them
    bool over;            // a scanner wanted to read past reads_left
} OrvaneScanMeter;

// Sets the meter of this thread's parses (null: none, reads are free).
void orvane_scan_meter_set(OrvaneScanMeter* meter);

// Runs a scanner's scan with its reads counted by this thread's meter.
bool orvane_metered_scan(bool (*scan)(void*, struct TSLexer*, const bool*), void* payload,
                         struct TSLexer* lexer, const bool* valid_symbols);

#ifdef __cplusplus
}
#endif
