#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

// The committed test guests, by name ("engine_basic" is guests/bin/engine_basic.wasm).
inline std::string guest_path(const std::string& name) {
    return std::string(ORVANE_GUESTS_DIR) + "/bin/" + name + ".wasm";
}

inline std::vector<uint8_t> guest_bytes(const std::string& name) {
    std::ifstream in(guest_path(name), std::ios::binary);
    if (!in) throw std::runtime_error("missing test guest " + guest_path(name));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
