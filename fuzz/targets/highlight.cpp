// The highlighter: a text in any language, whatever its bytes, parses, colours and takes an
// edit within the budget of its size, and every answer holds sorted spans inside what was
// asked; a range that its budget pays for whole gets what the whole text has there.
//
// The input's first line names the editor language ("json", "cpp"; unknown: plain text).
// The next byte repeats the rest 1 to 16 times (nested text is a short piece repeated),
// up to 16 KiB; the input's last two bytes pick a range and an edit's place.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "orvane/preview_text/highlight/document.hpp"
#include "orvane/preview_text/highlight/language.hpp"

using orvane::fuzz::check;
namespace hl = orvane::preview_text::highlight;

namespace {

constexpr std::size_t kMaxText = 16 * 1024;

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = orvane::fuzz::as_text(data, size);
    const std::size_t line_end = input.find('\n');
    if (line_end == std::string_view::npos || line_end > 32 || input.size() < line_end + 2)
        return 0;
    const hl::Language* language = hl::find_language(input.substr(0, line_end));
    const auto repeat = static_cast<std::uint8_t>(input[line_end + 1]);
    const std::string_view body = input.substr(line_end + 2);
    std::string text;
    for (int i = 0; i <= repeat % 16 && text.size() < kMaxText; ++i) text += body;
    text.resize(std::min(text.size(), kMaxText));
    const auto length = static_cast<std::uint32_t>(text.size());

    hl::Document doc(language);
    hl::Budget opening = hl::Budget::for_text(text.size());
    check(doc.set_text(text, opening).has_value(), "a parse without a cancel flag ends");
    hl::Budget whole = hl::Budget::for_text(text.size());
    const auto all = doc.highlight_all(whole);
    check(all.has_value(), "the whole text is coloured");
    check(well_formed(*all, 0, length), "the whole text's spans are sorted and inside it");

    // A range picked by the last bytes, with a frame's budget.
    const std::uint32_t a = std::uint32_t(data[size - 2]) * 257 % (length + 1);
    const std::uint32_t b = std::min<std::uint32_t>(length, a + std::uint32_t(data[size - 1]) * 64);
    hl::Budget frame = hl::Budget::frame();
    const auto part = doc.highlight(a, b, frame);
    check(part.has_value(), "a range is coloured");
    check(well_formed(*part, a, b), "a range's spans are sorted and inside it");
    if (!opening.spent() && !whole.spent() && !frame.spent())
        check(*part == cut(*all, a, b), "a range gets what the whole text has there");

    // The body typed again at the range's start.
    hl::Budget editing = hl::Budget::for_text(text.size() + body.size());
    check(doc.edit({a, a, std::string(body.substr(0, 256))}, editing).has_value(),
          "an edit is parsed");
    const auto edited = doc.highlight_all(editing);
    check(edited.has_value(), "the edited text is coloured");
    check(well_formed(*edited, 0, static_cast<std::uint32_t>(doc.text().size())),
          "the edited text's spans are sorted and inside it");
    return 0;
}
