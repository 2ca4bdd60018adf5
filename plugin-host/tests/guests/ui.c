// build: component world=plugin manifest=top:manifests/ui.json
// The memory file system with a UI facet on its scheme "uifs". Its chrome shows a tag,
// buttons, a dropdown with a submenu, a progress and a status line that echoes the panel's
// directory, the activation count and the last action with its args. The actions refresh,
// up, connect and open-dialog answer host commands; the last shows a dialog "settings",
// whose events are answered with patches, replacements, a host command and a close (its
// button "trap" traps).
// The variants include this file with another manifest and one of:
//   ASK_DIR           request-activate asks for the directory /tmp
//   REFUSE_ACTIVATE   activate answers the plug-in error io "activate refused <n>"
//   TRAPS             every instance method but applies-to traps
//   SPINS             every instance method but applies-to spins for ever
#define MEMFS_OWN_UI
#include "memfs.c"

#define UI_IMPORT(name) IMPORT("[export]orvane:ui/ui-plugin", name)
// Turns the guest's own number for an instance into the handle that activate returns to the host.
UI_IMPORT("[resource-new]instance") uint32_t instance_new(uint32_t rep);

// ---- writing values as the canonical ABI lays them out

enum { kNode = 88, kDialog = 120, kMenuItem = 48, kPatch = 24 };

// Stores only the address and the length, so the bytes must stay alive and unchanged until the
// host has read the answer.
static void w_str(uint8_t* at, const char* s, uint32_t n) {
    *(uint32_t*)at = (uint32_t)(uintptr_t)s;
    *(uint32_t*)(at + 4) = n;
}
static void w_cstr(uint8_t* at, const char* s) {
    w_str(at, s, length(s));
}
// option<string>: 12 bytes.
static void w_opt_str(uint8_t* at, const char* s) {
    // Writes nothing for null: the option reads as none only because the target memory is already
    // zero.
    if (!s) return;
    at[0] = 1;
    w_cstr(at + 4, s);
}
// option<ui-icon>, 16 bytes: "" is an icon without image, null no icon.
static void w_icon(uint8_t* at, const char* svg) {
    if (!svg) return;
    at[0] = 1;
    // The icon's own option sits inside the outer one. For "" only the outer tag at 0 is set and
    // the inner tag at 4 stays 0.
    if (*svg) w_opt_str(at + 4, svg);
}
// option<action-ref>: 12 bytes.
static void w_action(uint8_t* at, const char* id) {
    w_opt_str(at, id);
}

