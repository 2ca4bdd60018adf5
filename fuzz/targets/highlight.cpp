// The highlighter: a text in any language, whatever its bytes, parses, colours and takes an
// edit within the budget of its size, and every answer holds sorted spans inside what was
// asked; a range that its budget pays for whole gets what the whole text has there, and an
// edited text gets what a fresh parse of the result gives. No call takes much more of the
// processor than the steps its budget paid for: work the budget does not see (a scanner
// that reads on to the end of the text at every token) would stall the previewer's job on
// a large file.
//
// The input's first line names the editor language ("json", "cpp"; unknown: plain text).
// The next byte repeats the rest: its low four bits 1 to 16 times, and each step of its high
// four bits sixteen times that (nested text, or text the parser recovers from at every
// token, is a short piece repeated), up to 64 KiB. Where the rest holds a 0xFE byte, what follows the last one, but for the
// input's last two bytes, is what the edit types and is not part of the text; otherwise the
// edit types the rest's first 256 bytes again. The input's last two bytes pick a range, the
// edit's place and how much it removes.

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "orvane/preview_text/highlight/document.hpp"
#include "orvane/preview_text/highlight/language.hpp"

using orvane::fuzz::check;
namespace hl = orvane::preview_text::highlight;

namespace {

// Past the 1 KiB state buffers and the byte-wide counts of the scanners and the 16-bit
// depths of the runtime (a line of 65,536 brackets). The previewer takes texts of up to
// 2 MiB, but a text that spends each of the budgets below takes some 15 s of processor
// time at this size under the fuzz build's sanitizers and coverage, half the target's
// timeout in fuzz/run; work the budget does not see shows at any size (CpuGuard).
constexpr std::size_t kMaxText = 64 * 1024;

bool well_formed(const std::vector<hl::Span>& spans, std::uint32_t start, std::uint32_t end) {
    std::uint32_t last = start;
    for (const hl::Span& s : spans) {
        if (s.start >= s.end || s.start < last || s.end > end) return false;
        last = s.end;
    }
    return true;
}

std::vector<hl::Span> cut(const std::vector<hl::Span>& spans, std::uint32_t start,
                          std::uint32_t end) {
    std::vector<hl::Span> out;
    for (hl::Span s : spans) {
        s.start = std::max(s.start, start);
        s.end = std::min(s.end, end);
        if (s.start < s.end) out.push_back(s);
    }
    return out;
}

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A hang guard, not a speed target: a step of the budget costs up to some 500 ns of
// release code, and a few times that under the sanitizers and the fuzzer's coverage. Each
// call may take a second plus 20 µs for every step it used; the runtime's own passes over
// a tree, which no step counts, take milliseconds.
class CpuGuard {
  public:
    // Runs call, which spends from budget, and aborts when it took much more processor time
    // than the steps it paid for.
    template <class Call>
    auto run(const char* what, const hl::Budget& budget, Call&& call) {
        const double cpu = thread_cpu_seconds();
        const std::uint64_t used = budget.used();
        auto result = call();
        const double spent = thread_cpu_seconds() - cpu;
        const std::uint64_t steps = budget.used() - used;
        const double allowed = 1.0 + 20e-6 * double(steps);
        if (spent > allowed) {
            std::fprintf(stderr, "%s took %.2f s of processor time for %llu steps (allowed %.2f s)\n",
                         what, spent, static_cast<unsigned long long>(steps), allowed);
            std::abort();
        }
        return result;
    }
};

std::string shown(std::string_view text) {
    std::string out;
    for (const char c : text.substr(0, 2000)) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '\n') {
            out += "\\n";
        } else if (b == '\\') {
            out += "\\\\";
        } else if (b < 0x20 || b >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        } else {
            out += c;
        }
    }
    if (text.size() > 2000) out += "...";
    return out;
}

