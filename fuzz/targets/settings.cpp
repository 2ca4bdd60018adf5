// settings.json: a document that reads is written in the canonical text, which reads back
// as the same record and is written again byte for byte.

#include "fuzz_check.hpp"
#include "orvane/core/settings/settings_file.hpp"

using orvane::fuzz::check;
namespace core = orvane::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto document = core::parse_settings_text(orvane::fuzz::as_text(data, size));
    if (!document) return 0;
    const core::SettingsData& read = *document;
    const std::string written = core::settings_text(read);
    auto again = core::parse_settings_text(written);
    check(again.has_value(), "the canonical text reads back");
    check(again->version == 4, "the canonical text is version 4");
    check(static_cast<const core::SettingsData&>(*again) == read,
          "the canonical text reads back as the same record");
    check(core::settings_text(*again) == written, "the canonical text is a fixed point");
    return 0;
}
