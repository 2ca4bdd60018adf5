// Prints, per language, wall and processor time of: query compile on first use (once per
// process), parse and whole-file highlight (medians of 5 runs on a fresh document each),
// and of 20 one-character edits each followed by the re-highlight of the 100 lines around
// it (medians, and the slowest edit's wall time); the load before and after. No target.
//
// Then what opening a file in the editor costs the pool (parse and the first 150 lines'
// colours, within the budget of the text's size) for text nested as deep as it is long (a
// line of brackets, as a hostile file holds it) in JSON, JavaScript, C++ and Lua, next to
// ordinary JSON of the same size: each run in a fresh process, for its peak resident size and
// what the document holds; medians over 5 rounds, the sides of each size taken in turn. Last,
// the same for ordinary files of 2 MiB in each language, next to the memory bound.
//
// --shapes KIB: hostile shapes of that size in every grammar, each in a fresh process (see
// run_shapes); --files FILE...: files opened and coloured whole within their budget.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../support/compare.hpp"
#include "orvane/preview_text/highlight/document.hpp"
#include "orvane/preview_text/highlight/language.hpp"
#include "orvane/preview_text/language.hpp"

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
    // The budget the editor's jobs have: enough for all of an ordinary text.
    const auto budget = [&] { return hl::Budget::for_text(text.size()); };
    for (int run = 0; run < kRuns; ++run) {
        hl::Document fresh(lang);
        hl::Budget parsing = budget();
        const bench::Cost parse = bench::cost_of([&] { (void)fresh.set_text(text, parsing); });
        std::expected<std::vector<hl::Span>, hl::Cancelled> all;
        hl::Budget colouring = budget();
        const bench::Cost whole = bench::cost_of([&] { all = fresh.highlight_all(colouring); });
        spans = all ? all->size() : 0;
        parse_wall.push_back(parse.wall_ms);
        parse_cpu.push_back(parse.cpu_ms);
        whole_wall.push_back(whole.wall_ms);
        whole_cpu.push_back(whole.cpu_ms);
    }

    hl::Document doc(lang);
    hl::Budget opening = budget();
    (void)doc.set_text(text, opening);
    (void)doc.highlight_all(opening);
    std::vector<double> edit_wall, edit_cpu;
    for (int i = 0; i < 20; ++i) {
        // A character typed into a line near the middle, then deleted again.
        std::size_t at = doc.text().find('\n', doc.text().size() / 2 + i * 997) + 5;
        const bool insert = i % 2 == 0;
        std::expected<std::vector<hl::Span>, hl::Cancelled> window;
        const bench::Cost edit = bench::cost_of([&] {
            hl::Budget editing = budget();
            (void)doc.edit({static_cast<std::uint32_t>(at),
                            static_cast<std::uint32_t>(insert ? at : at + 1), insert ? "x" : ""},
                           editing);
            const auto [ws, we] = window_around(doc.text(), at);
            window = doc.highlight(ws, we, editing);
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

// An array of small records, a line each.
std::string generate_json(std::size_t size) {
    std::string out = "[\n";
    for (int i = 0; out.size() < size; ++i) {
        const std::string n = std::to_string(i);
        out += "  {\"id\": " + n + ", \"name\": \"item " + n +
               "\", \"ok\": true, \"v\": [1, 2.5, null]},\n";
    }
    return out + "  {}\n]\n";
}

// The same records on one line.
std::string generate_minified_json(std::size_t size) {
    std::string out = "[";
    for (int i = 0; out.size() < size; ++i) {
        const std::string n = std::to_string(i);
        out += "{\"id\":" + n + ",\"name\":\"item " + n + "\",\"ok\":true,\"v\":[1,2.5,null]},";
    }
    return out + "{}]";
}

// A Lua data file of a record a line, one of the densest ordinary trees found.
std::string generate_lua_data(std::size_t size) {
    std::string out = "return {\n";
    for (int i = 0; out.size() < size; ++i) {
        const std::string n = std::to_string(i);
        out += "{id=" + n + ",name=\"item " + n + "\",pos={x=" + n +
               ",y=7},tags={\"a\",\"b\"},ok=true},\n";
    }
    return out + "}\n";
}

// Markdown of short paragraphs with inline markup, the densest ordinary tree found, and two
// grammars' trees over most bytes.
std::string generate_markdown(std::size_t size) {
    std::string out = "# Notes\n\n";
    for (int i = 0; out.size() < size; ++i) {
        const std::string n = std::to_string(i);
        out += "## Section " + n + "\n\nSome **bold " + n + "** and `code " + n +
               "` with a [link](http://x.org/" + n + ") and _more_ text.\n\n- an *item*\n\n";
    }
    return out;
}

// Texts that send a grammar's parser into its error recovery or its scanners to the end of
// the text, as a hostile file holds them: a tag repeated, lines of a list, brackets nested as
// deep as the text is long, strings and comments that never close.
struct Shape {
    const char* name;
    const char* piece;  // repeated to the size
};
constexpr Shape kShapes[] = {
    {"<a>", "<a>"},     {"[1, 2],", "[1, 2],\n"}, {"(", "("},   {"[", "["},
    {"{", "{"},         {"\"a", "\"a"},           {"'a", "'a"}, {"/*a", "/*a"},
    {"`a", "`a"},       {"<!--", "<!--a"},        {"#\"a", "#\"a"},
};

std::string shape_text(const Shape& shape, std::size_t size) {
    std::string out;
    while (out.size() < size)
        out += shape.piece;
    out.resize(size);
    return out;
}

// Child: what the editor's job costs for a shape in a language: opening it (the parse and
// the first 150 lines' colours, within the budget of its size) and an edit in its middle
// with the colours of the lines around it. Prints both jobs' processor time, the steps they
// used and whether their budgets ran out.
int shape_in_child(std::size_t language, std::size_t shape, std::size_t size) {
    if (language >= hl::languages().size() || shape >= std::size(kShapes)) return 1;
    const hl::Language* lang = hl::languages()[language];
    (void)lang->diagnostics();  // the queries compile outside what is measured
    const std::string text = shape_text(kShapes[shape], size);
    hl::Document doc(lang);
    hl::Budget opening = hl::Budget::for_text(text.size());
    bench::Cost parse;
    const bench::Cost open = bench::cost_of([&] {
        parse = bench::cost_of([&] { (void)doc.set_text(text, opening); });
        (void)doc.highlight(0, static_cast<std::uint32_t>(std::min<std::size_t>(size, 6000)),
                            opening);
    });
    const auto middle = static_cast<std::uint32_t>(size / 2);
    hl::Budget editing = hl::Budget::for_text(text.size() + 1);
    const bench::Cost edit = bench::cost_of([&] {
        (void)doc.edit({middle, middle, "x"}, editing);
        (void)doc.highlight(middle - std::min<std::uint32_t>(middle, 3000), middle + 3000,
                            editing);
    });
    std::printf("%.3f %llu %d %.3f %llu %d %s %.3f\n", open.cpu_ms,
                static_cast<unsigned long long>(opening.used()), opening.spent() ? 1 : 0,
                edit.cpu_ms, static_cast<unsigned long long>(editing.used()),
                editing.spent() ? 1 : 0, std::string(lang->name()).c_str(), parse.cpu_ms);
    return 0;
}

// Every shape in every grammar, each in a fresh process: per grammar the slowest job (the
// opening or the edit), its shape, and the steps it used; the budget spent or not. Each
// job's processor time over its budget's steps is what a step cost.
void run_shapes(std::size_t size) {
    std::printf(
        "hostile shapes of %zu KiB, the editor's jobs (open: parse and the first 150 lines; "
        "an edit in the middle and its lines), one run each in a fresh process; per grammar "
        "the slowest job and the most processor time a step of its budget took:\n",
        size / 1024);
    double worst_overall = 0;
    for (std::size_t index = 0; index < hl::languages().size(); ++index) {
        const hl::Language* lang = hl::languages()[index];
        if (!lang->has_highlights()) continue;
        const std::string name(lang->name());
        double worst = 0, worst_per_step = 0;
        std::size_t worst_shape = 0;
        unsigned long long worst_steps = 0;
        bool worst_spent = false;
        std::string spent_shapes;
        for (std::size_t s = 0; s < std::size(kShapes); ++s) {
            const std::string out = bench::run_self_for_output(
                {"--shape", std::to_string(index), std::to_string(s), std::to_string(size)});
            double cpu[2] = {};
            unsigned long long steps[2] = {};
            int spent[2] = {};
            if (std::sscanf(out.c_str(), "%lf %llu %d %lf %llu %d", &cpu[0], &steps[0], &spent[0],
                            &cpu[1], &steps[1], &spent[1]) != 6) {
                std::printf("  %s %s: the child failed\n", name.c_str(), kShapes[s].name);
                continue;
            }
            for (int j = 0; j < 2; ++j) {
                if (cpu[j] > worst) {
                    worst = cpu[j];
                    worst_shape = s;
                    worst_steps = steps[j];
                    worst_spent = spent[j] != 0;
                }
                // Below a millisecond the process's own noise is most of it.
                if (cpu[j] > 1 && steps[j] > 0)
                    worst_per_step = std::max(worst_per_step, cpu[j] * 1e6 / double(steps[j]));
            }
            if (spent[0] || spent[1]) spent_shapes += std::string(" ") + kShapes[s].name;
        }
        worst_overall = std::max(worst_overall, worst);
        // Grammars that serve several file types under one name (embedded_template) by theirs.
        const std::string types(lang->file_types());
        const std::string label = name + " (" + types.substr(0, types.find(' ')) + ")";
        std::printf("  %-28s slowest %9.1f ms cpu (%s, %llu steps%s), at most %6.0f ns a step;"
                    " budget spent on:%s\n",
                    label.c_str(), worst, kShapes[worst_shape].name, worst_steps,
                    worst_spent ? ", spent" : "", worst_per_step,
                    spent_shapes.empty() ? " none" : spent_shapes.c_str());
    }
    std::printf("  slowest of all grammars: %.1f ms cpu\n", worst_overall);
}

// Files as the editor opens them, each with the language of its name: the parse and the
// whole file's colours within the budget of its size, their processor time, the steps they
// used, whether the budget ran out, and how far the colours reach.
void run_files(int count, char** paths) {
    for (int i = 0; i < count; ++i) {
        std::FILE* f = std::fopen(paths[i], "rb");
        if (!f) {
            std::printf("  %s: cannot be read\n", paths[i]);
            continue;
        }
        std::string text;
        char chunk[65536];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
        std::fclose(f);
        const std::string language = orvane::preview_text::language_for_file_name(
            std::string(std::strrchr(paths[i], '/') ? std::strrchr(paths[i], '/') + 1 : paths[i]));
        const hl::Language* lang = hl::find_language(language);
        if (!lang) {
            std::printf("  %s: plain text (%s)\n", paths[i], language.c_str());
            continue;
        }
        (void)lang->diagnostics();
        hl::Document doc(lang);
        hl::Budget budget = hl::Budget::for_text(text.size());
        std::size_t spans = 0;
        std::uint32_t reach = 0;
        const bench::Cost cost = bench::cost_of([&] {
            (void)doc.set_text(text, budget);
            const auto all = doc.highlight_all(budget);
            spans = all ? all->size() : 0;
            reach = all && !all->empty() ? all->back().end : 0;
        });
        std::printf("  %-60s %-10s %8zu bytes %9.1f ms cpu %9llu steps (%.1f a byte)%s, %zu spans "
                    "to byte %u\n",
                    paths[i], language.c_str(), text.size(), cost.cpu_ms,
                    static_cast<unsigned long long>(budget.used()),
                    double(budget.used()) / double(std::max<std::size_t>(1, text.size())),
                    budget.spent() ? ", budget spent" : "", spans, reach);
    }
}

// The text a child opens: "ordinary" text of its language, "minified" JSON, or a line of
// the one bracket given.
std::string text_of(std::string_view language, std::string_view kind, std::size_t size) {
    if (kind.size() == 1) return std::string(size, kind[0]);
    if (kind == "minified") return generate_minified_json(size);
    if (language == "javascript") return generate_js(size);
    if (language == "cpp") return generate_cpp(size);
    if (language == "lua") return generate_lua_data(size);
    if (language == "markdown") return generate_markdown(size);
    return generate_json(size);
}

// The bracket that nests in each language.
struct Nested {
    const char* language;
    char bracket;
};
constexpr Nested kNested[] = {{"json", '['}, {"javascript", '['}, {"cpp", '{'}, {"lua", '{'}};

// Child: opens the text as the editor's job does and prints the parse's and the colours'
// wall and processor time, the peak resident size, the spans, whether the budget ran out and
// what the document holds.
int open_in_child(const char* language, const char* kind, std::size_t size) {
    const std::string text = text_of(language, kind, size);
    const hl::Language* lang = hl::find_language(language);
    std::size_t first_screen = 0;
    for (int lines = 0; lines < 150 && first_screen < text.size(); ++lines) {
        first_screen = text.find('\n', first_screen + 1);
        if (first_screen == std::string::npos) first_screen = text.size();
    }
    hl::Document doc(lang);
    hl::Budget budget = hl::Budget::for_text(text.size());
    const bench::Cost parse = bench::cost_of([&] { (void)doc.set_text(text, budget); });
    std::size_t spans = 0;
    const bench::Cost colours = bench::cost_of([&] {
        const auto coloured = doc.highlight(0, static_cast<std::uint32_t>(first_screen), budget);
        spans = coloured ? coloured->size() : 0;
    });
    std::printf("%.3f %.3f %.3f %.3f %ld %zu %d %zu\n", parse.wall_ms, parse.cpu_ms,
                colours.wall_ms, colours.cpu_ms, bench::peak_rss_kib(), spans,
                budget.spent() ? 1 : 0, doc.memory_held());
    return 0;
}

struct Opened {
    std::vector<double> parse_wall, parse_cpu, colours_wall, colours_cpu, peak_mb, held_mb;
    std::size_t spans = 0;
    bool spent = false;
};

// One child's figures; false when it printed none.
bool open_once(Opened& into, const char* language, const char* kind, std::size_t size) {
    const std::string out =
        bench::run_self_for_output({"--open", language, kind, std::to_string(size)});
    double figures[4] = {};
    long peak = 0;
    int spent = 0;
    std::size_t held = 0;
    if (std::sscanf(out.c_str(), "%lf %lf %lf %lf %ld %zu %d %zu", &figures[0], &figures[1],
                    &figures[2], &figures[3], &peak, &into.spans, &spent, &held) != 8) {
        std::printf("  %s %s: the child failed\n", language, kind);
        return false;
    }
    into.parse_wall.push_back(figures[0]);
    into.parse_cpu.push_back(figures[1]);
    into.colours_wall.push_back(figures[2]);
    into.colours_cpu.push_back(figures[3]);
    into.peak_mb.push_back(static_cast<double>(peak) / 1024.0);
    into.held_mb.push_back(static_cast<double>(held) / 1e6);
    into.spent = spent != 0;
    return true;
}

void print_opened(const char* what, const Opened& o, const std::vector<double>& ratios) {
    std::printf(
        "  %-16s parse %9.2f ms wall %9.2f ms cpu, colours %9.2f ms wall %9.2f ms cpu, "
        "%7.1f MB peak, %7.1f MB held  (%zu spans%s)",
        what, bench::median(o.parse_wall), bench::median(o.parse_cpu),
        bench::median(o.colours_wall), bench::median(o.colours_cpu), bench::median(o.peak_mb),
        bench::median(o.held_mb), o.spans, o.spent ? ", budget spent" : "");
    if (!ratios.empty()) std::printf("  %.2fx ordinary", bench::median(ratios));
    std::printf("\n");
}

double total_wall(const Opened& o) {
    return o.parse_wall.back() + o.colours_wall.back();
}

void run_nested() {
    constexpr int kRounds = 5;
    std::printf(
        "opening in the editor, the pool's job: medians of %d rounds, each side in a "
        "fresh process in turn, and of the pairwise ratios of wall time to ordinary "
        "JSON's:\n",
        kRounds);
    for (const std::size_t kib : {32u, 64u, 128u, 2048u}) {
        const std::size_t size = kib * 1024;
        Opened ordinary;
        Opened nested[std::size(kNested)];
        std::vector<double> ratios[std::size(kNested)];
        for (int round = 0; round < kRounds; ++round) {
            if (!open_once(ordinary, "json", "ordinary", size)) return;
            for (std::size_t i = 0; i < std::size(kNested); ++i) {
                const char bracket[] = {kNested[i].bracket, 0};
                if (!open_once(nested[i], kNested[i].language, bracket, size)) return;
                ratios[i].push_back(total_wall(nested[i]) / total_wall(ordinary));
            }
        }
        std::printf(" %zu KiB:\n", kib);
        print_opened("ordinary json", ordinary, {});
        for (std::size_t i = 0; i < std::size(kNested); ++i) {
            const std::string what = std::string(kNested[i].language) + " of " + kNested[i].bracket;
            print_opened(what.c_str(), nested[i], ratios[i]);
        }
    }
}

// Ordinary files of the preview's cap, among them the densest trees found: what opening each
// costs and what its document holds next to the memory bound of its size.
void run_ordinary() {
    constexpr int kRounds = 3;
    constexpr std::size_t kCap = 2 * 1024 * 1024;
    std::printf(
        "ordinary files of 2 MiB opened as above, medians of %d rounds; the memory bound "
        "of that size is %.1f MB:\n",
        kRounds, static_cast<double>(hl::Document::memory_bound(kCap)) / 1e6);
    const struct {
        const char* language;
        const char* kind;
        const char* what;
    } files[] = {{"json", "ordinary", "json"},
                 {"json", "minified", "json minified"},
                 {"javascript", "ordinary", "javascript"},
                 {"cpp", "ordinary", "cpp"},
                 {"lua", "ordinary", "lua data"},
                 {"markdown", "ordinary", "markdown"}};
    for (const auto& f : files) {
        Opened opened;
        for (int round = 0; round < kRounds; ++round) {
            if (!open_once(opened, f.language, f.kind, kCap)) return;
        }
        print_opened(f.what, opened, {});
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--open") == 0)
        return open_in_child(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10));
    if (argc == 5 && std::strcmp(argv[1], "--shape") == 0)
        return shape_in_child(std::strtoull(argv[2], nullptr, 10),
                              std::strtoull(argv[3], nullptr, 10),
                              std::strtoull(argv[4], nullptr, 10));
    if (argc >= 3 && std::strcmp(argv[1], "--files") == 0) {
        run_files(argc - 2, argv + 2);
        return 0;
    }
    // Only the hostile shapes, at a size in KiB (the fuzz target's 64 or the preview's 2048).
    if (argc == 3 && std::strcmp(argv[1], "--shapes") == 0) {
        run_shapes(std::strtoull(argv[2], nullptr, 10) * 1024);
        return 0;
    }
    bench::print_load("before");
    run("cpp", generate_cpp(1'000'000));
    run("javascript", generate_js(1'000'000));
    run_nested();
    run_ordinary();
    bench::print_load("after");
    return 0;
}
