// The HTML package's external scanner, built as it ships but for its state. It kept the
// count of every open tag, up to 65,535, and each restore of the state (before nearly every
// token) rebuilt that many: a text of start tags that never close cost the square of its
// length. The state now keeps the innermost 256 open tags (the one a <script> or <style> is
// in among them) and how many it forgot below them; an end tag that finds no kept tag left
// closes one of the forgotten (the build edits the scanner's erroneous end tag to ask here),
// so the closing tags of a well-formed text past the kept ones still close their elements.
#include <stdint.h>

static uint16_t orvane_html_unmatched_end_tag(void* scanner);

#define tree_sitter_html_external_scanner_create orvane_html_scanner_create_as_shipped
#define tree_sitter_html_external_scanner_deserialize orvane_html_scanner_deserialize_as_shipped
// The build wraps serialize too (Grammars.cmake): its name is set aside and restored.
#pragma push_macro("tree_sitter_html_external_scanner_serialize")
#undef tree_sitter_html_external_scanner_serialize
#define tree_sitter_html_external_scanner_serialize orvane_html_scanner_serialize_as_shipped
#include "scanner.c"
#undef tree_sitter_html_external_scanner_serialize
#pragma pop_macro("tree_sitter_html_external_scanner_serialize")
#undef tree_sitter_html_external_scanner_create
#undef tree_sitter_html_external_scanner_deserialize

enum { kKeptTags = 256 };

typedef struct {
    Scanner scanner;     // first: the package's functions take the same pointer
    uint32_t forgotten;  // open tags below the kept ones
} OrvaneHtmlScanner;

static uint16_t orvane_html_unmatched_end_tag(void* payload) {
    OrvaneHtmlScanner* self = (OrvaneHtmlScanner*)payload;
    if (self->scanner.tags.size == 0 && self->forgotten > 0) {
        --self->forgotten;
        return END_TAG_NAME;
    }
    return ERRONEOUS_END_TAG_NAME;
}

void* tree_sitter_html_external_scanner_create(void) {
    return ts_calloc(1, sizeof(OrvaneHtmlScanner));
}

static unsigned orvane_html_tag_bytes(const Tag* tag) {
    if (tag->type != CUSTOM) return 1;
    const unsigned name_length = tag->custom_tag_name.size;
    return 2 + (name_length > UINT8_MAX ? UINT8_MAX : name_length);
}

// The kept count (2 bytes), the forgotten one (4), then the kept tags, outermost first, as
// the package wrote its tags.
unsigned tree_sitter_html_external_scanner_serialize(void* payload, char* buffer) {
    OrvaneHtmlScanner* self = (OrvaneHtmlScanner*)payload;
    const uint32_t open = self->scanner.tags.size;
    uint16_t kept = 0;
    unsigned size = 6;
    while (kept < open && kept < kKeptTags) {
        const unsigned bytes = orvane_html_tag_bytes(&self->scanner.tags.contents[open - 1 - kept]);
        if (size + bytes >= TREE_SITTER_SERIALIZATION_BUFFER_SIZE) break;
        size += bytes;
        ++kept;
    }
    const uint64_t below = (uint64_t)self->forgotten + (open - kept);
    const uint32_t forgotten = below > UINT32_MAX ? UINT32_MAX : (uint32_t)below;
    memcpy(&buffer[0], &kept, sizeof kept);
    memcpy(&buffer[2], &forgotten, sizeof forgotten);
    size = 6;
    for (uint32_t i = open - kept; i < open; ++i) {
        const Tag* tag = &self->scanner.tags.contents[i];
        buffer[size++] = (char)tag->type;
        if (tag->type == CUSTOM) {
            const unsigned name_length = orvane_html_tag_bytes(tag) - 2;
            buffer[size++] = (char)name_length;
            if (name_length > 0) memcpy(&buffer[size], tag->custom_tag_name.contents, name_length);
            size += name_length;
        }
    }
    return size;
}

void tree_sitter_html_external_scanner_deserialize(void* payload, const char* buffer,
                                                   unsigned length) {
    OrvaneHtmlScanner* self = (OrvaneHtmlScanner*)payload;
    orvane_html_scanner_deserialize_as_shipped(&self->scanner, buffer, 0);  // frees the tags
    self->forgotten = 0;
    if (length < 6) return;
    uint16_t kept = 0;
    memcpy(&kept, &buffer[0], sizeof kept);
    memcpy(&self->forgotten, &buffer[2], sizeof self->forgotten);
    array_reserve(&self->scanner.tags, kept);
    unsigned size = 6;
    for (uint16_t i = 0; i < kept && size < length; ++i) {
        Tag tag = tag_new();
        tag.type = (TagType)buffer[size++];
        if (tag.type == CUSTOM && size < length) {
            uint16_t name_length = (uint8_t)buffer[size++];
            if (name_length > length - size) name_length = (uint16_t)(length - size);
            if (name_length > 0) {
                array_reserve(&tag.custom_tag_name, name_length);
                tag.custom_tag_name.size = name_length;
                memcpy(tag.custom_tag_name.contents, &buffer[size], name_length);
            }
            size += name_length;
        }
        array_push(&self->scanner.tags, tag);
    }
}
