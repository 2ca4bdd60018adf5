#pragma once

// The program's run-time modules (the plug-in engine, the SVG and EXR decoders): installed
// beside the program (lib/orvane next to bin/), else the build tree's copy. A module once
// opened stays open for the process's life: handles, files and threads it makes may
// outlive any one user.

#include <string>

namespace orvane::platform {

// The module's handle, or null with the reason in failure.
void* open_run_time_module(const char* file_name, const char* build_path, std::string& failure);

}  // namespace orvane::platform
