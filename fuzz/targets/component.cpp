// The WebAssembly component reader and the manifest section reader: any bytes end in a
// component or an error, decoding is deterministic, and what decodes can be validated,
// checked for host features, described and dumped.

#include <span>

#include "fuzz_check.hpp"
#include "orvane/plugin_host/component/binary.hpp"
#include "orvane/plugin_host/manifest_bundle.hpp"

using orvane::fuzz::check;
namespace component = orvane::plugin_host::component;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)orvane::plugin_host::read_manifest_bundle_from_wasm_bytes(bytes);

    auto decoded = component::decode_component(bytes);
    if (!decoded) return 0;
    const std::string dumped = component::dump(**decoded);
    auto again = component::decode_component(bytes);
    check(again.has_value() && component::dump(**again) == dumped, "decoding is deterministic");
    if (!component::validate(**decoded)) return 0;
    (void)component::check_host_features(**decoded);
    (void)component::describe_instances(**decoded);
    return 0;
}
