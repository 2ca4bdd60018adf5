#include "orvane/core/transfer/skipped_report.hpp"

#include <algorithm>
#include <string_view>

#include "orvane/i18n/messages.hpp"
#include "orvane/i18n/plural.hpp"

namespace orvane::core::transfer {

namespace {

// The last part of a display path ("mem:/d/pipe" gives "pipe"); the whole text when it
// ends in "/" or has none.
std::string_view file_name(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos || slash + 1 == path.size()) return path;
    return path.substr(slash + 1);
}

}  // namespace

SkippedReport skipped_specials_report(std::span<const std::string> paths) {
    SkippedReport report;
    if (paths.empty()) return report;
    const std::size_t named = std::min(paths.size(), kSkippedNamed);
    std::string names;
    for (std::size_t i = 0; i < named; ++i) {
        if (i) names += ", ";
        names += file_name(paths[i]);
    }
    if (named < paths.size())
        names = i18n::messages::transfer_skipped_more(names, paths.size() - named);
    report.line = i18n::plural_named("transfer.skipped_special", paths.size(), names);

    const std::size_t listed = std::min(paths.size(), kSkippedListed);
    for (std::size_t i = 0; i < listed; ++i) {
        if (i) report.list += '\n';
        if (i + 1 == listed && listed < paths.size())
            report.list += i18n::messages::transfer_skipped_more(paths[i], paths.size() - listed);
        else
            report.list += paths[i];
    }
    return report;
}

}  // namespace orvane::core::transfer
