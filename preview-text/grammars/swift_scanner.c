// The swift package's external scanner, built as it ships but for two faults: its create
// asks calloc for no bytes (a count of 0) and then keeps a four-byte state there, and its
// deserialize leaves the state as it was when given none (the start of the text) and reads
// the state's bytes as signed chars, so a count of 128 or more hashes came back wrong.
#define tree_sitter_swift_external_scanner_create orvane_swift_scanner_create_as_shipped
#define tree_sitter_swift_external_scanner_deserialize orvane_swift_scanner_deserialize_as_shipped
#include "scanner.c"
#undef tree_sitter_swift_external_scanner_create
#undef tree_sitter_swift_external_scanner_deserialize

void* tree_sitter_swift_external_scanner_create(void) {
    return calloc(1, sizeof(struct ScannerState));
}

void tree_sitter_swift_external_scanner_deserialize(void* payload, const char* buffer,
                                                    unsigned length) {
    struct ScannerState* state = (struct ScannerState*)payload;
    state->ongoing_raw_str_hash_count = 0;
    if (length < 4) return;
    const unsigned char* bytes = (const unsigned char*)buffer;
    state->ongoing_raw_str_hash_count = ((uint32_t)bytes[0] << 24) | ((uint32_t)bytes[1] << 16) |
                                        ((uint32_t)bytes[2] << 8) | (uint32_t)bytes[3];
}
