#pragma once

#include <cstdint>
#include <string_view>

namespace orvane::preview_text::highlight {

// A capture name of the highlight queries ("keyword", "function.method"),
// interned once for every language so spans stay small and styles resolve once
// per name. Safe to use from any thread.
using CaptureId = std::uint16_t;

CaptureId intern_capture(std::string_view name);
// The name of an interned capture; the view stays valid for the process.
std::string_view capture_name(CaptureId id);

}  // namespace orvane::preview_text::highlight
