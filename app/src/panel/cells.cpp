/*
 * Turns listing rows into the texts of a file panel's columns and fits them to a pixel width. A
 * cell first gets its full text from its row's metadata and load state; sizes and dates then fall
 * back to shorter forms, and finally to a mark or nothing, when the column is narrow. Names are
 * cut instead: the elide functions return byte offsets, which elided_text turns into a string.
 * Dates depend on a formatter that holds a locale, a zone and a clock, so the same timestamp can
 * read differently from one day to the next.
 */
#include "orvane/app/panel/cells.hpp"

#include <QDateTime>
#include <algorithm>

#include "orvane/core/text.hpp"
#include "orvane/i18n/messages.hpp"

namespace orvane::app::panel::columns {

namespace messages = i18n::messages;
using core::panel::ListingRow;
using core::panel::MetaValue;
using ui_model::ListColumnId;

// ---- Dates

namespace {

// Rewrites a Qt date or time format one run of a pattern letter at a time ("yyyy", "ss");
// quoted text and separators are copied. `run` appends what the run becomes.
template <class Run>
QString rewrite_format(const QString& format, Run run) {
    QString out;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format[i];
        if (c == QLatin1Char('\'')) {
            // A quote that never closes takes the rest of the format with it. A doubled quote
            // passes as an empty quoted run and is copied unchanged.
            const qsizetype close = format.indexOf(QLatin1Char('\''), i + 1);
            const qsizetype end = close < 0 ? format.size() : close + 1;
            out += format.mid(i, end - i);
            i = end;
        } else if (c.isLetter()) {
            qsizetype end = i;
            while (end < format.size() && format[end] == c)
                ++end;
            // Only equal letters form a run, so "AP" arrives as two runs of one letter each.
            run(c, int(end - i), out);
            i = end;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// "HH:mm:ss" -> "HH:mm", "h:mm:ss AP" -> "h:mm AP": the seconds, their fraction and the
// separator before them go.
QString minutes_format(const QString& format) {
    bool dropped_seconds = false;
    return rewrite_format(format, [&](QChar letter, int count, QString& out) {
        // A fraction goes only when it follows dropped seconds; any kept letter clears the flag.
        const bool drop =
            letter == QLatin1Char('s') || (letter == QLatin1Char('z') && dropped_seconds);
        if (!drop) {
            dropped_seconds = false;
            out += QString(count, letter);
            return;
        }
        dropped_seconds = true;
        // The separator was already copied, so it is taken back off the end. In "h:mm:ss AP" the
        // output is "h:mm:" when "ss" arrives and becomes "h:mm"; the space and "AP" are then
        // added as usual. The loop stops at a quote so that literal text stays.
        while (!out.isEmpty() && !out.back().isLetter() && out.back() != QLatin1Char('\''))
            out.chop(1);
    });
}

// "dd/MM/yyyy" -> "dd/MM/yy".
QString short_year_format(const QString& format) {
    // Only a run of exactly four is shortened; "yy" and the day and month runs keep their length.
    return rewrite_format(format, [](QChar letter, int count, QString& out) {
        out += QString(letter == QLatin1Char('y') && count == 4 ? 2 : count, letter);
    });
}

}  // namespace

// Members are initialised in the order the class declares them, whatever the order here. The
// patterns read locale_, and the two short ones read date_format_ and time_format_, so those must
// be declared earlier.
ListDateFormatter::ListDateFormatter(QLocale locale, QTimeZone zone, Now now)
    : locale_(std::move(locale)),
      zone_(std::move(zone)),
      now_(std::move(now)),
      date_format_(locale_.dateFormat(QLocale::ShortFormat)),
      time_format_(locale_.timeFormat(QLocale::ShortFormat)),
      short_year_date_format_(short_year_format(date_format_)),
      minutes_time_format_(minutes_format(time_format_)) {}

// A negative time, that is one before 1970, reads as absent. The clock is asked on every call, so
// a text changes from today to yesterday once midnight passes. Both moments are converted to zone_
// before their dates are compared; otherwise the day could be off by one near midnight.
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

// The same moment as in format, from the fullest text to the shortest; first_fitting relies on
// this order. A date older than yesterday gives up to four forms: date with full time, date with
// minutes, date alone, date with a two-digit year.
std::vector<std::string> ListDateFormatter::forms(std::int64_t seconds,
                                                  std::uint32_t nanoseconds) const {
    if (seconds < 0) return {kAbsent};
    const qint64 ms = qint64(seconds) * 1000 + qint64(nanoseconds / 1000000u);
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(ms, zone_);
    const QDate today = now_().toTimeZone(zone_).date();
    const QDate day = moment.date();
    const std::string time = locale_.toString(moment.time(), time_format_).toStdString();
    const std::string minutes = locale_.toString(moment.time(), minutes_time_format_).toStdString();
    std::vector<std::string> out;
    const auto add = [&out](std::string text) {
        // Forms can coincide: a locale whose short time has no seconds gives the same text for
        // time and minutes, and measuring it twice would be wasted work.
        if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
    };
    if (day == today) {
        add(messages::list_date_today_at(time));
        add(messages::list_date_today_at(minutes));
        add(minutes);  // a time alone is today's
        return out;
    }
    // Another day keeps its date: a time alone would read as today's.
    const std::string date = locale_.toString(day, date_format_).toStdString();
    if (day == today.addDays(-1)) {
        add(messages::list_date_yesterday_at(time));
        add(messages::list_date_yesterday_at(minutes));
    } else {
        add(messages::list_date_date_at(date, time));
        add(messages::list_date_date_at(date, minutes));
    }
    add(date);
    add(locale_.toString(day, short_year_date_format_).toStdString());
    return out;
}

const ListDateFormatter& system_date_formatter() {
    // Built on first use and then shared, so the patterns are worked out once, while the lambda
    // still reads the clock at each call.
    static const ListDateFormatter formatter(QLocale::system(), QTimeZone::systemTimeZone(),
                                             [] { return QDateTime::currentDateTime(); });
    return formatter;
}

std::string date_cell_text(std::int64_t seconds, std::uint32_t nanoseconds,
                           const ListDateFormatter& formatter) {
    // Two reserved nanosecond values stand for a state instead of a fraction, so they must be
    // tested before the timestamp is formatted.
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
    // The mask starts at the owner's read bit and moves right one bit per letter, so octal 0754
    // gives "rwxr-xr--". Bits above these nine, such as setuid, are not shown.
    static constexpr char kLetters[] = "rwxrwxrwx";
    std::string out(9, '-');
    for (int i = 0; i < 9; ++i)
        if (mode & (0400u >> i)) out[std::size_t(i)] = kLetters[i];
    return out;
}

namespace {

// Turns the load state into the reserved nanosecond values, which leaves the choice of mark to
// date_cell_text. The timestamp is dereferenced only in the Value state, where it must be set.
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

// `text` runs only for a loaded value; the other two states return their mark without touching the
// optional.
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

// A null row means its data is not there yet: the name is then empty and the other columns show
// the loading mark, except Size, which stays blank for the parent row and for directories.
std::string column_cell_text(ListColumnId column, const ListingRow* row, bool is_directory,
                             bool is_parent_row, const ListDateFormatter& formatter) {
    using State = MetaValue<std::uint64_t>::State;
    switch (column) {
        case ListColumnId::Name:
            return row ? row->name : std::string();
        case ListColumnId::Size:
            if (is_parent_row) return {};
            if (is_directory) {
                // A directory's total is held back while its scan is queued or running, even if an
                // earlier dir_size is present.
                if (!row || row->size_queued || row->size_scanning) return {};
                if (row->dir_size) return util::format_bytes(*row->dir_size);
                return row->size.state == State::NotLoaded ? kLoading : "";
            }
            if (!row) return kLoading;
            // A file without a size is left blank, whereas a missing date or mode shows the absent
            // mark.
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

namespace {

// The first form that fits, else "…", else nothing: a text is never cut.
QString first_fitting(const std::vector<std::string>& forms, int width,
                      const QFontMetrics& metrics) {
    for (const std::string& form : forms) {
        const QString text = QString::fromStdString(form);
        if (metrics.horizontalAdvance(text) <= width) return text;
    }
    const QString mark = QString::fromUtf8(kLoading);
    return metrics.horizontalAdvance(mark) <= width ? mark : QString();
}

// A mark ("—", "…") shows whole or not at all.
QString whole_or_nothing(const std::string& text, int width, const QFontMetrics& metrics) {
    const QString shown = QString::fromStdString(text);
    return metrics.horizontalAdvance(shown) <= width ? shown : QString();
}

}  // namespace

QString fit_size_text(const QString& text, int width, const QFontMetrics& metrics) {
    // The unit goes first: the number stays whole, and its size in digits still reads.
    std::vector<std::string> forms{text.toStdString()};
    // "12.5 KB" is tried whole, then as "12.5". A text without a space, such as the loading mark,
    // has just the one form.
    if (const qsizetype space = text.lastIndexOf(QLatin1Char(' ')); space > 0)
        forms.push_back(text.left(space).toStdString());
    return first_fitting(forms, width, metrics);
}

QString fit_date_text(std::int64_t seconds, std::uint32_t nanoseconds, int width,
                      const QFontMetrics& metrics, const ListDateFormatter& formatter) {
    const std::string whole = date_cell_text(seconds, nanoseconds, formatter);
    // These cases hold a mark, not a date, so they have no shorter forms to try.
    if (nanoseconds == kNanosAbsent || nanoseconds == kNanosLoading || seconds < 0)
        return whole_or_nothing(whole, width, metrics);
    // Most cells fit: the shorter forms are made only for the others.
    if (metrics.horizontalAdvance(QString::fromStdString(whole)) <= width)
        return QString::fromStdString(whole);
    return first_fitting(formatter.forms(seconds, nanoseconds), width, metrics);
}

QString fitted_cell_text(ListColumnId column, const ListingRow* row, bool is_directory,
                         bool is_parent_row, int width, const QFontMetrics& metrics,
                         const ListDateFormatter& formatter) {
    // A loaded date takes its own path because shortening needs the timestamp, not the finished
    // text. A date that is absent or still loading falls through and is shown whole or not at all.
    if (row && (column == ListColumnId::Modified || column == ListColumnId::Created)) {
        const MetaValue<vfs_types::Timestamp>& value =
            column == ListColumnId::Modified ? row->modified : row->created;
        if (value.state == MetaValue<vfs_types::Timestamp>::State::Value)
            return fit_date_text(value.value->seconds, value.value->nanoseconds, width, metrics,
                                 formatter);
    }
    const std::string text = column_cell_text(column, row, is_directory, is_parent_row, formatter);
    if (column == ListColumnId::Size)
        return fit_size_text(QString::fromStdString(text), width, metrics);
    if (column == ListColumnId::Modified || column == ListColumnId::Created)
        return whole_or_nothing(text, width, metrics);
    // The remaining columns are returned at full length, whatever the width.
    return QString::fromStdString(text);
}

// ---- The Name cell

namespace {

// Whether a cut may fall before the character: not inside a character sequence that
// draws as one (a combining mark, a joined emoji).
bool cut_allowed(char32_t before, char32_t at) {
    constexpr char32_t kJoiner = 0x200D;
    // Both sides of a joiner are refused, so an emoji joined from several characters stays in one
    // piece; an "e" followed by a combining accent is not split either.
    return at != kJoiner && before != kJoiner && !QChar::isMark(at);
}

// Byte offsets where the text may be cut, ascending, from 0 up to below `end`.
std::vector<std::size_t> cuts_before(std::string_view text, std::size_t end) {
    // Offset 0 is always present, so longest_head has a cut to return even for an empty text. For
    // "ab.txt" with `end` at the dot the result is 0 and 1: the whole stem is not a cut, as
    // nothing would be left out.
    std::vector<std::size_t> out{0};
    char32_t before = 0;
    for (std::size_t pos = 0; pos < end;) {
        const std::size_t start = pos;
        const char32_t c = core::text::next_char(text, pos);
        if (start > 0 && cut_allowed(before, c)) out.push_back(start);
        before = c;
    }
    return out;
}

QString piece(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The longest head among the cuts whose text + "…" + the tail fits; the first cut when none.
std::size_t longest_head(std::string_view name, const std::vector<std::size_t>& cuts,
                         std::size_t tail, int width, const QFontMetrics& metrics) {
    const QString ellipsis = QString::fromUtf8(kEllipsis);
    const QString tail_text = piece(name.substr(tail));
    // Measures the head, mark and tail joined, the same string that elided_text builds, rather
    // than adding up separate widths.
    const auto fits = [&](std::size_t head) {
        return metrics.horizontalAdvance(piece(name.substr(0, head)) + ellipsis + tail_text) <=
               width;
    };
    std::size_t lo = 0, hi = cuts.size();  // cuts[lo] fits or is the first; cuts[hi] does not
    // A binary search that takes the width to grow with the head. With four cuts of which the
    // first two fit, it tries index 2, which fails, then index 1, which fits, and returns cuts[1].
    // The list must not be empty.
    while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        (fits(cuts[mid]) ? lo : hi) = mid;
    }
    return cuts[lo];
}

// The text's longest head that fits with "…" after it.
ElidedName cut_end(std::string_view text, int width, const QFontMetrics& metrics) {
    // The tail starts at the end of the text, so nothing follows the mark. The head can be 0,
    // which leaves the mark alone.
    return {longest_head(text, cuts_before(text, text.size()), text.size(), width, metrics),
            text.size(), true};
}

}  // namespace

// The result is a pair of byte offsets into `name`: the text before `head` and from `tail` on is
// kept. A long "report.txt" keeps a shortened stem, the mark and ".txt"; other names lose their
// end.
ElidedName elide_name(std::string_view name, bool is_directory, int width,
                      const QFontMetrics& metrics) {
    if (metrics.horizontalAdvance(piece(name)) <= width) return {name.size(), name.size(), false};
    // The extension is what follows the last dot of a file, as renaming sees it.
    const std::size_t dot = name.rfind('.');
    // A leading dot as in ".profile" or a trailing one does not count as an extension, and one
    // wider than half the space is given up so that the stem stays readable.
    if (!is_directory && dot != std::string_view::npos && dot > 0 && dot + 1 < name.size() &&
        metrics.horizontalAdvance(piece(name.substr(dot))) * 2 <= width) {
        const std::vector<std::size_t> cuts = cuts_before(name, dot);
        // A stem of one character, as in "a.txt", offers only the cut at 0 and cannot be
        // shortened.
        if (cuts.size() > 1) {
            const std::size_t head = longest_head(name, cuts, dot, width, metrics);
            // With no room for any of the stem, the cut moves to the end of the name, so that its
            // beginning gets the space the extension would have taken.
            if (head > 0) return {head, dot, true};
        }
    }
    return cut_end(name, width, metrics);
}

ElidedName elide_end(std::string_view text, int width, const QFontMetrics& metrics) {
    // No more characters fit than pixels, four bytes each at most: a long text (a report
    // listing thousands of paths) is measured only that far.
    std::size_t reach = std::size_t(std::max(width, 0)) * 4 + 4;
    if (reach < text.size()) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character; stepping back over them ends the
        // prefix between characters. A width of 100 gives a reach of 404 bytes before this step.
        while (reach > 0 && (static_cast<unsigned char>(text[reach]) & 0xC0) == 0x80)
            --reach;
        ElidedName cut = cut_end(text.substr(0, reach), width, metrics);
        // cut_end put the tail at the end of the prefix; left there, elided_text would append the
        // rest of the long text after the mark.
        cut.tail = text.size();
        return cut;
    }
    if (metrics.horizontalAdvance(piece(text)) <= width) return {text.size(), text.size(), false};
    return cut_end(text, width, metrics);
}

// The offsets are valid only for the text they were computed from. A cut at the end has its tail
// at the text's size, which adds an empty piece.
QString elided_text(std::string_view name, const ElidedName& elided) {
    if (!elided.elided) return piece(name);
    return piece(name.substr(0, elided.head)) + QString::fromUtf8(kEllipsis) +
           piece(name.substr(elided.tail));
}

// ---- Listing statistics

ListingStatsTexts listing_stats_texts(const core::panel::ListingSummary& summary,
                                      bool totals_pending) {
    ListingStatsTexts out;
    out.counts = std::to_string(summary.file_count) + " files / " +
                 std::to_string(summary.dir_count) + " dirs";
    // While totals are pending the bytes text stays empty; after that, a missing total shows the
    // loading mark.
    if (!totals_pending)
        out.bytes = summary.total_bytes ? util::format_bytes(*summary.total_bytes) : kLoading;
    // Load time, then stat time: 12 and 30 give "12ms+30ms", and the second number is the loading
    // mark until it is known.
    out.timing = std::to_string(summary.load_elapsed_ms) + "ms+" +
                 (summary.stat_elapsed_ms ? std::to_string(*summary.stat_elapsed_ms) : kLoading) +
                 "ms";
    return out;
}

}  // namespace orvane::app::panel::columns
