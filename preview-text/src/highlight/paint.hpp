#pragma once
// Painting captures into flat spans, and laying the spans of layers over
// each other. Pure functions on sorted spans.

#include <tree_sitter/api.h>

#include <cstdint>
#include <vector>

#include "orvane/preview_text/highlight/document.hpp"

namespace orvane::preview_text::highlight::detail {

// One capture of one match, before painting.
struct Item {
    std::uint32_t start;
    std::uint32_t end;
    std::uint32_t pattern;
    std::uint32_t order;  // position among the match's captures: a later one wins
    CaptureId capture;
};

// Paints the items into flat segments of [start, end), appended to out: a
// later item (in start, longest-first, pattern, order) lies over the ones it
// starts inside, so an inner node beats its parent and the greater pattern key
// beats another on the same node. Adjacent segments of one capture merge.
void paint(std::vector<Item>& items, std::uint32_t start, std::uint32_t end,
           std::vector<Span>& out);

// The parts of the spans inside the ranges (sorted, disjoint); all of them
// when there are no ranges.
std::vector<Span> clip(const std::vector<Span>& spans, const std::vector<TSRange>& ranges);

// The top spans replace the base ones where they lie; the base shows elsewhere.
std::vector<Span> overlay(const std::vector<Span>& base, const std::vector<Span>& top);

// The spans of several layers as one list: where they overlap, the layer
// listed later wins, byte by byte (so a range asked for gets the same answer
// as the whole text cut to it).
std::vector<Span> flatten(std::vector<std::vector<Span>>& layers);

}  // namespace orvane::preview_text::highlight::detail
