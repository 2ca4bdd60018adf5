// The markdown package's block scanner, built as it ships but for one fault:
// its serialize copies the whole stack of open blocks into the runtime's
// buffer of TREE_SITTER_SERIALIZATION_BUFFER_SIZE bytes, so a line of a few
// hundred '>' or list markers wrote past it. The fixed serialize keeps the
// outermost blocks that fit: what deserialize reads back is then a state the
// scanner could have reached, and its byte-wide count of matched blocks never
// wraps. The deeper blocks are left to the parser's error recovery.
// The build wraps serialize too (Grammars.cmake): its name is set aside and restored.
#pragma push_macro("tree_sitter_markdown_external_scanner_serialize")
#undef tree_sitter_markdown_external_scanner_serialize
#define tree_sitter_markdown_external_scanner_serialize orvane_markdown_scanner_serialize_as_shipped
#include "scanner.c"
#undef tree_sitter_markdown_external_scanner_serialize
#pragma pop_macro("tree_sitter_markdown_external_scanner_serialize")

// state, matched, indentation, column and the fence's length, as serialize writes them.
enum { kStateBytes = 5 };
enum { kMaxBlocks = (TREE_SITTER_SERIALIZATION_BUFFER_SIZE - kStateBytes) / sizeof(Block) };

unsigned tree_sitter_markdown_external_scanner_serialize(void* payload, char* buffer) {
    Scanner* scanner = (Scanner*)payload;
    if (scanner->open_blocks.size <= kMaxBlocks) return serialize(scanner, buffer);
    Scanner kept = *scanner;
    kept.open_blocks.size = kMaxBlocks;
    if (kept.matched > kMaxBlocks) kept.matched = kMaxBlocks;
    return serialize(&kept, buffer);
}
