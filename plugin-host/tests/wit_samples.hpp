#pragma once

// Interface values that the host's conversions and the guests' echoes both carry: one
// definition, so that a field or leaf kind added to the interface is added to both tests.

#include <cmath>
#include <cstdint>
#include <limits>

#include "orvane/plugin_host/wit/ui.hpp"
#include "orvane/plugin_host/wit/vfs.hpp"

namespace orvane::plugin_host::wit {

// Every field set, at the ends of the ranges, with non-ASCII and empty text.
inline FileStat full_stat() {
    return {std::numeric_limits<uint64_t>::max(),
            Datetime{std::numeric_limits<int64_t>::min(), 999'999'999},
            Datetime{std::numeric_limits<int64_t>::max(), 0},
            std::nullopt,
            Datetime{0, 1},
            0777u,
            "ziel/\xc3\xa4",
            "",
            Principal{0, "root"},
            Principal{std::numeric_limits<uint32_t>::max(), ""}};
}

// A column holding one node of every leaf kind, with extreme numbers, a NaN and an emoji.
inline UiNode column_of_every_leaf() {
    return UiNode{UiNode::Column{
        {"c",
         {{LeafNode::Spacer{{"s", 3}}},
          {LeafNode::NumberInput{{"n", "N", std::nullopt, std::numeric_limits<int64_t>::max(),
                                  std::numeric_limits<int64_t>::min(), true}}},
          {LeafNode::Progress{{"p", std::nanf(""), true, std::nullopt}}},
          {LeafNode::Checkbox{{"c", "C", true, false}}},
          {LeafNode::Input{{"i", std::nullopt, "v", "ph", false}}},
          {LeafNode::Label{{"l", "\xf0\x9f\x98\x80"}}}},
         std::nullopt}}};
}

}  // namespace orvane::plugin_host::wit
