#pragma once

// What a bench's child, the fresh process of ours that it measures (bench/CMakeLists.txt,
// orvane_bench_fresh_process), says of itself beside the figures: how it was linked and the
// shared objects it maps, so that a shared runtime or a library coming back with the work
// shows.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace orvane::bench {

// The file names of the shared objects this process maps, comma-separated, or "no shared
// object".
inline std::string mapped_shared_objects() {
    std::vector<std::string> names;
    if (FILE* maps = std::fopen("/proc/self/maps", "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, maps)) {
            const char* path = std::strchr(line, '/');
            if (!path || !std::strstr(path, ".so")) continue;
            std::string name(path, std::strcspn(path, "\n"));
            name.erase(0, name.rfind('/') + 1);
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(std::move(name));
        }
        std::fclose(maps);
    }
    std::string text;
    for (const std::string& n : names)
        text += (text.empty() ? "" : ", ") + n;
    return text.empty() ? "no shared object" : text;
}

// The child's --how: one line, "linked HOW, maps WHAT"; true when that was what it was
// asked.
inline bool answered_how_linked(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--how") != 0) return false;
    std::printf("linked %s, maps %s\n", ORVANE_BENCH_LINKED, mapped_shared_objects().c_str());
    return true;
}

}  // namespace orvane::bench
