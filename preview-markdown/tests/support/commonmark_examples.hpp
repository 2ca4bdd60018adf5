#pragma once

// CommonMark's own examples (npm's commonmark-spec, 0.31.2), read as CommonMark's tooling
// reads them: a fence of 32 backticks and "example", the Markdown, a line holding ".", the
// HTML, a closing fence; "→" is a tab. The section is the last ATX heading before the
// example, and the examples are numbered from 1 in order.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::preview_markdown::commonmark {

struct CommonMarkExample {
    int number = 0;
    std::string section;
    std::string markdown;
    std::string html;
};

inline std::filesystem::path commonmark_examples_path() {
    return std::filesystem::path(ORVANE_NODE_MODULES) / "commonmark-spec" / "spec.txt";
}

inline void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

inline std::vector<CommonMarkExample> read_commonmark_examples(
    const std::filesystem::path& path = commonmark_examples_path()) {
    std::ifstream in(path, std::ios::binary);
    const std::string fence(32, '`');
    enum class Part { kProse, kMarkdown, kHtml } part = Part::kProse;
    std::vector<CommonMarkExample> examples;
    std::string section;
    CommonMarkExample example;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (part == Part::kProse) {
            if (line == "<!-- END TESTS -->") break;
            if (line == fence + " example") {
                part = Part::kMarkdown;
                example = {};
            } else if (const std::size_t hashes = line.find_first_not_of('#');
                       hashes > 0 && hashes != std::string::npos && line[hashes] == ' ') {
                section = line.substr(hashes + 1);
                section.erase(0, section.find_first_not_of(' '));
                section.erase(section.find_last_not_of(' ') + 1);
            }
            continue;
        }
        if (line == fence) {
            example.number = static_cast<int>(examples.size()) + 1;
            example.section = section;
            replace_all(example.markdown, "\u2192", "\t");
            replace_all(example.html, "\u2192", "\t");
            examples.push_back(std::move(example));
            part = Part::kProse;
        } else if (part == Part::kMarkdown && line == ".") {
            part = Part::kHtml;
        } else {
            (part == Part::kMarkdown ? example.markdown : example.html) += line + '\n';
        }
    }
    return examples;
}

}  // namespace orvane::preview_markdown::commonmark
