// Prints, per language, wall and processor time of: query compile on first use (once per
// process), parse and whole-file highlight (medians of 5 runs on a fresh document each),
// and of 20 one-character edits each followed by the re-highlight of the 100 lines around
// it (medians, and the slowest edit's wall time); the load before and after. No target.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "../support/compare.hpp"
#include "orvane/preview_text/highlight/document.hpp"
#include "orvane/preview_text/highlight/language.hpp"

namespace hl = orvane::preview_text::highlight;
namespace bench = orvane::bench;

namespace {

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
    const hl::Language* lang = nullptr;
    const bench::Cost compile = bench::cost_of([&] { lang = hl::find_language(language); });
    if (!lang) {
        std::printf("%s: no grammar\n", language);
        return;
    }

    constexpr int kRuns = 5;
    std::vector<double> parse_wall, parse_cpu, whole_wall, whole_cpu;
    std::size_t spans = 0;
    for (int run = 0; run < kRuns; ++run) {
        hl::Document fresh(lang);
        const bench::Cost parse = bench::cost_of([&] { (void)fresh.set_text(text); });
        std::expected<std::vector<hl::Span>, hl::Cancelled> all;
        const bench::Cost whole = bench::cost_of([&] { all = fresh.highlight_all(); });
        spans = all ? all->size() : 0;
        parse_wall.push_back(parse.wall_ms);
        parse_cpu.push_back(parse.cpu_ms);
        whole_wall.push_back(whole.wall_ms);
        whole_cpu.push_back(whole.cpu_ms);
    }

    hl::Document doc(lang);
    (void)doc.set_text(text);
    (void)doc.highlight_all();
    std::vector<double> edit_wall, edit_cpu;
    for (int i = 0; i < 20; ++i) {
        // A character typed into a line near the middle, then deleted again.
        std::size_t at = doc.text().find('\n', doc.text().size() / 2 + i * 997) + 5;
        const bool insert = i % 2 == 0;
        std::expected<std::vector<hl::Span>, hl::Cancelled> window;
        const bench::Cost edit = bench::cost_of([&] {
            (void)doc.edit({static_cast<std::uint32_t>(at),
                            static_cast<std::uint32_t>(insert ? at : at + 1), insert ? "x" : ""});
            const auto [ws, we] = window_around(doc.text(), at);
            window = doc.highlight(ws, we);
        });
        if (!window) std::printf("cancelled\n");
        edit_wall.push_back(edit.wall_ms);
        edit_cpu.push_back(edit.cpu_ms);
    }
    std::printf("%s, %.2f MB:\n", language, text.size() / 1e6);
    std::printf("  %-36s %8.2f ms wall %8.2f ms cpu\n", "queries, first use", compile.wall_ms,
                compile.cpu_ms);
    std::printf("  %-36s %8.2f ms wall %8.2f ms cpu\n", "parse", bench::median(parse_wall),
                bench::median(parse_cpu));
    std::printf("  %-36s %8.2f ms wall %8.2f ms cpu  (%zu spans)\n", "whole-file highlight",
                bench::median(whole_wall), bench::median(whole_cpu), spans);
    std::printf("  %-36s %8.2f ms wall %8.2f ms cpu  (slowest %.2f ms wall)\n",
                "edit + 100-line window", bench::median(edit_wall), bench::median(edit_cpu),
                *std::max_element(edit_wall.begin(), edit_wall.end()));
}

}  // namespace

int main() {
    bench::print_load("before");
    run("cpp", generate_cpp(1'000'000));
    run("javascript", generate_js(1'000'000));
    bench::print_load("after");
    return 0;
}
