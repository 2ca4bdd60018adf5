// layout.json: a layout that reads is usable, and written out it reads back the same.

#include <cmath>

#include "fuzz_check.hpp"
#include "orvane/core/settings/layout_store.hpp"

using orvane::fuzz::check;
namespace core = orvane::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto layout = core::parse_layout(orvane::fuzz::as_text(data, size));
    // Refused input is an accepted outcome; the checks below bind only a layout that parsed.
    if (!layout) return 0;
    // Infinity would pass the lower bound alone, so finiteness is tested as well; NaN fails both.
    check(std::isfinite(layout->size.width) && layout->size.width >= 400, "a usable width");
    check(std::isfinite(layout->size.height) && layout->size.height >= 300, "a usable height");
    // Two bounds suffice here, since NaN and either infinity fail at least one of them.
    check(layout->panel_splitter >= 0.2f && layout->panel_splitter <= 0.8f, "a usable splitter");
    check(std::isfinite(layout->terminal_height) && layout->terminal_height > 0,
          "a usable terminal height");
    const std::string written = core::layout_text(*layout);
    auto again = core::parse_layout(written);
    check(again.has_value(), "the written layout reads back");
    // Compares values, not text, so the input's own formatting need not survive.
    check(*again == *layout, "the written layout reads back equal");
    return 0;
}
