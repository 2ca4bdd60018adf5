#pragma once
// Helpers shared by the highlighting tests.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/preview_text/highlight/document.hpp"
#include "orvane/preview_text/highlight/language.hpp"

namespace orvane::preview_text::highlight {

// Spans print as "[start, end) capture" in failure messages.
inline void PrintTo(const Span& s, std::ostream* os) {
    *os << "[" << s.start << ", " << s.end << ") " << s.name();
}

}  // namespace orvane::preview_text::highlight

namespace orvane::preview_text::highlight::testing {

// The spans of a whole text in an editor language; fails the test when the
// language has no grammar.
inline std::vector<Span> spans_of(std::string_view language, std::string text) {
    const Language* lang = find_language(language);
    EXPECT_NE(lang, nullptr) << "no grammar for " << language;
    Document doc(lang);
    EXPECT_TRUE(doc.set_text(std::move(text)).has_value());
    auto spans = doc.highlight_all();
    EXPECT_TRUE(spans.has_value());
    return spans ? *spans : std::vector<Span>{};
}

// The capture painted on one byte; empty for plain text.
inline std::string capture_at(const std::vector<Span>& spans, std::size_t offset) {
    for (const Span& s : spans) {
        if (s.start <= offset && offset < s.end) return std::string(s.name());
    }
    return "";
}

// The spans as "start-end capture 'text'" lines, for failure messages.
inline std::string describe(const std::vector<Span>& spans, std::string_view text) {
    std::string out;
    for (const Span& s : spans) {
        out += std::to_string(s.start) + "-" + std::to_string(s.end) + " " + std::string(s.name());
        if (s.end <= text.size()) {
            out += " '" + std::string(text.substr(s.start, s.end - s.start)) + "'";
        }
        out += "\n";
    }
    return out;
}

// Checks the spans are sorted, non-overlapping, non-empty and inside the text.
inline ::testing::AssertionResult well_formed(const std::vector<Span>& spans, std::size_t size) {
    std::uint32_t last = 0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const Span& s = spans[i];
        if (s.start >= s.end || s.end > size || s.start < last) {
            return ::testing::AssertionFailure()
                   << "span " << i << " [" << s.start << ", " << s.end << ") after " << last
                   << " in a text of " << size << " bytes";
        }
        last = s.end;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace orvane::preview_text::highlight::testing