void describe_difference(std::string_view language, const std::string& before,
                         const hl::TextEdit& edit, const std::string& after,
                         const std::vector<hl::Span>& edited,
                         const std::vector<hl::Span>& fresh) {
    std::fprintf(stderr, "language %.*s, text \"%s\"\n", int(language.size()), language.data(),
                 shown(before).c_str());
    std::fprintf(stderr, "edit [%u, %u) <- \"%s\" gives \"%s\"\n", edit.start, edit.old_end,
                 shown(edit.new_text).c_str(), shown(after).c_str());
    std::size_t i = 0;
    while (i < edited.size() && i < fresh.size() && edited[i] == fresh[i]) ++i;
    std::fprintf(stderr, "%zu spans after the edit, %zu from a fresh parse; the first %zu agree\n",
                 edited.size(), fresh.size(), i);
    const auto print = [](const char* side, const std::vector<hl::Span>& spans, std::size_t at) {
        for (std::size_t k = at; k < spans.size() && k < at + 4; ++k) {
            std::fprintf(stderr, "  %s [%u, %u) %.*s\n", side, spans[k].start, spans[k].end,
                         int(spans[k].name().size()), spans[k].name().data());
        }
    };
    print("edited", edited, i);
    print("fresh ", fresh, i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Queries compile on a language's first use, seconds for some under the sanitizers: a
    // language injected into the text would spend them inside a guarded call.
    static const bool compiled = [] {
        for (const hl::Language* language : hl::languages()) (void)language->diagnostics();
        return true;
    }();
    (void)compiled;
    std::string_view input = orvane::fuzz::as_text(data, size);
    const std::size_t line_end = input.find('\n');
    if (line_end == std::string_view::npos || line_end > 32 || input.size() < line_end + 2)
        return 0;
    const std::string_view language_name = input.substr(0, line_end);
    const hl::Language* language = hl::find_language(language_name);
    const auto repeat = static_cast<std::uint8_t>(input[line_end + 1]);
    std::string_view body = input.substr(line_end + 2);
    std::string_view typed = body.substr(0, 256);
    if (const std::size_t mark = body.rfind('\xFE'); mark != std::string_view::npos) {
        typed = body.substr(mark + 1);
        typed.remove_suffix(std::min<std::size_t>(2, typed.size()));
        body = body.substr(0, mark);
    }
    std::string text;
    const std::uint64_t times = std::uint64_t(repeat % 16 + 1) << (4 * std::min(repeat / 16, 4));
    for (std::uint64_t i = 0; i < times && !body.empty() && text.size() < kMaxText; ++i)
        text += body;
    text.resize(std::min(text.size(), kMaxText));
    const auto length = static_cast<std::uint32_t>(text.size());
    CpuGuard guard;

    hl::Document doc(language);
    hl::Budget opening = hl::Budget::for_text(text.size());
    check(guard.run("the first parse", opening, [&] { return doc.set_text(text, opening); })
              .has_value(),
          "a parse without a cancel flag ends");
    hl::Budget whole = hl::Budget::for_text(text.size());
    const auto all =
        guard.run("colouring the whole text", whole, [&] { return doc.highlight_all(whole); });
    check(all.has_value(), "the whole text is coloured");
    check(well_formed(*all, 0, length), "the whole text's spans are sorted and inside it");

    // A range picked by the last bytes, with a frame's budget.
    const std::uint32_t a = std::uint32_t(data[size - 2]) * 257 % (length + 1);
    const std::uint32_t b = std::min<std::uint32_t>(length, a + std::uint32_t(data[size - 1]) * 64);
    hl::Budget frame = hl::Budget::frame();
    const auto part =
        guard.run("colouring a range", frame, [&] { return doc.highlight(a, b, frame); });
    check(part.has_value(), "a range is coloured");
    check(well_formed(*part, a, b), "a range's spans are sorted and inside it");
    if (!opening.spent() && !whole.spent() && !frame.spent())
        check(*part == cut(*all, a, b), "a range gets what the whole text has there");

    // An edit at the range's start: it removes up to 7 bytes and types the chosen text.
    const hl::TextEdit edit{a, std::min(length, a + data[size - 1] % 8u), std::string(typed)};
    hl::Budget editing = hl::Budget::for_text(text.size() + typed.size());
    check(guard.run("the parse after the edit", editing, [&] { return doc.edit(edit, editing); })
              .has_value(),
          "an edit is parsed");
    const auto edited = guard.run("colouring the edited text", editing,
                                  [&] { return doc.highlight_all(editing); });
    check(edited.has_value(), "the edited text is coloured");
    const std::string& after = doc.text();
    check(well_formed(*edited, 0, static_cast<std::uint32_t>(after.size())),
          "the edited text's spans are sorted and inside it");

    hl::Document again(language);
    hl::Budget afresh = hl::Budget::for_text(after.size());
    check(guard.run("a fresh parse of the edited text", afresh,
                    [&] { return again.set_text(after, afresh); })
              .has_value(),
          "the edited text parses afresh");
    const auto fresh = guard.run("colouring the fresh parse", afresh,
                                 [&] { return again.highlight_all(afresh); });
    check(fresh.has_value(), "the fresh parse is coloured");
    if (!editing.spent() && !afresh.spent() && *edited != *fresh) {
        describe_difference(language_name, text, edit, after, *edited, *fresh);
        check(false, "an edited text gets the spans of a fresh parse");
    }
    return 0;
}
