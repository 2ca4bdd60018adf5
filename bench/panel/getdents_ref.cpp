// The reference of a panel's first open in a fresh process: a program that does nothing
// but the getdents64 loop (and, with --sort, a one-thread sort of the names by their
// bytes), linked against nothing of ours.
//   bench_panel_getdents DIR [--sort]

#include <cstring>

#include "../support/dir_refs.hpp"

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    orvane::bench::NameBuffer names;
    orvane::bench::getdents_names_into(argv[1], names);
    if (argc > 2 && std::strcmp(argv[2], "--sort") == 0) {
        std::vector<std::string_view> sorted;
        orvane::bench::sort_names_by_bytes(names, sorted);
        return sorted.empty() && !names.ends.empty();
    }
    return names.ends.empty() ? 1 : 0;
}
