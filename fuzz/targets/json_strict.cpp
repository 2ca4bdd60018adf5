// The strict JSON reader: any value it reads, written out again, reads back equal.

#include "orvane/vfs/json_strict.hpp"

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"

using orvane::fuzz::check;
namespace json = orvane::vfs::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = json::read_document<nlohmann::ordered_json>(orvane::fuzz::as_text(data, size));
    if (!value) return 0;
    const std::string written = value->dump();
    auto again = json::read_document<nlohmann::ordered_json>(written);
    check(again.has_value(), "a written value reads back");
    check(*again == *value, "a written value reads back equal");
    check(again->dump() == written, "writing is a fixed point");
    return 0;
}
