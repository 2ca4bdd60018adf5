/*
 * Pins the transfer, conflict, delete and task texts in English and Russian. Most rows hand
 * expect_in_both a callable and the text wanted in each language, while the raw templates and the
 * suffix lookup by tag are checked directly. The last test covers keys that the catalogue lacks.
 */
#include <gtest/gtest.h>

#include "both_locales.hpp"
#include "lookup.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/i18n/plural.hpp"
#include "orvane/i18n/translate.hpp"

namespace orvane::i18n {
namespace {

using namespace messages;

// Accessors with arguments are wrapped in lambdas, so the text is built when the row is evaluated
// and not when the table is made. Numbers go in as they are: 250 percent is not capped at 100 and
// 1234567 gets no separators. A value that looks like a placeholder, "%{dest}", stays literal in
// the result.
TEST(TransferMessages, FormattedAccessorsFillTheirArgumentsInOrder) {
    expect_in_both({
        {"copy_to", [] { return transfer_copy_to("/tmp/b"); }, "Copying to /tmp/b",
         "Копирование в /tmp/b"},
        {"move_to", [] { return transfer_move_to("Trash"); }, "Moving to Trash",
         "Перемещение в Trash"},
        {"delete_one", [] { return transfer_delete_one("a.txt"); }, "Delete \"a.txt\"?",
         "Удалить «a.txt»?"},
        {"file_exists", [] { return transfer_file_exists("x.bin"); }, "File already exists: x.bin",
         "Файл уже существует: x.bin"},
        {"scanning", [] { return transfer_scanning(1234567); }, "Scanning…  files found: 1234567",
         "Сканирование…  найдено файлов: 1234567"},
        {"percent 0", [] { return transfer_percent(0); }, "0%", "0%"},
        {"percent 42", [] { return transfer_percent(42); }, "42%", "42%"},
        {"percent 250", [] { return transfer_percent(250); }, "250%", "250%"},
        {"bytes_progress", [] { return transfer_bytes_progress("1 MB", "3 MB"); }, "1 MB / 3 MB",
         "1 MB / 3 MB"},
        {"summary", [] { return transfer_summary_with_bytes("3 files", "9 KB"); }, "3 files, 9 KB",
         "3 files, 9 KB"},
        {"eta", [] { return transfer_remaining_eta("5 s"); }, "ETA 5 s", "ETA 5 s"},
        {"skipped_more", [] { return transfer_skipped_more("a, b", 3); }, "a, b and 3 more",
         "a, b и ещё 3"},
        {"numbered suffix", [] { return conflict_copy_suffix_numbered(2); }, " copy 2", " копия 2"},
        {"numbered suffix 10", [] { return conflict_copy_suffix_numbered(10); }, " copy 10",
         " копия 10"},
        {"value with a placeholder", [] { return transfer_copy_to("%{dest}"); },
         "Copying to %{dest}", "Копирование в %{dest}"},
    });
}

// The count of the special files passed over comes first, in the form its number takes.
TEST(TransferMessages, TheSkippedSpecialFilesAreCountedFirst) {
    // The inner lambda copies n, because the outer call's parameter is gone by the time the row is
    // evaluated; a reference would dangle.
    const auto skipped = [](std::uint64_t n) {
        return [n] { return plural_named("transfer.skipped_special", n, "p"); };
    };
    // The languages part ways at 21: English uses its plural form, while Russian returns to the
    // singular. 12 takes the same Russian form as 5, although it ends in 2, and 23 takes the form
    // of 2.
    expect_in_both({
        {"1", skipped(1), "1 special file skipped (FIFO, socket or device): p",
         "1 специальный файл пропущен (канал, сокет или устройство): p"},
        {"2", skipped(2), "2 special files skipped (FIFOs, sockets, devices): p",
         "2 специальных файла пропущено (каналы, сокеты, устройства): p"},
        {"5", skipped(5), "5 special files skipped (FIFOs, sockets, devices): p",
         "5 специальных файлов пропущено (каналы, сокеты, устройства): p"},
        {"12", skipped(12), "12 special files skipped (FIFOs, sockets, devices): p",
         "12 специальных файлов пропущено (каналы, сокеты, устройства): p"},
        {"21", skipped(21), "21 special files skipped (FIFOs, sockets, devices): p",
         "21 специальный файл пропущен (канал, сокет или устройство): p"},
        {"23", skipped(23), "23 special files skipped (FIFOs, sockets, devices): p",
         "23 специальных файла пропущено (каналы, сокеты, устройства): p"},
    });
}

TEST(TransferMessages, PlainTextsKeepTheirTypography) {
    expect_in_both({
        {"metric_unknown", transfer_metric_unknown, "—", "—"},
        {"copy_suffix", conflict_copy_suffix, " copy", " копия"},
        {"running.copy", transfer_running_copy, "Copying…", "Копирование…"},
        {"delete.trash", delete_trash, "Trash", "Корзина"},
        {"delete.forever", delete_forever, "permanently", "навсегда"},
        {"tasks.from", tasks_from, "from:", "откуда:"},
        {"tasks.paused", tasks_paused, "Paused", "На паузе"},
        {"queue", transfer_queue, "Queue", "В очередь"},
    });
    // translate_in returns the template with its placeholders unfilled, which shows the double
    // spaces around the dot.
    EXPECT_EQ(translate_in("en", "transfer.progress_with_bytes"),
              "%{done_bytes} / %{total_bytes}  ·  %{done_files} / %{total_files}");
    // Two absent entries would also compare equal; the check above rules that out by fixing the
    // English text.
    EXPECT_EQ(translate_in("ru", "transfer.progress_with_bytes"),
              translate_in("en", "transfer.progress_with_bytes"));
}

// The suffix follows the tag passed in. "ru-RU" reaches the Russian text, while "RU" differs in
// case and gets the English one, as "de" does.
TEST(TransferMessages, CopySuffixForLocaleIgnoresTheCurrentLocale) {
    const struct {
        const char* tag;
        std::string_view expected;
    } cases[] = {{"en", " copy"}, {"ru", " копия"}, {"ru-RU", " копия"},
                 {"de", " copy"}, {"RU", " copy"},  {"", " copy"}};
    // Running the same tags under both locales exposes a lookup that leans on the current one. The
    // scope lives inside the loop body, so it ends before the next locale is set.
    for (const auto locale : {Locale::En, Locale::Ru}) {
        LocaleScope scope(locale);
        for (const auto& c : cases) {
            EXPECT_EQ(conflict_copy_suffix_for_locale(c.tag), c.expected)
                << "tag \"" << c.tag << "\" with " << locale << " current";
        }
    }
}

TEST(TransferMessages, AMissingKeyComesBackAsTheKey) {
    // The argument "/x" leaves no trace, since the key holds no placeholder to fill.
    EXPECT_EQ(detail::formatted("transfer.copy_to_missing", {"dest"}, {"/x"}),
              "transfer.copy_to_missing");
    EXPECT_EQ(detail::text_of("tasks.missing"), "tasks.missing");
}

}  // namespace
}  // namespace orvane::i18n
