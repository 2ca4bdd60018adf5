#include "orvane/core/transfer/row_label.hpp"

#include "orvane/vfs_types/utf8.hpp"

namespace orvane::core::transfer {

std::optional<std::string> row_label(std::optional<std::string> label, std::string_view path) {
    if (label) return label;
    // "/" is one byte and never part of a longer UTF-8 sequence, so trimming bytes keeps
    // every character whole.
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    std::string_view last;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view piece = path.substr(start, end - start);
        if (!piece.empty() && piece != ".") last = piece;
        start = end + 1;
    }
    if (last.empty() || last == "..") return std::nullopt;
    return vfs_types::utf8_lossy(last);
}

}  // namespace orvane::core::transfer
