// The svelte package's external scanner, built as it ships but for one fault:
// its destroy releases the scanner's arena and never the tag table that
// hashmap_create allocated with calloc, 24 KiB lost for every parser that
// sets the language. The fixed destroy frees that table first.
#include <stdlib.h>

#define tree_sitter_svelte_external_scanner_destroy orvane_svelte_scanner_destroy_as_shipped
#include "scanner.c"
#undef tree_sitter_svelte_external_scanner_destroy

void tree_sitter_svelte_external_scanner_destroy(void* payload) {
    Scanner* scanner = (Scanner*)payload;
    if (scanner && scanner->m) free(scanner->m->data);
    orvane_svelte_scanner_destroy_as_shipped(payload);
}
