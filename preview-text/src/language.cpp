/*
 * Derives a language name from a file name. The name is lowered first, then looked up whole, then
 * by its extension; an extension without an entry is itself the answer, and "text" stands for no
 * usable extension.
 */
#include "orvane/preview_text/language.hpp"

#include <array>

#include "orvane/vfs_types/utf8.hpp"

namespace orvane::preview_text {

namespace {

struct Entry {
    std::string_view key;
    std::string_view language;
};

// Keys in both tables must be lower case, since the name is lowered before the lookup.
constexpr std::array kWholeNames{
    Entry{"cmakelists.txt", "cmake"},
    Entry{"makefile", "make"},
    Entry{"dockerfile", "dockerfile"},
};

// An extension that already spells its language needs no row: "lua" falls through and comes back
// as "lua".
constexpr std::array kExtensions{
    Entry{"md", "markdown"},    Entry{"mdx", "markdown"},  Entry{"sh", "bash"},
    Entry{"cc", "cpp"},         Entry{"c++", "cpp"},       Entry{"cxx", "cpp"},
    Entry{"hpp", "cpp"},        Entry{"cs", "csharp"},     Entry{"ex", "elixir"},
    Entry{"exs", "elixir"},     Entry{"js", "javascript"}, Entry{"jsx", "javascript"},
    Entry{"kt", "kotlin"},      Entry{"kts", "kotlin"},    Entry{"ktm", "kotlin"},
    Entry{"py", "python"},      Entry{"pyi", "python"},    Entry{"rb", "ruby"},
    Entry{"rs", "rust"},        Entry{"ts", "typescript"}, Entry{"tsx", "tsx"},
    Entry{"yml", "yaml"},       Entry{"json", "json"},     Entry{"jsonc", "json"},
    Entry{"scss", "css"},       Entry{"php3", "php"},      Entry{"php4", "php"},
    Entry{"php5", "php"},       Entry{"phtml", "php"},     Entry{"proto", "proto"},
    Entry{"protobuf", "proto"},
};

// Bytes outside A to Z stay as they are, so multi-byte UTF-8 sequences survive.
void lower_ascii(std::string& s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

template <std::size_t N>
const Entry* find(const std::array<Entry, N>& table, std::string_view key) {
    for (const Entry& e : table) {
        if (e.key.size() == key.size() && e.key == key) return &e;
    }
    return nullptr;
}

}  // namespace

std::string language_for_file_name(std::string_view name) {
    std::string lowered(name);
    lower_ascii(lowered);
    if (const Entry* e = find(kWholeNames, lowered)) return std::string(e->language);

    std::string_view last = lowered;
    // Keeps a dot in a directory from counting: "a.d/readme" has no extension.
    if (const auto slash = last.rfind('/'); slash != std::string_view::npos) {
        last.remove_prefix(slash + 1);
    }
    const auto dot = last.rfind('.');
    // A dot file such as ".bashrc" has no extension.
    if (dot == std::string_view::npos || dot == 0) return "text";
    // Only the last part counts: "a.tar.gz" gives "gz", and "notes." gives an empty one.
    const std::string_view ext = last.substr(dot + 1);
    if (ext.empty() || !vfs_types::is_valid_utf8(ext)) return "text";

    if (const Entry* e = find(kExtensions, ext)) return std::string(e->language);
    // Copied, because ext points into the local lowered string.
    return std::string(ext);
}

}  // namespace orvane::preview_text
