/*
 * Checks how the file list turns sizes, dates, permissions, names and status lines into text, and
 * how that text is shortened when its cell is too narrow. Where a cut has to fall at a certain
 * place, the cell's width is measured from the expected text with the same font metrics that the
 * code under test receives, so the cases do not depend on which font is installed. Name and status
 * cuts come back as byte offsets and become text in a second call. The date tests share one
 * formatter with a fixed clock, locale and time zone; the tests do not depend on each other's
 * order.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFont>
#include <QFontMetrics>
#include <algorithm>

#include "orvane/app/panel/cells.hpp"

namespace orvane::app::panel::columns {
namespace {

using core::panel::ListingRow;
using core::panel::MetaValue;
using ui_model::ListColumnId;

TEST(FormatBytes, PicksTheUnitOnTheExactCountBeforeRounding) {
    // Each count just under a limit stays in the smaller unit: 1048575 / 1024 is 1023.999, which
    // rounds to "1024.0 KB" and not to "1.0 MB". GB is the largest unit, so 2^50 bytes are 2^20
    // GB.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.0 GB"},
        {std::uint64_t(1) << 50, "1048576.0 GB"},
    };
    for (const auto& [n, text] : cases)
        EXPECT_EQ(util::format_bytes(n), text) << n;
}

// A size too wide for its cell drops its unit, then shows as "…": right-aligned and
// clipped, "148.5 KB" would read "48.5 KB".
TEST(SizeCell, ElidesWholeNeverIntoAnotherNumber) {
    QFont font;
    // A size in pixels keeps the measurements independent of the screen's resolution, which a size
    // in points would bring in.
    font.setPixelSize(12);
    const QFontMetrics fm(font);
    const auto w = [&](const char* text) { return fm.horizontalAdvance(QString::fromUtf8(text)); };
    struct Case {
        const char* text;
        int width;
        const char* shown;
    };
    // Widths are the exact width of a text or one pixel less, so each step is tested at its edge:
    // the whole text, the number without its unit, the ellipsis, and nothing once even the
    // ellipsis is too wide.
    const Case cases[] = {
        {"148.5 KB", w("148.5 KB"), "148.5 KB"}, {"148.5 KB", w("148.5 KB") - 1, "148.5"},
        {"148.5 KB", w("148.5") - 1, "\u2026"},  {"148.5 KB", w("\u2026") - 1, ""},
        {"1023 B", w("1023 B") - 1, "1023"},     {"1048576.0 GB", w("1048576.0"), "1048576.0"},
        {"\u2026", w("\u2026"), "\u2026"},       {"", 0, ""},
    };
    for (const Case& c : cases) {
        const QString shown = fit_size_text(QString::fromUtf8(c.text), c.width, fm);
        EXPECT_EQ(shown.toStdString(), c.shown) << c.text << " in " << c.width << " px";
        EXPECT_LE(fm.horizontalAdvance(shown), c.width) << c.text;
    }
}

TEST(ModeText, ReadsTheLowNineBitsOnly) {
    // Each octal digit gives one group of three: 7 is rwx, 5 is r-x, 4 is r--.
    EXPECT_EQ(mode_text(0754), "rwxr-xr--");
    EXPECT_EQ(mode_text(0644), "rw-r--r--");
    // The directory type bit above the permissions must not change the text, nor must the setuid,
    // setgid and sticky bits in the next check.
    EXPECT_EQ(mode_text(040755), "rwxr-xr-x");
    EXPECT_EQ(mode_text(07000), "---------");
}

// A fixed English locale with a 24-hour clock, UTC, and "now" at 2024-05-10 16:00.
class DateTexts : public ::testing::Test {
  protected:
    // The formatter gets this function in place of the system clock, so "Today" and "Yesterday"
    // stay fixed whenever the tests run.
    static QDateTime now() { return QDateTime(QDate(2024, 5, 10), QTime(16, 0), QTimeZone::utc()); }
    // Takes whole minutes; a test that needs seconds adds them to the result, as in at(...) + 34.
    static std::int64_t at(int y, int mo, int d, int h, int mi) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone::utc()).toSecsSinceEpoch();
    }
    ListDateFormatter formatter{QLocale(QLocale::English, QLocale::UnitedKingdom), QTimeZone::utc(),
                                &DateTexts::now};
};

TEST_F(DateTexts, TodayYesterdayAndEarlierDays) {
    EXPECT_EQ(format_list_date(at(2024, 5, 10, 14, 5), 0, formatter), "Today at 14:05");
    EXPECT_EQ(format_list_date(at(2024, 5, 9, 14, 5), 0, formatter), "Yesterday at 14:05");
    EXPECT_EQ(format_list_date(at(2024, 5, 2, 9, 30), 0, formatter), "02/05/2024 at 09:30");
}

// Each form is the same moment said shorter: the seconds go, then today's words or another
// day's time, then the year's first two digits. Nothing is said twice.
TEST_F(DateTexts, ShorterFormsOfTheSameMoment) {
    // The C locale writes seconds and month names, so it has more forms to drop than the fixture's
    // British one, which starts without seconds.
    const ListDateFormatter c_locale{QLocale::c(), QTimeZone::utc(), &DateTexts::now};
    const ListDateFormatter russian{QLocale(QLocale::Russian, QLocale::Russia), QTimeZone::utc(),
                                    &DateTexts::now};
    const std::int64_t today = at(2024, 5, 10, 0, 12) + 34;
    const std::int64_t yesterday = at(2024, 5, 9, 14, 5) + 9;
    const std::int64_t earlier = at(2024, 5, 2, 9, 30);
    struct Case {
        const char* what;
        // A reference, so each formatter named in the table has to outlive it; they are locals
        // declared above or the fixture's member.
        const ListDateFormatter& formatter;
        std::int64_t seconds;
        std::vector<std::string> forms;
    };
    // Today's forms end with the bare time, other days' with the date and a two-digit year.
    // "Yesterday at" stays English under the Russian locale, where only the date and time patterns
    // change. A moment before 1970 has one form, the absent marker.
    const Case cases[] = {
        {"C, today", c_locale, today, {"Today at 00:12:34", "Today at 00:12", "00:12"}},
        {"C, yesterday",
         c_locale,
         yesterday,
         {"Yesterday at 14:05:09", "Yesterday at 14:05", "9 May 2024", "9 May 24"}},
        {"C, earlier",
         c_locale,
         earlier,
         {"2 May 2024 at 09:30:00", "2 May 2024 at 09:30", "2 May 2024", "2 May 24"}},
        {"en-GB, today", formatter, today, {"Today at 00:12", "00:12"}},
        {"en-GB, earlier", formatter, earlier, {"02/05/2024 at 09:30", "02/05/2024", "02/05/24"}},
        {"ru, yesterday", russian, yesterday, {"Yesterday at 14:05", "09.05.2024", "09.05.24"}},
        {"before 1970", c_locale, -1, {kAbsent}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.formatter.forms(c.seconds, 0), c.forms) << c.what;
        // The first form must equal format(), so that a wide cell shows the same text as a caller
        // that asks for no fitting.
        EXPECT_EQ(c.formatter.forms(c.seconds, 0).front(), c.formatter.format(c.seconds, 0))
            << c.what;
    }
}

// A date cell too narrow for the whole shows the longest form that fits, then "…": at no
// width is it a form cut short ("Today at 00:12:").
TEST_F(DateTexts, ANarrowDateCellShowsAWholeShorterForm) {
    const ListDateFormatter c_locale{QLocale::c(), QTimeZone::utc(), &DateTexts::now};
    QFont font;
    font.setPixelSize(14);
    const QFontMetrics fm(font);
    const auto w = [&](const std::string& text) {
        return fm.horizontalAdvance(QString::fromStdString(text));
    };
    for (const std::int64_t seconds : {at(2024, 5, 10, 0, 12) + 34, at(2024, 5, 2, 9, 30)}) {
        const std::vector<std::string> forms = c_locale.forms(seconds, 0);
        for (std::size_t i = 0; i < forms.size(); ++i) {
            // At exactly its own width a form is shown; one pixel less moves on to the next, and
            // after the last form to the ellipsis. This needs each form to be at least a pixel
            // narrower than the one before it.
            EXPECT_EQ(fit_date_text(seconds, 0, w(forms[i]), fm, c_locale).toStdString(), forms[i]);
            const std::string next = i + 1 < forms.size() ? forms[i + 1] : kLoading;
            EXPECT_EQ(fit_date_text(seconds, 0, w(forms[i]) - 1, fm, c_locale).toStdString(), next)
                << forms[i];
        }
        // Every width is tried, from nothing to a little past the longest form, since a form cut
        // short could appear at widths between those measured above.
        for (int width = 0; width <= w(forms.front()) + 4; ++width) {
            const std::string shown = fit_date_text(seconds, 0, width, fm, c_locale).toStdString();
            EXPECT_LE(w(shown), width) << shown;
            const bool whole = shown.empty() || shown == kLoading ||
                               std::find(forms.begin(), forms.end(), shown) != forms.end();
            EXPECT_TRUE(whole) << "\"" << shown << "\" in " << width << " px";
        }
    }
    // The nanoseconds argument can carry a marker instead of a time; the seconds, 0 here, are then
    // not shown as a date.
    EXPECT_EQ(fit_date_text(0, kNanosLoading, 100, fm, c_locale).toStdString(), kLoading);
    EXPECT_EQ(fit_date_text(0, kNanosAbsent, 0, fm, c_locale).toStdString(), "");
}

TEST_F(DateTexts, MarkersAndMomentsBefore1970) {
    EXPECT_EQ(format_list_date(-1, 0, formatter), kAbsent);
    // The marker wins over seconds that would make a valid date. The next check shows the same for
    // loading, where -5 alone would read as absent.
    EXPECT_EQ(date_cell_text(at(2024, 5, 10, 14, 5), kNanosAbsent, formatter), kAbsent);
    EXPECT_EQ(date_cell_text(-5, kNanosLoading, formatter), kLoading);
    // 999999999 is the largest real nanosecond value, so it must not be taken for one of the
    // markers.
    EXPECT_EQ(date_cell_text(at(2024, 5, 10, 14, 5), 999999999, formatter), "Today at 14:05");
}

// One row holds three states at once: loaded values, an absent modification time and a creation
// time not loaded yet. The mode includes the regular-file type bits, which the permissions text
// has to drop.
ListingRow file_row() {
    ListingRow row;
    row.name = "a.txt";
    row.size = MetaValue<std::uint64_t>::of(1536);
    row.mime = MetaValue<std::string>::of("text/plain");
    row.permissions = MetaValue<std::uint32_t>::of(0100644);
    row.modified = MetaValue<vfs_types::Timestamp>::absent();
    row.created = MetaValue<vfs_types::Timestamp>::not_loaded();
    row.symlink = MetaValue<bool>::of(false);
    return row;
}

TEST_F(DateTexts, CellTextsByColumnAndState) {
    const ListingRow file = file_row();
    // Left as constructed: its values count as not loaded, which is what the loading cases rely
    // on.
    ListingRow loading;
    ListingRow link = file_row();
    link.symlink = MetaValue<bool>::of(true);
    ListingRow dir;
    dir.is_dir = true;
    dir.size = MetaValue<std::uint64_t>::absent();
    ListingRow measured = dir;
    // A measured total has its own field; the directory's size stays absent.
    measured.dir_size = 2048;
    ListingRow queued = measured;
    // The row keeps its old total of 2048, yet the cell stays empty while a new scan is queued.
    queued.size_queued = true;
    ListingRow absent_size = file_row();
    absent_size.size = MetaValue<std::uint64_t>::absent();
    absent_size.mime = MetaValue<std::string>::absent();
    absent_size.permissions = MetaValue<std::uint32_t>::absent();

    struct Case {
        const char* what;
        ListColumnId column;
        const ListingRow* row;
        // Passed beside the row because the row pointer may be null: without a row, a file's size
        // shows as loading, while a directory's or the parent row's is empty.
        bool dir, parent;
        std::string text;
    };
    // An absent size gives an empty cell, whereas an absent date, mode or MIME type gives the
    // absent marker. The parent row shows no size even when its row holds a measured one.
    const Case cases[] = {
        {"file size", ListColumnId::Size, &file, false, false, "1.5 KB"},
        {"size loading", ListColumnId::Size, &loading, false, false, kLoading},
        {"size absent", ListColumnId::Size, &absent_size, false, false, ""},
        {"no row view, file", ListColumnId::Size, nullptr, false, false, kLoading},
        {"no row view, parent", ListColumnId::Size, nullptr, true, true, ""},
        {"no row view, directory", ListColumnId::Size, nullptr, true, false, ""},
        {"unscanned directory", ListColumnId::Size, &dir, true, false, ""},
        {"measured directory", ListColumnId::Size, &measured, true, false, "2.0 KB"},
        {"queued scan", ListColumnId::Size, &queued, true, false, ""},
        {"directory still loading", ListColumnId::Size, &loading, true, false, kLoading},
        {"parent row", ListColumnId::Size, &measured, true, true, ""},
        {"modified absent", ListColumnId::Modified, &file, false, false, kAbsent},
        {"created loading", ListColumnId::Created, &file, false, false, kLoading},
        {"no row view, date", ListColumnId::Modified, nullptr, false, false, kLoading},
        {"permissions", ListColumnId::Permissions, &file, false, false, "rw-r--r--"},
        {"permissions absent", ListColumnId::Permissions, &absent_size, false, false, kAbsent},
        {"permissions loading", ListColumnId::Permissions, &loading, false, false, kLoading},
        {"mime", ListColumnId::Mime, &file, false, false, "text/plain"},
        {"mime absent", ListColumnId::Mime, &absent_size, false, false, kAbsent},
        {"no row view, mime", ListColumnId::Mime, nullptr, false, false, kLoading},
        {"not a link", ListColumnId::Symlink, &file, false, false, ""},
        {"link", ListColumnId::Symlink, &link, false, false, kSymlink},
        {"link loading", ListColumnId::Symlink, &loading, false, false, kLoading},
    };
    for (const Case& c : cases)
        EXPECT_EQ(column_cell_text(c.column, c.row, c.dir, c.parent, formatter), c.text) << c.what;
}

// A name too wide for its cell ends in "…"; a file keeps its extension after it.
TEST(NameCell, ElidesTheStemAndKeepsTheExtension) {
    QFont font;
    font.setPixelSize(14);
    const QFontMetrics fm(font);
    const auto w = [&](const char* text) { return fm.horizontalAdvance(QString::fromUtf8(text)); };
    struct Case {
        const char* name;
        bool directory;
        int width;
        const char* shown;
    };
    // The width given is that of the expected result, so the longest head that fits must come out.
    // Only the last extension is kept: "archive-2024.tar.gz" ends in ".gz". At width 0 the
    // ellipsis remains, unlike in a size cell, which goes empty.
    const Case cases[] = {
        {"quarterly-report.pdf", false, w("quarterly-report.pdf"), "quarterly-report.pdf"},
        {"quarterly-report.pdf", false, w("quarterly\u2026.pdf"), "quarterly\u2026.pdf"},
        {"quarterly-report.pdf", false, w("quar\u2026.pdf"), "quar\u2026.pdf"},
        {"archive-2024.tar.gz", false, w("archive\u2026.gz"), "archive\u2026.gz"},
        // Folders, names without an extension, and extensions wider than half the cell
        // lose their end.
        {"quarterly-report.d", true, w("quarterly-rep\u2026"), "quarterly-rep\u2026"},
        {".config-backup-2024", false, w(".config\u2026"), ".config\u2026"},
        {"notes.a-very-long-suffix", false, w("notes.a-very\u2026"), "notes.a-very\u2026"},
        {"\u043e\u0442\u0447\u0451\u0442-\u0437\u0430-\u043c\u0430\u0439.pdf", false,
         w("\u043e\u0442\u0447\u0451\u2026.pdf"), "\u043e\u0442\u0447\u0451\u2026.pdf"},
        {"quarterly-report.pdf", false, 0, "\u2026"},
    };
    for (const Case& c : cases) {
        const ElidedName elided = elide_name(c.name, c.directory, c.width, fm);
        EXPECT_EQ(elided_text(c.name, elided).toStdString(), c.shown)
            << c.name << " in " << c.width << " px";
        // The flag must be set exactly when the text changed. The string_view makes this a
        // comparison of contents; two plain char pointers would compare addresses.
        EXPECT_EQ(elided.elided, std::string_view(c.name) != c.shown) << c.name;
    }
}

// A cut never separates a letter from its combining accent, at any width.
TEST(NameCell, CutsFallBetweenWholeCharacters) {
    QFont font;
    font.setPixelSize(14);
    const QFontMetrics fm(font);
    // Each letter is "e" with a combining accent, 1 + 2 = 3 bytes in UTF-8, so a cut between whole
    // characters leaves a head divisible by 3.
    const std::string name = "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301.txt";
    for (int width = 0; width <= fm.horizontalAdvance(QString::fromStdString(name)); ++width) {
        const ElidedName elided = elide_name(name, false, width, fm);
        if (!elided.elided) continue;
        EXPECT_EQ(elided.head % 3, 0u) << width << " px: head " << elided.head;
        // The tail is where the text resumes after the ellipsis: at the dot when the extension is
        // kept, or at the end of the name when nothing follows.
        EXPECT_TRUE(elided.tail == name.size() || elided.tail == name.rfind('.')) << width;
    }
}

// A status line loses its end, as a folder's name does; a report listing thousands of paths
// is cut where measuring it whole would cut it.
TEST(StatusText, ElidesItsEnd) {
    QFont font;
    font.setPixelSize(12);
    const QFontMetrics fm(font);
    const auto w = [&](const std::string& text) {
        return fm.horizontalAdvance(QString::fromStdString(text));
    };
    const std::string report =
        "Error: Special files skipped (FIFOs, sockets, devices): "
        "`/srv/share/docs/pipe`, `/srv/share/docs/sock`";
    struct Case {
        std::string text;
        int width;
        std::string shown;
    };
    // The Cyrillic case has two bytes to a letter, so a cut at an odd byte would break the text.
    const Case cases[] = {
        {report, w(report), report},
        {report, w("Error: Special files\u2026"), "Error: Special files\u2026"},
        {"\u043e\u0442\u0447\u0451\u0442 \u0433\u043e\u0442\u043e\u0432",
         w("\u043e\u0442\u0447\u2026"), "\u043e\u0442\u0447\u2026"},
        {report, 0, "\u2026"},
    };
    for (const Case& c : cases) {
        const ElidedName cut = elide_end(c.text, c.width, fm);
        EXPECT_EQ(elided_text(c.text, cut).toStdString(), c.shown) << c.text << " in " << c.width;
        EXPECT_EQ(cut.elided, c.text != c.shown) << c.text;
    }

    // Some 200,000 bytes, far more than the widest cell below can show, so each width has to cut.
    std::string long_report = "Error: Special files skipped (FIFOs, sockets, devices): ";
    for (int i = 0; long_report.size() < 200'000; ++i)
        long_report += "`/srv/share/docs/pipe-" + std::to_string(i) + "`, ";
    for (const int width : {1, 80, 300, 1200}) {
        const ElidedName cut = elide_end(long_report, width, fm);
        // With the directory flag set, elide_name() also cuts at the end alone and serves as the
        // reference: equal heads show that elide_end() finds the same place in a long text.
        const ElidedName measured_whole = elide_name(long_report, true, width, fm);
        EXPECT_TRUE(cut.elided) << width;
        EXPECT_EQ(cut.head, measured_whole.head) << width << " px";
        EXPECT_EQ(cut.tail, long_report.size()) << width << " px";
    }
}

TEST(ListingStats, CountsTotalsAndTimings) {
    // The values go in by position: total bytes, the second timing (not known yet), files,
    // directories, and the first timing in milliseconds.
    core::panel::ListingSummary s{std::uint64_t(1536), std::nullopt, 3, 1, 12};
    ListingStatsTexts t = listing_stats_texts(s, false);
    EXPECT_EQ(t.counts, "3 files / 1 dirs");
    EXPECT_EQ(t.bytes, "1.5 KB");
    // The unknown second timing appears as an ellipsis between the plus sign and its unit; once
    // set to 4 it reads "12ms+4ms".
    EXPECT_EQ(t.timing, "12ms+\u2026ms");

    s.stat_elapsed_ms = 4;
    // A missing total gives the loading marker as long as the second argument is false; when that
    // is true, the size text itself is left out.
    s.total_bytes.reset();
    t = listing_stats_texts(s, false);
    EXPECT_EQ(t.bytes, kLoading);
    EXPECT_EQ(t.timing, "12ms+4ms");
    // Pending totals: the spinner stands in for the size.
    EXPECT_EQ(listing_stats_texts(s, true).bytes, std::nullopt);
}

}  // namespace
}  // namespace orvane::app::panel::columns
