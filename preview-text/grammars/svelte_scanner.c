// The svelte package's external scanner, built as it ships but for three faults.
// Its destroy releases the scanner's arena and never the tag table that hashmap_create
// allocated with calloc, 24 KiB lost for every parser that sets the language. The fixed
// destroy frees that table first.
// Its state kept the count of every open tag, up to 65,535, and each restore of the state
// (before nearly every token) rebuilt that many, in its arena, which frees nothing before the
// parse ends: a text of start tags that never close cost the square of its length. The
// state now keeps the innermost 256 open tags, as the HTML grammar's does
// (html_scanner.c), and how many it forgot below them; an end tag that finds no kept tag
// left closes one of the forgotten (the build edits the scanner's erroneous end tag to ask
// here). A restore takes nothing from the arena: the kept names point into the scanner's
// own copy of them.
// It read a tag's name a character at a time into a fresh copy of the name so far, all kept
// in that arena: a name of n characters took n * n / 2 bytes (2 GiB for 64 KiB). The name
// now grows in place, in blocks that double (the build edits the scanner to append here).
#include <stdint.h>
#include <stdlib.h>

static uint16_t orvane_svelte_unmatched_end_tag(void* scanner);
static void orvane_svelte_append(void* name, char c);

#define tree_sitter_svelte_external_scanner_create orvane_svelte_scanner_create_as_shipped
#define tree_sitter_svelte_external_scanner_destroy orvane_svelte_scanner_destroy_as_shipped
#define tree_sitter_svelte_external_scanner_deserialize orvane_svelte_deserialize_as_shipped
// The build wraps serialize too (Grammars.cmake): its name is set aside and restored.
#pragma push_macro("tree_sitter_svelte_external_scanner_serialize")
#undef tree_sitter_svelte_external_scanner_serialize
#define tree_sitter_svelte_external_scanner_serialize orvane_svelte_serialize_as_shipped
#include "scanner.c"
#undef tree_sitter_svelte_external_scanner_serialize
#pragma pop_macro("tree_sitter_svelte_external_scanner_serialize")
#undef tree_sitter_svelte_external_scanner_create
#undef tree_sitter_svelte_external_scanner_destroy
#undef tree_sitter_svelte_external_scanner_deserialize

enum { kKeptTags = 256 };

typedef struct {
    Scanner scanner;     // first: the package's functions take the same pointer
    uint32_t forgotten;  // open tags below the kept ones
    char names[TREE_SITTER_SERIALIZATION_BUFFER_SIZE];  // of the kept custom tags
} OrvaneSvelteScanner;

static uint16_t orvane_svelte_unmatched_end_tag(void* payload) {
    OrvaneSvelteScanner* self = (OrvaneSvelteScanner*)payload;
    if (self->scanner.tags->count == 0 && self->forgotten > 0) {
        --self->forgotten;
        return END_TAG_NAME;
    }
    return ERRONEOUS_END_TAG_NAME;
}

// The bytes a name of that length is kept in: a power of two, so that each block it outgrows
// is at most half the size of the next.
static size_t orvane_svelte_name_block(size_t length) {
    size_t block = 16;
    while (block < length + 2)
        block *= 2;
    return block;
}

// Appends a character to a name that only this function has grown (NaS at first).
static void orvane_svelte_append(void* name, char c) {
    ekstring* s = (ekstring*)name;
    const size_t length = s->buf ? s->length : 0;
    if (!s->buf || orvane_svelte_name_block(length + 1) > orvane_svelte_name_block(length)) {
        char* grown = (char*)za_Alloc(s->A, orvane_svelte_name_block(length + 1));
        if (s->buf) {
            memcpy(grown, s->buf, length);
            za_Free(s->A, (void*)s->buf);
        }
        s->buf = grown;
    }
    char* buf = (char*)s->buf;
    buf[length] = c;
    buf[length + 1] = '\0';
    s->length = length + 1;
}

