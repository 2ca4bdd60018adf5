#pragma once

#include <string>
#include <string_view>

namespace orvane::preview_text {

// The editor language of a file, from its name alone (the content is never read):
// whole-name matches first ("makefile" -> "make"), then the extension of the last
// component ("main.rs" -> "rust"); an extension without an entry is returned
// lower-cased. "text" stands for plain text. Never fails.
std::string language_for_file_name(std::string_view name);

}  // namespace orvane::preview_text
