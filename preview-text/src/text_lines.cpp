#include "orvane/preview_text/text_lines.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

namespace orvane::preview_text {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The length of the break at `at`, 0 when none starts there.
std::size_t break_at(std::string_view text, std::size_t at) {
    const char c = text[at];
    if (c == '\n') return 1;
    if (c == '\r') return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    if (c == '\xE2' && text.substr(at, 3) == "\xE2\x80\xA9") return 3;  // U+2029
    if (c == '\xEF' && (text.substr(at, 3) == "\xEF\xB7\x90" ||         // U+FDD0
                        text.substr(at, 3) == "\xEF\xB7\x91"))          // U+FDD1
        return 3;
    return 0;
}

using Match = std::pair<std::size_t, std::size_t>;

// Beyond this many changed lines a diff costs more than it is worth: the lines between the
// common head and tail are then paired by position.
constexpr std::ptrdiff_t kMaxEdits = 1000;

// Myers' shortest edit script over a[0, n) and b[0, m); the matched pairs in order, or
// none when more than kMaxEdits lines differ.
std::optional<std::vector<Match>> diff(std::span<const std::string> a,
                                       std::span<const std::string> b) {
    const std::ptrdiff_t n = std::ptrdiff_t(a.size()), m = std::ptrdiff_t(b.size());
    const std::ptrdiff_t max = std::min(n + m, kMaxEdits);
    std::vector<std::ptrdiff_t> v(2 * max + 3, 0);
    const std::ptrdiff_t off = max + 1;
    // trace[d]: v over k in [-d, d] after step d.
    std::vector<std::vector<std::ptrdiff_t>> trace;
    for (std::ptrdiff_t d = 0; d <= max; ++d) {
        for (std::ptrdiff_t k = -d; k <= d; k += 2) {
            std::ptrdiff_t x = (k == -d || (k != d && v[off + k - 1] < v[off + k + 1]))
                                   ? v[off + k + 1]
                                   : v[off + k - 1] + 1;
            std::ptrdiff_t y = x - k;
            while (x < n && y < m && a[x] == b[y]) ++x, ++y;
            v[off + k] = x;
            if (x < n || y < m) continue;
            trace.emplace_back(v.begin() + off - d, v.begin() + off + d + 1);
            std::vector<Match> matches;
            std::ptrdiff_t cx = n, cy = m;
            for (std::ptrdiff_t step = d; step > 0; --step) {
                const std::vector<std::ptrdiff_t>& prev = trace[step - 1];
                const auto at = [&](std::ptrdiff_t kk) { return prev[kk + step - 1]; };
                const std::ptrdiff_t ck = cx - cy;
                const bool down = ck == -step || (ck != step && at(ck - 1) < at(ck + 1));
                const std::ptrdiff_t pk = down ? ck + 1 : ck - 1;
                const std::ptrdiff_t px = at(pk), py = px - pk;
                const std::ptrdiff_t sx = down ? px : px + 1;
                while (cx > sx) matches.emplace_back(--cx, --cy);
                cx = px, cy = py;
            }
            while (cx > 0) matches.emplace_back(--cx, --cy);
            std::reverse(matches.begin(), matches.end());
            return matches;
        }
        trace.emplace_back(v.begin() + off - d, v.begin() + off + d + 1);
    }
    return std::nullopt;
}

}  // namespace

TextLines split_lines(std::string_view text) {
    TextLines out;
    if (text.starts_with(kBom)) {
        out.bom = true;
        text.remove_prefix(kBom.size());
    }
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = break_at(text, i);
        if (len == 0) {
            ++i;
            continue;
        }
        out.lines.emplace_back(text.substr(start, i - start));
        out.breaks.emplace_back(text.substr(i, len));
        i += len;
        start = i;
    }
    out.lines.emplace_back(text.substr(start));
    out.breaks.emplace_back();
    return out;
}

std::string join_lines(const TextLines& text) {
    std::string out = text.bom ? std::string(kBom) : std::string();
    for (std::size_t i = 0; i < text.lines.size(); ++i) {
        out += text.lines[i];
        out += text.breaks[i];
    }
    return out;
}

std::string editor_text(const TextLines& text) {
    std::string out;
    for (std::size_t i = 0; i < text.lines.size(); ++i) {
        if (i) out += '\n';
        out += text.lines[i];
    }
    return out;
}

std::string restore_breaks(const TextLines& loaded, std::span<const std::string> edited) {
    const std::span<const std::string> old(loaded.lines);
    std::string first_break = "\n";
    for (const std::string& b : loaded.breaks)
        if (!b.empty()) {
            first_break = b;
            break;
        }

    // The common head and tail, then a diff of what lies between.
    std::size_t head = 0;
    while (head < old.size() && head < edited.size() && old[head] == edited[head]) ++head;
    std::size_t tail = 0;
    while (tail < old.size() - head && tail < edited.size() - head &&
           old[old.size() - 1 - tail] == edited[edited.size() - 1 - tail])
        ++tail;
    std::vector<Match> matches;
    for (std::size_t i = 0; i < head; ++i) matches.emplace_back(i, i);
    const auto mid_old = old.subspan(head, old.size() - head - tail);
    const auto mid_new = edited.subspan(head, edited.size() - head - tail);
    if (auto inner = diff(mid_old, mid_new))
        for (auto [i, j] : *inner) matches.emplace_back(head + i, head + j);
    for (std::size_t t = tail; t > 0; --t)
        matches.emplace_back(old.size() - t, edited.size() - t);

    std::vector<std::string_view> breaks(edited.size());
    // Walks the gaps between matches: old [a0, a1) became new [b0, b1).
    std::size_t a0 = 0, b0 = 0;
    const auto fill_gap = [&](std::size_t a1, std::size_t b1) {
        for (std::size_t j = b0; j < b1; ++j) {
            const std::size_t k = j - b0;
            if (a0 + k < a1)
                breaks[j] = loaded.breaks[a0 + k];  // changed in its place
            else if (a1 > a0)
                breaks[j] = loaded.breaks[a1 - 1];  // split from the gap's last line
            else if (a0 > 0)
                breaks[j] = loaded.breaks[a0 - 1];  // split from the line above
        }
    };
    for (auto [i, j] : matches) {
        fill_gap(i, j);
        breaks[j] = loaded.breaks[i];
        a0 = i + 1, b0 = j + 1;
    }
    fill_gap(old.size(), edited.size());

    std::string out = loaded.bom ? std::string(kBom) : std::string();
    for (std::size_t j = 0; j < edited.size(); ++j) {
        out += edited[j];
        if (j + 1 == edited.size()) break;  // the last line ends the file, as loaded
        out += breaks[j].empty() ? std::string_view(first_break) : breaks[j];
    }
    return out;
}

}  // namespace orvane::preview_text