// The package's scanner, moved into a block with room for the rest of the state (both in
// its arena, which destroy releases).
void* tree_sitter_svelte_external_scanner_create(void) {
    Scanner* shipped = (Scanner*)orvane_svelte_scanner_create_as_shipped();
    OrvaneSvelteScanner* self = (OrvaneSvelteScanner*)za_Alloc(shipped->A, sizeof *self);
    self->scanner = *shipped;
    self->forgotten = 0;
    return self;
}

void tree_sitter_svelte_external_scanner_destroy(void* payload) {
    Scanner* scanner = (Scanner*)payload;
    if (scanner && scanner->m) free(scanner->m->data);
    orvane_svelte_scanner_destroy_as_shipped(payload);
}

static unsigned orvane_svelte_tag_bytes(const Tag* tag) {
    if (tag->type != CUSTOM) return 1;
    const size_t name_length = tag->custom_tag_name.length;
    return 2 + (unsigned)(name_length > UINT8_MAX ? UINT8_MAX : name_length);
}

// The kept count (2 bytes), the forgotten one (4), then the kept tags, outermost first, as
// the package wrote its tags.
unsigned tree_sitter_svelte_external_scanner_serialize(void* payload, char* buffer) {
    OrvaneSvelteScanner* self = (OrvaneSvelteScanner*)payload;
    vc_vector* tags = self->scanner.tags;
    const size_t open = tags->count;
    uint16_t kept = 0;
    unsigned size = 6;
    while (kept < open && kept < kKeptTags) {
        const unsigned bytes = orvane_svelte_tag_bytes(vc_vector_at(tags, open - 1 - kept));
        if (size + bytes >= TREE_SITTER_SERIALIZATION_BUFFER_SIZE) break;
        size += bytes;
        ++kept;
    }
    const uint64_t below = (uint64_t)self->forgotten + (open - kept);
    const uint32_t forgotten = below > UINT32_MAX ? UINT32_MAX : (uint32_t)below;
    memcpy(&buffer[0], &kept, sizeof kept);
    memcpy(&buffer[2], &forgotten, sizeof forgotten);
    size = 6;
    for (size_t i = open - kept; i < open; ++i) {
        const Tag* tag = vc_vector_at(tags, i);
        buffer[size++] = (char)tag->type;
        if (tag->type == CUSTOM) {
            const unsigned name_length = orvane_svelte_tag_bytes(tag) - 2;
            buffer[size++] = (char)name_length;
            if (name_length > 0) memcpy(&buffer[size], tag->custom_tag_name.buf, name_length);
            size += name_length;
        }
    }
    return size;
}

void tree_sitter_svelte_external_scanner_deserialize(void* payload, const char* buffer,
                                                     unsigned length) {
    OrvaneSvelteScanner* self = (OrvaneSvelteScanner*)payload;
    za_Allocator* A = self->scanner.A;
    vc_vector_clear(self->scanner.tags);
    self->forgotten = 0;
    if (length < 6) return;
    uint16_t kept = 0;
    memcpy(&kept, &buffer[0], sizeof kept);
    memcpy(&self->forgotten, &buffer[2], sizeof self->forgotten);
    unsigned size = 6;
    unsigned names = 0;
    for (uint16_t i = 0; i < kept && size < length; ++i) {
        Tag tag = {(TagType)buffer[size++], NaS(A)};
        if (tag.type == CUSTOM && size < length) {
            unsigned name_length = (uint8_t)buffer[size++];
            if (name_length > length - size) name_length = length - size;
            // A name takes one byte more here than there: its NUL, in place of its length.
            memcpy(&self->names[names], &buffer[size], name_length);
            self->names[names + name_length] = '\0';
            tag.custom_tag_name = (ekstring){&self->names[names], name_length, A};
            names += name_length + 1;
            size += name_length;
        }
        vc_vector_push_back(self->scanner.tags, &tag);
    }
}
