#pragma once

// A fresh private folder below the system's temporary folder, for tests of real files.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvane::core::testing {

// A new folder named "<prefix>-XXXXXX"; when none can be made it throws, which fails the
// test (or its set-up) that asked.
inline std::filesystem::path make_temp_dir(std::string_view prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder like " + pattern);
    return pattern;
}

}  // namespace orvane::core::testing
