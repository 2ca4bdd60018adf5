#pragma once

// Opens one of this library's modules (see module/): installed beside the program
// (lib/orvane next to bin/), else the build tree's copy. Kept open for the process's life.

#include <string>

namespace orvane::preview_image::decode {

// The module's handle, or null with the reason in failure.
void* open_module(const char* file_name, const char* build_path, std::string& failure);

}  // namespace orvane::preview_image::decode
