/*
 * Reduces overlapping byte ranges to flat lists of spans and combines such lists. Within one
 * layer, paint() settles overlaps with a sorted sweep and a stack; clip() then can cut a list to
 * ranges and overlay() can put one list in place of another. Between layers, flatten() settles
 * them by layer position. Ranges are half-open, and the functions that take spans walk them
 * forward, so their input has to be sorted by start.
 */
#include "highlight/paint.hpp"

#include <algorithm>
#include <iterator>
#include <tuple>

namespace orvane::preview_text::highlight::detail {

void paint(std::vector<Item>& items, std::uint32_t start, std::uint32_t end,
           std::vector<Span>& out) {
    // The ends are swapped between the two sides, so of two items with the same start the longer
    // sorts first and lies lower on the stack.
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return std::tie(a.start, b.end, a.pattern, a.order) <
               std::tie(b.start, a.end, b.pattern, b.order);
    });
    std::vector<const Item*> stack;
    std::uint32_t pos = start;
    auto emit = [&](std::uint32_t s, std::uint32_t e, CaptureId c) {
        if (e <= s) return;
        // Since out is not cleared, a segment can also extend the last span left by an earlier
        // call.
        if (!out.empty() && out.back().end == s && out.back().capture == c) {
            out.back().end = e;
        } else {
            out.push_back({s, e, c});
        }
    };
    // Paints from pos up to target with whatever is on top of the stack. With A [0,10) and B
    // [2,5), reaching B paints A over [0,2); the final call paints B over [2,5), pops it and
    // paints A over [5,10).
    auto advance = [&](std::uint32_t target) {
        while (pos < target) {
            // An item that ended beneath a longer one stays until it comes to the top. After this
            // loop the top ends past pos, so the segment below is not empty and the outer loop
            // moves on.
            while (!stack.empty() && stack.back()->end <= pos)
                stack.pop_back();
            if (stack.empty()) {
                pos = target;
                break;
            }
            const std::uint32_t seg_end = std::min(target, stack.back()->end);
            emit(pos, seg_end, stack.back()->capture);
            pos = seg_end;
        }
    };
    for (const Item& item : items) {
        if (item.end <= start || item.start >= end) continue;
        // The text before this item belongs to those already stacked, so it is painted before the
        // push. The stack points into items, which must not be resized meanwhile.
        advance(std::max(item.start, start));
        stack.push_back(&item);
    }
    advance(end);
}

std::vector<Span> clip(const std::vector<Span>& spans, const std::vector<TSRange>& ranges) {
    if (ranges.empty()) return spans;
    std::vector<Span> out;
    std::size_t r = 0;
    for (const Span& s : spans) {
        // Later spans start no earlier, so a range that ended before this one is done with for
        // good. The inner loop starts again from r because one range can cover several spans.
        while (r < ranges.size() && ranges[r].end_byte <= s.start)
            ++r;
        for (std::size_t k = r; k < ranges.size() && ranges[k].start_byte < s.end; ++k) {
            const std::uint32_t a = std::max(s.start, ranges[k].start_byte);
            const std::uint32_t b = std::min(s.end, ranges[k].end_byte);
            if (a < b) out.push_back({a, b, s.capture});
        }
    }
    return out;
}

std::vector<Span> overlay(const std::vector<Span>& base, const std::vector<Span>& top) {
    if (top.empty()) return base;
    std::vector<Span> rest;
    std::size_t first = 0;
    for (const Span& b : base) {
        while (first < top.size() && top[first].end <= b.start)
            ++first;
        // Keeps the parts of b that no top span covers: b [0,10) under a top span [3,5) leaves
        // [0,3) and [5,10).
        std::uint32_t pos = b.start;
        for (std::size_t k = first; k < top.size() && top[k].start < b.end; ++k) {
            if (top[k].start > pos) rest.push_back({pos, top[k].start, b.capture});
            pos = std::max(pos, top[k].end);
        }
        if (pos < b.end) rest.push_back({pos, b.end, b.capture});
    }
    std::vector<Span> merged;
    merged.reserve(rest.size() + top.size());
    // The leftovers and the top spans do not overlap, so ordering by start alone is enough.
    std::merge(rest.begin(), rest.end(), top.begin(), top.end(), std::back_inserter(merged),
               [](const Span& x, const Span& y) { return x.start < y.start; });
    std::vector<Span> out;
    out.reserve(merged.size());
    for (const Span& s : merged) {
        if (!out.empty() && out.back().end == s.start && out.back().capture == s.capture) {
            out.back().end = s.end;
        } else {
            out.push_back(s);
        }
    }
    return out;
}

std::vector<Span> flatten(std::vector<std::vector<Span>>& layers) {
    // A single layer has nothing to settle and is moved out, which empties the caller's list.
    if (layers.size() == 1) return std::move(layers.front());
    struct Entry {
        Span span;
        std::uint32_t rank;
    };
    std::vector<Entry> all;
    for (std::uint32_t i = 0; i < layers.size(); ++i) {
        for (const Span& s : layers[i])
            all.push_back({s, i});
    }
    std::sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.span.start, a.rank) < std::tie(b.span.start, b.rank);
    });
    // Between two neighbouring cuts no span starts or ends, so one capture wins the whole piece.
    // Layer 0 with [0,10) and layer 1 with [4,6) give cuts 0, 4, 6, 10: the pieces go to layer 0,
    // layer 1 and layer 0 again.
    std::vector<std::uint32_t> cuts;
    cuts.reserve(all.size() * 2);
    for (const Entry& e : all) {
        cuts.push_back(e.span.start);
        cuts.push_back(e.span.end);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    auto lower = [](const Entry* a, const Entry* b) { return a->rank < b->rank; };
    // A heap on rank; an ended entry leaves once it comes to the top.
    std::vector<const Entry*> active;
    std::vector<Span> out;
    std::size_t next = 0;
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
        const std::uint32_t pos = cuts[c];
        while (next < all.size() && all[next].span.start <= pos) {
            active.push_back(&all[next++]);
            std::push_heap(active.begin(), active.end(), lower);
        }
        // Clearing the top is enough, because an ended entry further down is not read until it
        // rises.
        while (!active.empty() && active.front()->span.end <= pos) {
            std::pop_heap(active.begin(), active.end(), lower);
            active.pop_back();
        }
        // A gap that no layer covers gives no span.
        if (active.empty()) continue;
        const CaptureId capture = active.front()->span.capture;
        const std::uint32_t end = cuts[c + 1];
        if (!out.empty() && out.back().end == pos && out.back().capture == capture) {
            out.back().end = end;
        } else {
            out.push_back({pos, end, capture});
        }
    }
    return out;
}

}  // namespace orvane::preview_text::highlight::detail