static char* concat(const char* a, uint32_t an, const char* b, uint32_t bn) {
    // The extra byte is for the terminator, which is not written here. append finds the end of its
    // first string with length(), so it depends on alloc handing out zeroed memory.
    char* out = alloc(1, an + bn + 1);
    memcpy(out, a, an);
    memcpy(out + an, b, bn);
    return out;
}
static char* append(char* a, const char* b, uint32_t bn) {
    return concat(a, length(a), b, bn);
}
static char* append_c(char* a, const char* b) {
    return append(a, b, length(b));
}
// Fills the digits from the back of the buffer: 42 puts '2' at 11 and '4' at 10, then appends 2
// bytes from index 10. The do-while makes 0 come out as "0", and 12 bytes hold the 10 digits of
// the largest uint32_t.
static char* append_u(char* a, uint32_t v) {
    char digits[12];
    uint32_t n = 0;
    do {
        digits[11 - n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    return append(a, digits + 12 - n, n);
}
static char* text(const char* s) {
    return concat(s, length(s), "", 0);
}

// ---- nodes; a leaf's case number is its ui-node case less 5

static uint8_t* nodes_new(uint32_t n) {
    // Aligned to 8 for the int64_t values of number_input. The writers below skip absent options,
    // so they count on zeroed nodes.
    return alloc(8, n * kNode);
}
static void tag(uint8_t* at, const char* id, const char* label, const char* svg,
                const char* on_click) {
    at[0] = 0;
    w_cstr(at + 8, id);
    w_cstr(at + 16, label);
    w_icon(at + 24, svg);
    w_action(at + 40, on_click);
}
static void button(uint8_t* at, const char* id, const char* label, const char* on_click) {
    at[0] = 1;
    w_cstr(at + 8, id);
    w_cstr(at + 16, label);
    // A button's action is a plain string, without the option tag that a tag node has at 40.
    w_cstr(at + 40, on_click);
}
static void menu_item(uint8_t* at, const char* id, const char* label, const char* action,
                      int checked) {
    w_cstr(at, id);
    w_cstr(at + 8, label);
    // A null action leaves the option at none, as for the submenu's parent "order".
    w_action(at + 32, action);
    at[44] = (uint8_t)checked;
}
static void dropdown(uint8_t* at, const char* id, const char* label, uint8_t* items, uint32_t n) {
    at[0] = 2;
    w_cstr(at + 8, id);
    w_cstr(at + 16, label);
    *(list_t*)(at + 40) = (list_t){items, n};
}
static void group(uint8_t* at, uint8_t kind, const char* id, uint8_t* leaves, uint32_t n,
                  int gap) {
    at[0] = kind;  // 3 row, 4 column
    w_cstr(at + 8, id);
    *(list_t*)(at + 16) = (list_t){leaves, n};
    // A negative gap means none, while 0 is written as a real gap.
    if (gap >= 0) {
        at[24] = 1;
        *(uint32_t*)(at + 28) = (uint32_t)gap;
    }
}
static void spacer(uint8_t* at, uint8_t base, const char* id, uint32_t size) {
    // The base picks the numbering: a spacer is case 0 inside a group and case 5 directly in a
    // list of nodes. The payload offsets are the same for both.
    at[0] = base + 0;
    w_cstr(at + 8, id);
    *(uint32_t*)(at + 16) = size;
}
static void label(uint8_t* at, uint8_t base, const char* id, const char* s) {
    at[0] = base + 1;
    w_cstr(at + 8, id);
    w_cstr(at + 16, s);
}
static void input(uint8_t* at, uint8_t base, const char* id, const char* caption,
                  const char* value, const char* placeholder) {
    at[0] = base + 2;
    w_cstr(at + 8, id);
    w_opt_str(at + 16, caption);
    w_cstr(at + 28, value);
    w_opt_str(at + 36, placeholder);
}
static void number_input(uint8_t* at, uint8_t base, const char* id, const char* caption,
                         int64_t value, int64_t min, int64_t max) {
    at[0] = base + 3;
    w_cstr(at + 8, id);
    w_opt_str(at + 16, caption);
    // Value, min and max are options with a 64-bit payload, so each tag is followed by 7 bytes of
    // padding: tag at 32, number at 40, and so on.
    at[32] = 1;
    *(int64_t*)(at + 40) = value;
    at[48] = 1;
    *(int64_t*)(at + 56) = min;
    at[64] = 1;
    *(int64_t*)(at + 72) = max;
}
static void checkbox(uint8_t* at, uint8_t base, const char* id, const char* caption, int checked) {
    at[0] = base + 4;
    w_cstr(at + 8, id);
    w_cstr(at + 16, caption);
    at[24] = (uint8_t)checked;
}
static void progress(uint8_t* at, uint8_t base, const char* id, float value, const char* caption) {
    at[0] = base + 5;
    w_cstr(at + 8, id);
    *(float*)(at + 16) = value;
    w_opt_str(at + 24, caption);
}
enum { kLeaf = 0, kUiNode = 5 };

// A permission: kind (case, text at 4), read at 12, write at 13, reason at 16.
typedef struct {
    // Case 0 goes with a path in the payload, as in request_activate.
    uint8_t kind;
    str_t payload;
    uint8_t read, write;
    str_t reason;
} permission_t;

// ---- the instance's state

static uint32_t activations, ticks;
// Written by handle_action and read by the next render_panel_chrome. It must point to a terminated
// string that outlives the call that set it.
static const char* last_action = "none";

#include "panel_context.h"

// The flattened parameters of the instance methods in one block. A method may read only the fields
// it has parameters for: applies-to and render-panel-chrome stop at ctx, decorate-listing at
// third.
typedef struct {
    uint32_t self;
    panel_context_t ctx;
    list_t third;  // names of decorate-listing; the action's id of handle-action
    list_t fourth;  // the action's args
} instance_args_t;

#if defined(TRAPS)
#define MAY_TRAP() __builtin_trap()
#elif defined(SPINS)
// Being volatile makes each increment a side effect, so the compiler has to keep the endless loop.
static volatile uint32_t spins;
#define MAY_TRAP() \
    for (;;) ++spins
#else
#define MAY_TRAP()
#endif

// ---- the dialogs: "settings" (dismissible) and "confirm" (not dismissible)

static void settings_dialog(uint8_t* at, const char* title) {
    // The dialog has its id at 0, title at 8, body node at 16, footer list at 104 (16 + kNode) and
    // the dismissible flag at 112, within the 120 bytes of kDialog.
    w_cstr(at, "settings");
    w_cstr(at + 8, title);
    // The ids "ticks", "echo" and "agree" are the targets of the patches in handle_dialog_event,
    // so they have to change together.
    uint8_t* form = nodes_new(6);
    input(form, kLeaf, "name", "Name", "", "your name");
    number_input(form + kNode, kLeaf, "count", "Count", 3, 0, 10);
    checkbox(form + 2 * kNode, kLeaf, "agree", "Agree", 0);
    checkbox(form + 3 * kNode, kLeaf, "force", "Force", 1);
    progress(form + 4 * kNode, kLeaf, "ticks", 0, "Ticks");
    label(form + 5 * kNode, kLeaf, "echo", "");
    group(at + 16, 4, "form", form, 6, -1);
    // Each button uses its id as its action too; handle_dialog_event compares against these
    // strings.
    uint8_t* footer = nodes_new(6);
    button(footer, "cancel", "Cancel", "cancel");
    button(footer + kNode, "apply", "Apply", "apply");
    button(footer + 2 * kNode, "same", "Again", "same");
    button(footer + 3 * kNode, "next", "Next", "next");
    button(footer + 4 * kNode, "trap", "Break", "trap");
    button(footer + 5 * kNode, "ok", "OK", "ok");
    *(list_t*)(at + 104) = (list_t){footer, 6};
    at[112] = 1;
}

static void confirm_dialog(uint8_t* at) {
    w_cstr(at, "confirm");
    w_cstr(at + 8, "Confirm");
    // The body is a full node and not a group's child, hence kUiNode. The flag at 112 is left 0,
    // which makes this dialog not dismissible.
    label(at + 16, kUiNode, "question", "Sure?");
    uint8_t* footer = nodes_new(3);
    button(footer, "no", "No", "no");
    button(footer + kNode, "reload", "Reload", "reload");
    button(footer + 2 * kNode, "yes", "Yes", "yes");
    *(list_t*)(at + 104) = (list_t){footer, 3};
}

// ---- ui-plugin

UI("request-activate") uint8_t* request_activate(void) {
    // The zeroed area already reads as success with an empty list, so without ASK_DIR nothing more
    // is written.
    uint8_t* r = answer(16);
#ifdef ASK_DIR
    // One permission on /tmp with read set and write clear.
    permission_t* perm = alloc(4, sizeof(permission_t));
    *perm = (permission_t){0, STR("/tmp"), 1, 0, STR("scratch space")};
    *(list_t*)(r + 4) = (list_t){perm, 1};
#endif
    return r;
}

UI("activate") uint8_t* activate(void) {
    // Counts refused calls as well, so the first refusal says "activate refused 1". The count also
    // serves as the new instance's rep, which gives successive activations different numbers.
    ++activations;
    uint8_t* r = answer(16);
#ifdef REFUSE_ACTIVATE
    r[0] = 1;
    r[4] = 7;  // io
    w_cstr(r + 8, append_u(text("activate refused "), activations));
#else
    *(uint32_t*)(r + 4) = instance_new(activations);
#endif
    return r;
}

UI("[method]instance.applies-to") uint32_t applies_to(instance_args_t* a) {
    return !str_eq(a->ctx.cwd, "/empty");
}

// Builds the top and bottom node lists afresh on every call. Since the status line reads
// activations and last_action, the effect of an action shows at the next render.
UI("[method]instance.render-panel-chrome") uint8_t* render_panel_chrome(instance_args_t* a) {
    MAY_TRAP();
    uint8_t* top = nodes_new(4);
    tag(top, "branch", "main", "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'/>",
        "switch-branch");
    button(top + kNode, "refresh", "Refresh", "refresh");
    button(top + 2 * kNode, "open", "Settings", "open-dialog");
    // The items form one flat list: only the "order:" prefix of the ids ties the two sort entries
    // to their parent "order".
    uint8_t* items = alloc(4, 4 * kMenuItem);
    menu_item(items, "order", "Order", 0, 1);
    menu_item(items + kMenuItem, "order:name", "By name", "sort-name", 1);
    menu_item(items + 2 * kMenuItem, "order:size", "By size", "sort-size", 0);
    menu_item(items + 3 * kMenuItem, "view", "Compact view", "toggle-view", 0);
    dropdown(top + 3 * kNode, "sort", "Sort", items, 4);

    uint8_t* bottom = nodes_new(3);
    // The directory comes with a length, so it is appended by length and not as a terminated
    // string. In /docs after one activation and no action, the line is "cwd /docs, activations 1,
    // last none".
    char* status = append(text("cwd "), a->ctx.cwd.ptr, a->ctx.cwd.len);
    status = append_u(append_c(status, ", activations "), activations);
    status = append_c(append_c(status, ", last "), last_action);
    label(bottom, kUiNode, "status", status);
    progress(bottom + kNode, kUiNode, "usage", 42.4f, "Used");
    // Children of the row are leaves and take kLeaf, while the label and progress placed directly
    // in bottom take kUiNode.
    uint8_t* leaves = nodes_new(2);
    spacer(leaves, kLeaf, "gap", 4);
    label(leaves + kNode, kLeaf, "entries", append_u(text("entries "), a->ctx.entry_count));
    group(bottom + 2 * kNode, 3, "counts", leaves, 2, 6);

    uint8_t* r = answer(16);
    *(list_t*)r = (list_t){top, 4};
    *(list_t*)(r + 8) = (list_t){bottom, 3};
    return r;
}

typedef struct {
    str_t name;
    uint8_t tone;
} decoration_t;

// Hidden names get no tone; the others the tones in turn, in the order given.
UI("[method]instance.decorate-listing") uint8_t* decorate_listing(instance_args_t* a) {
    MAY_TRAP();
    const str_t* names = a->third.ptr;
    // Sized for the case that no name is hidden; the extra byte keeps the request above zero for
    // an empty listing.
    decoration_t* out = alloc(4, a->third.len * sizeof(decoration_t) + 1);
    uint32_t count = 0;
    for (uint32_t i = 0; i < a->third.len; ++i) {
        // The length is tested first so that an empty name is not dereferenced; such a name is
        // kept.
        if (names[i].len && names[i].ptr[0] == '.') continue;
        // The tone follows the count of kept names, not the index: "a", ".b", "c" give a tone 0
        // and c tone 1, and the sixth kept name starts again at 0. The entry points at the
        // argument's bytes instead of copying them.
        out[count] = (decoration_t){names[i], (uint8_t)(count % 5)};
        ++count;
    }
    uint8_t* r = answer(8);
    *(list_t*)r = (list_t){out, count};
    return r;
}

UI("[method]instance.handle-action") uint8_t* handle_action(instance_args_t* a) {
    MAY_TRAP();
    // A string and a list are both a pointer and a length, so the third parameter can be read as
    // either.
    const str_t id = *(const str_t*)&a->third;
    // Copied because last_action keeps the text after this call. The action "connect" with args
    // "a" and "b" is recorded as "connect a b".
    char* seen = concat(id.ptr, id.len, "", 0);
    const str_t* args = a->fourth.ptr;
    for (uint32_t i = 0; i < a->fourth.len; ++i)
        seen = append(append_c(seen, " "), args[i].ptr, args[i].len);
    // Set before the id is matched, so ids without a command also show up in the status line.
    last_action = seen;
    // Sized for the largest answer: a dialog of 120 bytes written at 16. An id that matches
    // nothing leaves the area zero, which is an answer without a command.
    uint8_t* r = answer(136);
    if (str_eq(id, "refresh")) {
        r[0] = 1, r[8] = 5;  // reload-panel
    } else if (str_eq(id, "up")) {
        r[0] = 1, r[8] = 3;  // go-up
    } else if (str_eq(id, "open-dialog")) {
        r[0] = 1, r[8] = 6;  // show-dialog
        settings_dialog(r + 16, "Settings");
    } else if (str_eq(id, "connect")) {
        r[0] = 1, r[8] = 4;  // connect-mount-uri, opposite panel, new tab
        w_cstr(r + 16, "uifs://other");
        w_cstr(r + 24, "/docs");
        r[32] = 1, r[33] = 1;
        r[34] = 1, r[35] = 1;
    } else if (str_eq(id, "trap")) {
        __builtin_trap();
    }
    return r;
}

// The arguments of handle-dialog-event: the dialog id at 88, the event at 96.
typedef struct {
    // Skips self (4 bytes) and the panel context (84 bytes), which the dialog events do not use.
    uint8_t head[88];
    str_t dialog_id;
    uint8_t event[32];
} dialog_args_t;

static uint8_t* keep(void) {
    // Case 0, left by the zeroed area, keeps the dialog as it is.
    return answer(136);
}
static uint8_t* close_(void) {
    uint8_t* r = answer(136);
    r[0] = 3;
    return r;
}
// A patch of up to two nodes: a label text, and a progress or a disabled flag.
static uint8_t* patch(uint32_t n) {
    // Prepares the patch answer but returns its list of entries. The caller fills all n entries
    // and then returns ret_area, with no other call of answer in between, as that would clear the
    // header.
    uint8_t* r = answer(136);
    r[0] = 2;
    uint8_t* list = alloc(8, n * kPatch);
    *(list_t*)(r + 8) = (list_t){list, n};
    return list;
}
static void patch_label(uint8_t* at, const char* id, const char* s) {
    // An entry has the node id at 0, the kind of change at 8 and the new value at 16.
    w_cstr(at, id);
    at[8] = 4;
    w_cstr(at + 16, s);
}

// Sorts by event case: 0 is a field change, 2 a dismissal, and the rest is handled as an action
// with its id at 8 and args at 16. Events for an unknown dialog id change nothing.
UI("[method]instance.handle-dialog-event") uint8_t* handle_dialog_event(dialog_args_t* a) {
    MAY_TRAP();
    const int settings = str_eq(a->dialog_id, "settings");
    if (!settings && !str_eq(a->dialog_id, "confirm")) return keep();
    const uint8_t* event = a->event;
    if (event[0] == 0) {  // field-changed
        const str_t field = *(const str_t*)(event + 8);
        const uint8_t* value = event + 16;
        // The tick arrives as a field change, though the form has no such field, so it must be
        // caught before the echo below. The third tick sets the progress to 30 and the echo to
        // "tick 3". The count lives outside the dialog and carries on when it is reopened.
        if (str_eq(field, "cyclic-tick")) {
            if (!settings) return keep();
            ++ticks;
            uint8_t* list = patch(2);
            w_cstr(list, "ticks");
            list[8] = 3;
            *(float*)(list + 16) = (float)(ticks * 10);
            patch_label(list + kPatch, "echo", append_u(text("tick "), ticks));
            return ret_area;
        }
        // The echo is "field=value", formatted by the value's case: text gives "name=Ann", a
        // number "count=7", a flag "agree=true".
        char* echo = append_c(concat(field.ptr, field.len, "", 0), "=");
        if (value[0] == 0)
            echo = append(echo, ((const str_t*)(value + 8))->ptr, ((const str_t*)(value + 8))->len);
        else if (value[0] == 1)
            echo = append_u(echo, (uint32_t) * (const int64_t*)(value + 8));
        else
            echo = append_c(echo, value[8] ? "true" : "false");
        patch_label(patch(1), "echo", echo);
        return ret_area;
    }
    if (event[0] == 2) return settings ? close_() : keep();  // dismissed
    const str_t id = *(const str_t*)(event + 8);
    const list_t args = *(const list_t*)(event + 16);
    if (str_eq(id, "apply")) {
        // Joins the args with commas, so "x" and "y" echo as "x,y" and no args as an empty text.
        // The same answer also disables the "agree" checkbox.
        char* echo = text("");
        const str_t* arg = args.ptr;
        for (uint32_t i = 0; i < args.len; ++i) {
            if (i) echo = append_c(echo, ",");
            echo = append(echo, arg[i].ptr, arg[i].len);
        }
        uint8_t* list = patch(2);
        patch_label(list, "echo", echo);
        w_cstr(list + kPatch, "agree");
        list[kPatch + 8] = 5;  // disabled
        list[kPatch + 16] = 1;
        return ret_area;
    }
    if (str_eq(id, "same")) {
        uint8_t* r = answer(136);
        // Case 1 replaces the dialog, written at 8. The id stays "settings", so later events still
        // match, and the form starts from its initial values again.
        r[0] = 1;
        settings_dialog(r + 8, "Settings again");
        return r;
    }
    if (str_eq(id, "next")) {
        uint8_t* r = answer(136);
        r[0] = 1;
        // From here on the host's events carry the id "confirm", for which a dismissal is answered
        // with keep.
        confirm_dialog(r + 8);
        return r;
    }
    if (str_eq(id, "reload")) {
        uint8_t* r = answer(136);
        // The command number is the one "refresh" uses in handle_action; only the outer case
        // differs, 4 here and 1 there.
        r[0] = 4, r[8] = 5;  // host-command reload-panel
        return r;
    }
    // Traps in every variant, unlike MAY_TRAP.
    if (str_eq(id, "trap")) __builtin_trap();
    // The ids of both dialogs are accepted whichever one sent the event; anything else leaves the
    // dialog open.
    if (str_eq(id, "ok") || str_eq(id, "cancel") || str_eq(id, "yes") || str_eq(id, "no"))
        return close_();
    return keep();
}

// Nothing to release: the rep is a plain number and the state is in statics shared by all
// instances.
UI("[dtor]instance") void instance_dtor(uint32_t rep) {}
