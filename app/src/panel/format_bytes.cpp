// Alone in its file: the transfer texts link against this one function.

#include <cstdio>
#include <string>

#include "orvane/app/panel/cells.hpp"

namespace orvane::app::util {

std::string format_bytes(std::uint64_t n) {
    constexpr std::uint64_t kKb = 1024, kMb = kKb * 1024, kGb = kMb * 1024;
    if (n < kKb) return std::to_string(n) + " B";
    const char* unit = " GB";
    double divisor = double(kGb);
    if (n < kMb) {
        unit = " KB";
        divisor = double(kKb);
    } else if (n < kGb) {
        unit = " MB";
        divisor = double(kMb);
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f%s", double(n) / divisor, unit);
    return buffer;
}

}  // namespace orvane::app::util
