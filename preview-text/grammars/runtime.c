// The tree-sitter runtime, built as lib.c builds it (the build's copy of lib.c, beside its
// edited query.c: Grammars.cmake) but for one fault more: a cursor's move to
// the first child that ends after a byte (or a point) went into the first hidden child that
// does and has visible children, and gave up when those all end before it, without going on
// to the children after. The error nodes of a parse that recovers at every token hold their
// children as a balanced tree of hidden nodes, so a range whose start fell after the last
// visible child of one of them found no child at all and was left plain. The fixed move
// comes back out of such a hidden child and goes on after it.
#define ts_tree_cursor_goto_first_child_for_byte orvane_ts_goto_first_child_for_byte_as_shipped
#define ts_tree_cursor_goto_first_child_for_point orvane_ts_goto_first_child_for_point_as_shipped
#include "lib.c"
#undef ts_tree_cursor_goto_first_child_for_byte
#undef ts_tree_cursor_goto_first_child_for_point

static int64_t orvane_goto_first_child_ending_after(TSTreeCursor* _self, uint32_t goal_byte,
                                                     TSPoint goal_point) {
    TreeCursor* self = (TreeCursor*)_self;
    const uint32_t initial_size = self->stack.size;
    // The visible children of the cursor's node passed so far, counted through hidden ones.
    uint32_t visible_child_index = 0;
    CursorChildIterator iterator = ts_tree_cursor_iterate_children(self);
    for (;;) {
        bool visible = false;
        bool descended = false;
        TreeCursorEntry entry;
        while (ts_tree_cursor_child_iterator_next(&iterator, &entry, &visible)) {
            const Length entry_end = length_add(entry.position, ts_subtree_size(*entry.subtree));
            const bool at_goal =
                entry_end.bytes > goal_byte && point_gt(entry_end.extent, goal_point);
            const uint32_t visible_child_count = ts_subtree_visible_child_count(*entry.subtree);
            if (at_goal) {
                if (visible) {
                    array_push(&self->stack, entry);
                    return visible_child_index;
                }
                if (visible_child_count > 0) {
                    array_push(&self->stack, entry);
                    iterator = ts_tree_cursor_iterate_children(self);
                    descended = true;
                    break;
                }
            } else if (visible) {
                visible_child_index++;
            } else {
                visible_child_index += visible_child_count;
            }
        }
        if (descended) continue;
        if (self->stack.size == initial_size) return -1;
        // Every visible node of the hidden child entered ends at or before the goal (each
        // was counted above): on with its next sibling.
        const TreeCursorEntry hidden = array_pop(&self->stack);
        iterator = ts_tree_cursor_iterate_children(self);
        iterator.child_index = hidden.child_index;
        iterator.structural_child_index = hidden.structural_child_index;
        iterator.position = hidden.position;
        iterator.descendant_index = hidden.descendant_index;
        ts_tree_cursor_child_iterator_next(&iterator, &entry, &visible);
    }
}

int64_t ts_tree_cursor_goto_first_child_for_byte(TSTreeCursor* self, uint32_t goal_byte) {
    return orvane_goto_first_child_ending_after(self, goal_byte, POINT_ZERO);
}

int64_t ts_tree_cursor_goto_first_child_for_point(TSTreeCursor* self, TSPoint goal_point) {
    return orvane_goto_first_child_ending_after(self, 0, goal_point);
}
