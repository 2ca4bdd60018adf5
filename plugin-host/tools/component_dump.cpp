// Prints the decoded component layer of a plug-in file:
//   orvane-component-dump FILE.wasm
#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "orvane/plugin_host/component/binary.hpp"

// Reads the file whole, decodes it and prints the text form of the result without calling
// validate(), ending with status 2 for a wrong argument count, 1 when the file cannot be opened or
// does not decode, and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        fmt::print(stderr, "usage: orvane-component-dump FILE.wasm\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        fmt::print(stderr, "cannot read {}\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
    auto component = orvane::plugin_host::component::decode_component(bytes);
    if (!component) {
        fmt::print(stderr, "{}\n", component.error().message());
        return 1;
    }
    fmt::print("{}", orvane::plugin_host::component::dump(**component));
    return 0;
}
