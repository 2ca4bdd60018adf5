#pragma once

// The texts of the file list's detail cells, the date texts of the Modified and Created
// columns, the listing statistics of the bottom strip and the byte formatter they share
// with the transfer texts, and how a name or a detail too wide for its cell is shortened
// without being cut. No widgets; the date formatter is the only state, made once.
//
// Date texts follow the system locale's short date and time formats in the system time
// zone; tests build their own formatter with a fixed locale, zone and "now".

#include <QFontMetrics>
#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/panel/entry.hpp"
#include "orvane/core/panel/listing_row.hpp"
#include "orvane/ui_model/list_column.hpp"
#include "orvane/vfs_types/types.hpp"

namespace orvane::app::util {

// "{} B" below 1024, else one decimal in " KB", " MB" or " GB" (powers of 1024). The unit
// is picked on the exact count, before rounding: 1048575 is "1024.0 KB".
std::string format_bytes(std::uint64_t n);

}  // namespace orvane::app::util

namespace orvane::app::panel::columns {

// Cell marks: a detail known to be absent, one still loading, a symbolic link.
inline constexpr const char* kAbsent = "\u2014";
inline constexpr const char* kLoading = "\u2026";
inline constexpr const char* kSymlink = "\u2192";
// Where a name too wide for its cell was shortened.
inline constexpr const char* kEllipsis = "\u2026";

// Nanosecond values of a moment that is not a moment.
inline constexpr std::uint32_t kNanosAbsent = 4294967295u;
inline constexpr std::uint32_t kNanosLoading = 4294967294u;

// Formats moments as "Today at 14:05", "Yesterday at 14:05" or "{short date} at {time}",
// the words from the message catalogue. Thread-safe once built.
class ListDateFormatter {
  public:
    using Now = std::function<QDateTime()>;

    ListDateFormatter(QLocale locale, QTimeZone zone, Now now);

    // "—" for a moment before 1970.
    std::string format(std::int64_t seconds, std::uint32_t nanoseconds) const;
    // The same moment from the whole text down to its shortest form, for a cell too narrow
    // for the whole: the time without its seconds, then today's time alone, or another
    // day's short date alone and then with a two-digit year. Each form appears once.
    std::vector<std::string> forms(std::int64_t seconds, std::uint32_t nanoseconds) const;

  private:
    QLocale locale_;
    QTimeZone zone_;
    Now now_;
    QString date_format_;
    QString time_format_;
    QString short_year_date_format_;  // "dd/MM/yy" for "dd/MM/yyyy"
    QString minutes_time_format_;     // "HH:mm" for "HH:mm:ss"
};

// The system locale and time zone, made on first use and kept for the process.
const ListDateFormatter& system_date_formatter();

// "—" for the absent marker, "…" for the loading one, else the formatted moment.
std::string date_cell_text(std::int64_t seconds, std::uint32_t nanoseconds,
                           const ListDateFormatter& formatter = system_date_formatter());
std::string format_list_date(std::int64_t seconds, std::uint32_t nanoseconds,
                             const ListDateFormatter& formatter = system_date_formatter());

// The mode's low nine bits as "rwxr-xr--".
std::string mode_text(std::uint32_t mode);

// The text of one non-Name cell; `row` is the row's details, null outside the row window.
std::string column_cell_text(ui_model::ListColumnId column, const core::panel::ListingRow* row,
                             bool is_directory, bool is_parent_row,
                             const ListDateFormatter& formatter = system_date_formatter());

// A Size cell's text as it fits in width: whole ("148.5 KB"), else its number alone
// ("148.5"), else "…"; never a number cut into another one. Empty when not even "…" fits.
QString fit_size_text(const QString& text, int width, const QFontMetrics& metrics);

// A date cell's text as it fits in width: the first of the moment's forms that fits (see
// `ListDateFormatter::forms`), else "…", else empty; never a time cut in the middle.
QString fit_date_text(std::int64_t seconds, std::uint32_t nanoseconds, int width,
                      const QFontMetrics& metrics,
                      const ListDateFormatter& formatter = system_date_formatter());

// What a non-Name cell shows in width: sizes and dates fitted as above, other texts whole
// (the cell clips them).
QString fitted_cell_text(ui_model::ListColumnId column, const core::panel::ListingRow* row,
                         bool is_directory, bool is_parent_row, int width,
                         const QFontMetrics& metrics,
                         const ListDateFormatter& formatter = system_date_formatter());

// How a name shows in width: whole, or the bytes [0, head) then "…" then [tail, end). A
// file keeps its extension after the "…" (".pdf") while a character of the stem fits with
// it and the extension takes at most half the width; otherwise, and for folders, the end
// goes. Cuts fall between characters.
struct ElidedName {
    std::size_t head = 0;
    std::size_t tail = 0;
    bool elided = false;
};
ElidedName elide_name(std::string_view name, bool is_directory, int width,
                      const QFontMetrics& metrics);
// A text that loses its end, as a folder's name does: whole, or [0, head) then "…" (tail
// is the text's end).
ElidedName elide_end(std::string_view text, int width, const QFontMetrics& metrics);
QString elided_text(std::string_view name, const ElidedName& elided);

// The three items of the listing statistics, as texts: "3 files / 1 dirs", the total size
// (none while the totals are pending: a spinner stands in) and "12ms+4ms" / "12ms+…ms".
struct ListingStatsTexts {
    std::string counts;
    std::optional<std::string> bytes;
    std::string timing;
};
ListingStatsTexts listing_stats_texts(const core::panel::ListingSummary& summary,
                                      bool totals_pending);

}  // namespace orvane::app::panel::columns
