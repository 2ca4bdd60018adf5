// Prints, per language: query compile on first use, parse, whole-file
// highlight, and the median of 20 one-character edits each followed by the
// re-highlight of the 100 lines around it.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "orvane/preview_text/highlight/document.hpp"
#include "orvane/preview_text/highlight/language.hpp"

namespace hl = orvane::preview_text::highlight;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string generate_cpp(std::size_t size) {
    std::string out = "#include <string>\n#include <vector>\n\nnamespace gen {\n\n";
    for (int i = 0; out.size() < size; ++i) {
        const std::string n = std::to_string(i);
        out += "// Item " + n + ": a generated class with a comment.\n";
        out += "template <typename T>\nclass Item" + n + " : public Base {\n  public:\n";
        out += "    explicit Item" + n + "(T value) : value_(value) {}\n";
        out += "    /* Returns the label. */\n";
        out += "    std::string label() const {\n";
        out += "        if (value_ > " + n + ") return \"big " + n + "\\n\";\n";
        out += "        for (int k = 0; k < 10; ++k) total_ += k * 0x1F;\n";
        out += "        return std::to_string(total_) + R\"(raw)\";\n    }\n\n";
        out += "  private:\n    T value_;\n    mutable long total_ = 0;\n};\n\n";
    }
    return out + "}  // namespace gen\n";
}

std::string generate_js(std::size_t size) {
    std::string out = "'use strict';\nconst fs = require('fs');\n\n";
    for (int i = 0; out.size() < size; ++i) {
        const std::string n = std::to_string(i);
        out += "/**\n * Item " + n + ".\n * @param {number} value the value\n */\n";
        out += "function item" + n + "(value) {\n";
        out += "  const label = `item ${value} of " + n + "`;\n";
        out += "  if (/^[a-z]+$/.test(label)) { return null; }\n";
        out += "  for (let k = 0; k < 10; k++) { value += k * 0x1f; }\n";
        out += "  return { label, value, done: true }; // result\n}\n\n";
        out += "class Thing" + n + " extends Base {\n  get name() { return \"thing " + n +
               "\"; }\n}\n\n";
    }
    return out;
}

// The byte range of the 100 lines centred on an offset.
std::pair<std::uint32_t, std::uint32_t> window_around(const std::string& text, std::size_t at) {
    std::size_t start = at, end = at;
    for (int lines = 0; lines < 50 && start > 0; ++lines) {
        start = text.rfind('\n', start - 1);
        if (start == std::string::npos) {
            start = 0;
            break;
        }
    }
    for (int lines = 0; lines < 50 && end < text.size(); ++lines) {
        end = text.find('\n', end + 1);
        if (end == std::string::npos) end = text.size();
    }
    return {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)};
}

void run(const char* language, const std::string& text) {
    // The first lookup compiles the language's queries.
    auto t = Clock::now();
    const hl::Language* lang = hl::find_language(language);
    const double compile = ms_since(t);
    if (!lang) {
        std::printf("%s: no grammar\n", language);
        return;
    }

    hl::Document doc(lang);
    t = Clock::now();
    (void)doc.set_text(text);
    const double parse = ms_since(t);

    t = Clock::now();
    const auto all = doc.highlight_all();
    const double whole = ms_since(t);

    std::vector<double> edits;
    for (int i = 0; i < 20; ++i) {
        // A character typed into a line near the middle, then deleted again.
        std::size_t at = doc.text().find('\n', doc.text().size() / 2 + i * 997) + 5;
        const bool insert = i % 2 == 0;
        t = Clock::now();
        (void)doc.edit({static_cast<std::uint32_t>(at),
                        static_cast<std::uint32_t>(insert ? at : at + 1), insert ? "x" : ""});
        const auto [ws, we] = window_around(doc.text(), at);
        const auto spans = doc.highlight(ws, we);
        edits.push_back(ms_since(t));
        if (!spans) std::printf("cancelled\n");
    }
    std::sort(edits.begin(), edits.end());
    std::printf(
        "%-10s %7.2f MB  queries %6.1f ms  parse %7.1f ms  whole-file highlight %7.1f ms (%zu "
        "spans)  "
        "edit + 100-line window: median %5.2f ms, max %5.2f ms\n",
        language, text.size() / 1e6, compile, parse, whole, all ? all->size() : 0,
        edits[edits.size() / 2], edits.back());
}

}  // namespace

int main() {
    run("cpp", generate_cpp(1'000'000));
    run("javascript", generate_js(1'000'000));
    return 0;
}
