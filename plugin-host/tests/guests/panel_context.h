// The panel context that the UI methods of a test guest receive, as the canonical ABI lays
// it out; the includer defines str_t and list_t first.
#pragma once

typedef struct {
    str_t plugin_id;
    uint8_t panel;
    str_t mount_scheme, mount_id, mount_uri, cwd, display_path;
    uint8_t writable;
    uint32_t selected_count, entry_count;
    list_t selected_vpaths;
    uint8_t has_focused;
    str_t focused;
} panel_context_t;
