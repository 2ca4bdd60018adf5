// keymap.json: a key map that reads is normalised, and written out it reads back the same.

#include "fuzz_check.hpp"
#include "orvane/core/settings/keymap_store.hpp"

using orvane::fuzz::check;
namespace core = orvane::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto keymap = core::parse_keymap(orvane::fuzz::as_text(data, size));
    if (!keymap) return 0;
    check(core::normalize_keymap(*keymap) == *keymap, "what reads is normalised");
    const std::string written = core::keymap_text(*keymap);
    auto again = core::parse_keymap(written);
    check(again.has_value(), "the written key map reads back");
    check(*again == *keymap, "the written key map reads back equal");
    check(core::keymap_text(*again) == written, "writing is a fixed point");
    return 0;
}
