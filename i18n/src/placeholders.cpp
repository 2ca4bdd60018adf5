/*
 * Fills a template in one left-to-right pass, copying literal text and values straight to the
 * output.
 */
#include <algorithm>

#include "orvane/i18n/translate.hpp"

namespace orvane::i18n {

std::string fill_placeholders(std::string_view text, std::span<const std::string_view> names,
                              std::span<const std::string_view> values) {
    // Names beyond the last value take no part: `plural_for` passes two names and one value when
    // it has no name, and "%{name}" then stays as written.
    const std::size_t compared = std::min(names.size(), values.size());
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto open = text.find("%{", i);
        if (open == std::string_view::npos) break;
        const auto close = text.find('}', open + 2);
        // An unclosed "%{" ends the scan, and the final append copies it with the rest of the
        // text.
        if (close == std::string_view::npos) break;
        out.append(text, i, open - i);
        const std::string_view name = text.substr(open + 2, close - open - 2);
        const auto given = names.first(compared);
        const auto match = std::find(given.begin(), given.end(), name);
        if (match != given.end()) {
            out.append(values[match - given.begin()]);
        } else {
            out.append(text, open, close + 1 - open);
        }
        i = close + 1;
    }
    out.append(text, i);
    return out;
}

}  // namespace orvane::i18n
