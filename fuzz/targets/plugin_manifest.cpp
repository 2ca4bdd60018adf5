// The plug-in manifest: reading is deterministic, and the grants hash of what was read
// does not depend on anything but the grants.

#include <algorithm>

#include "fuzz_check.hpp"
#include "orvane/vfs/grants_hash.hpp"
#include "orvane/vfs/manifest.hpp"

using orvane::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = orvane::fuzz::as_text(data, size);
    auto manifest = orvane::vfs::parse_plugin_manifest_json(text);
    auto again = orvane::vfs::parse_plugin_manifest_json(text);
    check(manifest.has_value() == again.has_value(), "the same bytes read the same way");
    if (!manifest) {
        check(manifest.error() == again.error(), "the same bytes fail the same way");
        return 0;
    }
    check(*manifest == *again, "the same bytes give the same manifest");
    (void)manifest->primary_scheme();
    const std::string hash = orvane::vfs::grants_manifest_hash(manifest->required_grants);
    auto reversed = manifest->required_grants;
    std::reverse(reversed.begin(), reversed.end());
    check(orvane::vfs::grants_manifest_hash(reversed) == hash,
          "the grants hash does not depend on their order");
    return 0;
}
