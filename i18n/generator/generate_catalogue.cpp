// Build-time tool: reads the catalogue data file, checks every row and writes
// the lookup rows and the `messages` accessors into the build tree.
//
//   generate_catalogue <catalogue.json> <output dir>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "catalogue_source.hpp"

namespace fs = std::filesystem;

namespace {

bool read_file(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Rewrites a file only when its content changes, so that the files that
// include an unchanged header are not rebuilt.
bool write_if_changed(const fs::path& path, const std::string& content) {
    std::string existing;
    if (read_file(path, existing) && existing == content) return true;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    const fs::path temp = path.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << content;
        out.close();
        if (!out) return false;
    }
    fs::rename(temp, path, ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <catalogue.json> <output dir>\n", argv[0]);
        return 2;
    }
    const fs::path data = argv[1];
    const fs::path out_dir = argv[2];
    std::string text;
    if (!read_file(data, text)) {
        std::fprintf(stderr, "%s: cannot be read\n", data.c_str());
        return 1;
    }
    const auto rows = orvane::i18n::generator::parse_catalogue(text);
    if (!rows) {
        std::fprintf(stderr, "%s: %s\n", data.c_str(), rows.error().c_str());
        return 1;
    }
    const auto sources = orvane::i18n::generator::render_sources(*rows);
    const bool written =
        write_if_changed(out_dir / "include/orvane/i18n/messages.hpp", sources.messages_header) &&
        write_if_changed(out_dir / "src/messages.cpp", sources.messages_source) &&
        write_if_changed(out_dir / "src/catalogue_rows.cpp", sources.rows_source);
    if (!written) {
        std::fprintf(stderr, "%s: cannot write the generated sources\n", out_dir.c_str());
        return 1;
    }
    return 0;
}
