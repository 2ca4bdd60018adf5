#include "orvane/app/panel/cells.hpp"

#include <QDateTime>

#include "orvane/i18n/messages.hpp"

namespace orvane::app::panel::columns {

namespace messages = i18n::messages;
using core::panel::ListingRow;
using core::panel::MetaValue;
using ui_model::ListColumnId;

// ---- Dates

ListDateFormatter::ListDateFormatter(QLocale locale, QTimeZone zone, Now now)
    : locale_(std::move(locale)),
      zone_(std::move(zone)),
      now_(std::move(now)),
      date_format_(locale_.dateFormat(QLocale::ShortFormat)),
      time_format_(locale_.timeFormat(QLocale::ShortFormat)) {}

std::string ListDateFormatter::format(std::int64_t seconds, std::uint32_t nanoseconds) const {
    if (seconds < 0) return kAbsent;
    const qint64 ms = qint64(seconds) * 1000 + qint64(nanoseconds / 1000000u);
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(ms, zone_);
    const QDate today = now_().toTimeZone(zone_).date();
    const QDate day = moment.date();
    const std::string time = locale_.toString(moment.time(), time_format_).toStdString();
    if (day == today) return messages::list_date_today_at(time);
    if (day == today.addDays(-1)) return messages::list_date_yesterday_at(time);
    return messages::list_date_date_at(locale_.toString(day, date_format_).toStdString(), time);
}

const ListDateFormatter& system_date_formatter() {
    static const ListDateFormatter formatter(QLocale::system(), QTimeZone::systemTimeZone(),
                                             [] { return QDateTime::currentDateTime(); });
    return formatter;
}

std::string date_cell_text(std::int64_t seconds, std::uint32_t nanoseconds,
                           const ListDateFormatter& formatter) {
    if (nanoseconds == kNanosAbsent) return kAbsent;
    if (nanoseconds == kNanosLoading) return kLoading;
    return format_list_date(seconds, nanoseconds, formatter);
}

std::string format_list_date(std::int64_t seconds, std::uint32_t nanoseconds,
                             const ListDateFormatter& formatter) {
    return formatter.format(seconds, nanoseconds);
}

// ---- Cells

std::string mode_text(std::uint32_t mode) {
    static constexpr char kLetters[] = "rwxrwxrwx";
    std::string out(9, '-');
    for (int i = 0; i < 9; ++i)
        if (mode & (0400u >> i)) out[std::size_t(i)] = kLetters[i];
    return out;
}

namespace {

std::string date_of(const MetaValue<vfs_types::Timestamp>& value,
                    const ListDateFormatter& formatter) {
    switch (value.state) {
        case MetaValue<vfs_types::Timestamp>::State::Absent:
            return date_cell_text(0, kNanosAbsent, formatter);
        case MetaValue<vfs_types::Timestamp>::State::NotLoaded:
            return date_cell_text(0, kNanosLoading, formatter);
        case MetaValue<vfs_types::Timestamp>::State::Value:
            break;
    }
    return date_cell_text(value.value->seconds, value.value->nanoseconds, formatter);
}

template <class T, class F>
std::string detail_of(const MetaValue<T>& value, F text) {
    switch (value.state) {
        case MetaValue<T>::State::Absent:
            return kAbsent;
        case MetaValue<T>::State::NotLoaded:
            return kLoading;
        case MetaValue<T>::State::Value:
            break;
    }
    return text(*value.value);
}

}  // namespace

std::string column_cell_text(ListColumnId column, const ListingRow* row, bool is_directory,
                             bool is_parent_row, const ListDateFormatter& formatter) {
    using State = MetaValue<std::uint64_t>::State;
    switch (column) {
        case ListColumnId::Name:
            return row ? row->name : std::string();
        case ListColumnId::Size:
            if (is_parent_row) return {};
            if (is_directory) {
                if (!row || row->size_queued || row->size_scanning) return {};
                if (row->dir_size) return util::format_bytes(*row->dir_size);
                return row->size.state == State::NotLoaded ? kLoading : "";
            }
            if (!row) return kLoading;
            if (row->size.state == State::Absent) return {};
            if (row->size.state == State::NotLoaded) return kLoading;
            return util::format_bytes(*row->size.value);
        case ListColumnId::Modified:
            return row ? date_of(row->modified, formatter) : kLoading;
        case ListColumnId::Created:
            return row ? date_of(row->created, formatter) : kLoading;
        case ListColumnId::Permissions:
            return row ? detail_of(row->permissions, mode_text) : kLoading;
        case ListColumnId::Mime:
            return row ? detail_of(row->mime, [](const std::string& m) { return m; }) : kLoading;
        case ListColumnId::Symlink:
            if (!row) return kLoading;
            switch (row->symlink.state) {
                case MetaValue<bool>::State::Absent:
                    return {};
                case MetaValue<bool>::State::NotLoaded:
                    return kLoading;
                case MetaValue<bool>::State::Value:
                    return *row->symlink.value ? kSymlink : "";
            }
    }
    return {};
}

QString fit_size_text(const QString& text, int width, const QFontMetrics& metrics) {
    if (metrics.horizontalAdvance(text) <= width) return text;
    // The unit goes first: the number stays whole, and its size in digits still reads.
    if (const qsizetype space = text.lastIndexOf(QLatin1Char(' ')); space > 0) {
        const QString number = text.left(space);
        if (metrics.horizontalAdvance(number) <= width) return number;
    }
    const QString mark = QString::fromUtf8(kLoading);
    return metrics.horizontalAdvance(mark) <= width ? mark : QString();
}

// ---- Listing statistics

ListingStatsTexts listing_stats_texts(const core::panel::ListingSummary& summary,
                                      bool totals_pending) {
    ListingStatsTexts out;
    out.counts = std::to_string(summary.file_count) + " files / " +
                 std::to_string(summary.dir_count) + " dirs";
    if (!totals_pending)
        out.bytes = summary.total_bytes ? util::format_bytes(*summary.total_bytes) : kLoading;
    out.timing = std::to_string(summary.load_elapsed_ms) + "ms+" +
                 (summary.stat_elapsed_ms ? std::to_string(*summary.stat_elapsed_ms) : kLoading) +
                 "ms";
    return out;
}

}  // namespace orvane::app::panel::columns
