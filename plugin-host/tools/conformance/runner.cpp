// Runs the converted conformance commands against the host's component reader.
//
//   orvane-conformance OUTDIR [--nyi FILE] [--select FILE] [--verbose] [--write-passing FILE]
//
// OUTDIR is what convert.mjs wrote. --select runs only the listed scripts ("dir/x.wast")
// and commands ("dir/x.wast:LINE") and exits 1 when one of them fails. --write-passing
// writes such a list: every script without a failure whole, the passing commands of the
// others one by one. The summary lines
// start with "conformance" so that they are never taken for a test run's result.

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "orvane/plugin_host/component/binary.hpp"

namespace fs = std::filesystem;
namespace component = orvane::plugin_host::component;

namespace {

struct Counts {
    int passed = 0, failed = 0, unconvertible = 0, refused = 0, nyi = 0, not_run = 0;
    void add(const Counts& o) {
        passed += o.passed, failed += o.failed, unconvertible += o.unconvertible,
            refused += o.refused;
        nyi += o.nyi, not_run += o.not_run;
    }
    std::string text() const {
        return fmt::format(
            "passed {} | failed {} | not convertible {} | refused by design {} | nyi {} | not run "
            "{}",
            passed, failed, unconvertible, refused, nyi, not_run);
    }
};

enum class Outcome { Passed, Failed, Unconvertible, Refused, NotRun };

std::vector<uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Decodes and validates; gives the refusal text, empty when the reader accepts.
std::string refusal(const std::vector<uint8_t>& bytes, bool* by_design) {
    *by_design = false;
    auto decoded = component::decode_component(bytes);
    if (!decoded) return decoded.error().message();
    if (auto v = component::validate(**decoded); !v) return v.error().message();
    if (auto f = component::check_host_features(**decoded); !f) {
        *by_design = true;
        return f.error().message();
    }
    return {};
}

std::set<std::string> read_lines(const std::string& file) {
    std::set<std::string> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line.starts_with("./")) line = line.substr(2);
        out.insert(line);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fmt::print(stderr,
                   "usage: orvane-conformance OUTDIR [--nyi FILE] [--select FILE] [--verbose]\n");
        return 2;
    }
    const fs::path out_dir = argv[1];
    std::set<std::string> nyi, select;
    bool selecting = false, verbose = false;
    std::string write_passing;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--nyi" && i + 1 < argc)
            nyi = read_lines(argv[++i]);
        else if (arg == "--select" && i + 1 < argc)
            select = read_lines(argv[++i]), selecting = true;
        else if (arg == "--verbose")
            verbose = true;
        else if (arg == "--write-passing" && i + 1 < argc)
            write_passing = argv[++i];
    }

    std::vector<fs::path> lists;
    for (const auto& entry : fs::recursive_directory_iterator(out_dir)) {
        if (entry.path().extension() == ".jsonl") lists.push_back(entry.path());
    }
    std::sort(lists.begin(), lists.end());

    Counts total;
    bool selected_failed = false;
    std::vector<std::string> passing;
    for (const fs::path& list : lists) {
        const std::string script = fs::relative(list, out_dir).replace_extension(".wast").string();
        const bool whole = select.count(script) > 0;
        const bool listed_nyi = nyi.count(script) > 0;
        Counts counts;
        std::vector<std::string> notes;
        std::ifstream in(list);
        std::string line;
        bool any_selected = false;
        std::vector<std::string> passed_lines;
        while (std::getline(in, line)) {
            if (line.empty()) continue;
            const auto command = nlohmann::json::parse(line);
            const int at = command["line"].get<int>();
            const std::string kind = command["kind"].get<std::string>();
            const bool chosen =
                !selecting || whole || select.count(fmt::format("{}:{}", script, at));
            if (!chosen) continue;
            any_selected = true;
            Outcome outcome;
            std::string ours, expected = command["expect"].is_string()
                                             ? command["expect"].get<std::string>()
                                             : "";
            if (kind != "valid" && kind != "invalid" && kind != "malformed") {
                outcome = Outcome::NotRun;
            } else if (command["status"] != "ok") {
                outcome = Outcome::Unconvertible;
                ours = command.value("why", "");
            } else {
                bool by_design = false;
                ours = refusal(read_file(list.parent_path() / list.stem() /
                                         command["file"].get<std::string>()),
                               &by_design);
                if (kind == "valid") {
                    outcome = ours.empty() ? Outcome::Passed
                              : by_design  ? Outcome::Refused
                                           : Outcome::Failed;
                } else {
                    outcome = ours.empty() ? Outcome::Failed
                              : by_design  ? Outcome::Refused
                                           : Outcome::Passed;
                }
            }
            if (listed_nyi && (outcome == Outcome::Passed || outcome == Outcome::Failed)) {
                ++counts.nyi;
                continue;
            }
            switch (outcome) {
                case Outcome::Passed:
                    ++counts.passed;
                    passed_lines.push_back(fmt::format("{}:{}", script, at));
                    break;
                case Outcome::Failed:
                    ++counts.failed;
                    notes.push_back(fmt::format("  line {}: {}: {}{}", at, kind,
                                                ours.empty() ? "accepted" : "refused: " + ours,
                                                kind == "valid" ? "" : " | expected: " + expected));
                    break;
                case Outcome::Unconvertible:
                    ++counts.unconvertible;
                    if (verbose)
                        notes.push_back(fmt::format("  line {}: not convertible: {}", at, ours));
                    break;
                case Outcome::Refused:
                    ++counts.refused;
                    if (verbose)
                        notes.push_back(fmt::format("  line {}: refused by design: {}", at, ours));
                    break;
                case Outcome::NotRun:
                    ++counts.not_run;
                    break;
            }
            if (verbose && outcome == Outcome::Passed && kind != "valid") {
                notes.push_back(
                    fmt::format("  line {}: ours: {} | expected: {}", at, ours, expected));
            }
        }
        if (!any_selected) continue;
        if (counts.failed == 0 && counts.passed + counts.refused > 0) {
            passing.push_back(script);
        } else {
            passing.insert(passing.end(), passed_lines.begin(), passed_lines.end());
        }
        if (selecting && counts.failed > 0) selected_failed = true;
        fmt::print("conformance {}: {}\n", script, counts.text());
        for (const auto& n : notes)
            fmt::print("{}\n", n);
        total.add(counts);
    }
    fmt::print("conformance total: {}\n", total.text());
    if (!write_passing.empty()) {
        std::ofstream out(write_passing);
        out << "# Conformance scripts (whole) and commands (script:line) that pass; ctest runs "
               "these.\n";
        for (const auto& p : passing)
            out << p << "\n";
    }
    return selected_failed ? 1 : 0;
}
