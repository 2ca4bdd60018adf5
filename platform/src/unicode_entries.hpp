#pragma once

// The C entries of the ICU module (module/unicode_icu.cpp), which the platform code opens
// at the first text that is not ASCII: mapping and relocating libicuuc and its data takes
// about a third of a millisecond of every start, and ASCII text never needs them.
//
// Every entry may be called from any thread.

#include <cstddef>
#include <string>

#include "orvane/platform/run_time_module.hpp"

namespace orvane::platform::unicode {

struct Entries {
    // ICU's full lower-case mapping of the UTF-8 bytes in the root locale, ill-formed
    // sequences copied through, appended to *out; false when ICU fails. The module is built
    // with the program, so a string may cross.
    bool (*to_lower)(const char* text, std::size_t size, std::string* out);
    // u_tolower: the simple lower-case mapping of c.
    char32_t (*simple_lower)(char32_t c);
    // Whether c has the White_Space property.
    bool (*is_white_space)(char32_t c);
};

// The name of the module's one exported symbol, a function returning its entries.
inline constexpr const char* kEntriesSymbol = "orvane_unicode_icu_entries";

using Module = EntriesModule<Entries>;

// Opens the module file_name from the run-time folders and takes its entries.
Module open_module(const char* file_name);

// The program's module, opened at the first call and kept for the process's life.
const Module& module();

}  // namespace orvane::platform::unicode
