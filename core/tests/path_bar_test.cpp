/*
 * Checks how a scheme and path become path bar segments, how wide those are estimated to be, and
 * how the middle ones fold into an ellipsis when space is short. build_segments makes the list,
 * estimate_segments_width measures it and collapse_segments compares that width with the space
 * given. The show() overloads turn segments into text, hidden ones included, so a whole result can
 * be compared as one string.
 */
#include "orvane/core/path_bar.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace orvane::core::navigate {
namespace {

// One segment as "label>target" with a kind mark: "S" scheme, "D" directory, and
// "C[...]" for an ellipsis with its hidden segments.
std::string show(const PathSegment& s);

// Calls the overload for one segment, which calls this one again for the hidden segments of an
// ellipsis; that is why the other is declared first.
std::string show(std::span<const PathSegment> segments) {
    std::string out;
    for (const PathSegment& s : segments)
        out += (out.empty() ? "" : " ") + show(s);
    return out;
}

std::string show(const PathSegment& s) {
    std::string kind;
    if (std::holds_alternative<PathSegmentKind::Scheme>(s.kind.value)) kind = "S";
    if (std::holds_alternative<PathSegmentKind::Directory>(s.kind.value)) kind = "D";
    if (auto* c = std::get_if<PathSegmentKind::Collapsed>(&s.kind.value)) {
        kind = "C[" + show(c->hidden) + "]";
    }
    return kind + ":" + s.label + ">" + s.target.str();
}

TEST(BuildSegmentsTest, Table) {
    struct Case {
        std::string scheme, path, want;
    };
    // The first segment is "/" for "file" and the scheme with a colon otherwise. Empty and "."
    // parts are dropped, as in /Users//me/./docs. A "..", a relative or empty path, or a NUL byte
    // gives no segments at all, not a shortened list. The NUL case passes its length of 4, because
    // a plain literal would end at the NUL and test the valid path /a.
    const Case cases[] = {
        {"file", "/", "D:/>/"},
        {"git", "/", "S:git:>/"},
        {"file", "/Users//me/./docs", "D:/>/ D:Users>/Users D:me>/Users/me D:docs>/Users/me/docs"},
        {"file", "/a/b/", "D:/>/ D:a>/a D:b>/a/b"},
        {"file", "//", "D:/>/"},
        {"sftp", "/srv/www", "S:sftp:>/ D:srv>/srv D:www>/srv/www"},
        {"File", "/x", "S:File:>/ D:x>/x"},  // only the exact "file" is the local disk
        {"", "/x", "S::>/ D:x>/x"},
        {"file", "/a/../b", ""},
        {"git", "/..", ""},
        {"file", "", ""},
        {"file", "relative/path", ""},
        {"file", std::string("/a\0b", 4), ""},
        {"file", "/Документы/файл", "D:/>/ D:Документы>/Документы D:файл>/Документы/файл"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(show(build_segments(c.scheme, c.path)), c.want)
            << "scheme \"" << c.scheme << "\" path \"" << c.path << "\"";
    }
}

std::vector<PathSegment> five_segments() {
    return build_segments("file", "/Users/me/Projects/app");
}

TEST(EstimateWidthTest, CountsCharactersNotBytes) {
    auto segments = five_segments();
    // A label takes 7 units a character plus 4, and each gap between segments takes 12. The labels
    // /, Users, me, Projects and app give 11 + 39 + 18 + 60 + 25 = 153, and four gaps add 48.
    EXPECT_EQ(estimate_segments_width(segments), 201.0f);
    EXPECT_EQ(estimate_segments_width({}), 0.0f);
    // Two-byte letters: four characters are 32 units, not the 60 their eight bytes give.
    EXPECT_EQ(estimate_segments_width(build_segments("file", "/файл")), 11.0f + 32.0f + 12.0f);
    // An ellipsis is one character, three bytes.
    auto collapsed = collapse_segments(segments, 100.0f);
    ASSERT_EQ(collapsed.size(), 3u);
    EXPECT_EQ(estimate_segments_width(std::span(collapsed).subspan(1, 1)), 11.0f);
}

TEST(CollapseSegmentsTest, FallingWidth) {
    const auto segments = five_segments();
    struct Case {
        float width;
        std::string want;
    };
    const std::string all = show(segments);
    // The full list needs 201. The first shorter form keeps the root, the ellipsis and the last
    // two segments: 11 + 11 + 60 + 25 plus three gaps of 12 is 143, so it still fits at 143.0 but
    // not at 142.9. The next form keeps only the last segment after the ellipsis and is used even
    // at 50, although it needs 71. A width that is zero, negative or NaN leaves the list as it is.
    // The ellipsis leads to the last segment it hides.
    const Case cases[] = {
        {1000.0f, all},
        {201.0f, all},
        {200.9f,
         "D:/>/ C[D:Users>/Users D:me>/Users/me]:…>/Users/me D:Projects>/Users/me/Projects "
         "D:app>/Users/me/Projects/app"},
        {150.0f,
         "D:/>/ C[D:Users>/Users D:me>/Users/me]:…>/Users/me D:Projects>/Users/me/Projects "
         "D:app>/Users/me/Projects/app"},
        {143.0f,
         "D:/>/ C[D:Users>/Users D:me>/Users/me]:…>/Users/me D:Projects>/Users/me/Projects "
         "D:app>/Users/me/Projects/app"},
        {142.9f,
         "D:/>/ C[D:Users>/Users D:me>/Users/me D:Projects>/Users/me/Projects]:…>/Users/me/"
         "Projects D:app>/Users/me/Projects/app"},
        {100.0f,
         "D:/>/ C[D:Users>/Users D:me>/Users/me D:Projects>/Users/me/Projects]:…>/Users/me/"
         "Projects D:app>/Users/me/Projects/app"},
        {50.0f,
         "D:/>/ C[D:Users>/Users D:me>/Users/me D:Projects>/Users/me/Projects]:…>/Users/me/"
         "Projects D:app>/Users/me/Projects/app"},
        {0.0f, all},
        {-5.0f, all},
        {std::numeric_limits<float>::quiet_NaN(), all},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(show(collapse_segments(segments, c.width)), c.want) << "width " << c.width;
    }
}

// With three segments, keeping the root and the last two would leave nothing to hide, so the
// middle one is folded at once.
TEST(CollapseSegmentsTest, ThreeSegmentsSkipTheFourSegmentForm) {
    const auto segments = build_segments("git", "/src/very-long-directory-name");
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(show(collapse_segments(segments, 10.0f)),
              "S:git:>/ C[D:src>/src]:…>/src D:very-long-directory-name>/src/"
              "very-long-directory-name");
}

// The root and the last segment are always kept, so a list of two has nothing to fold, however
// small the width.
TEST(CollapseSegmentsTest, TwoSegmentsNeverCollapse) {
    const auto segments = build_segments("file", "/a-very-long-directory-name-indeed");
    ASSERT_EQ(segments.size(), 2u);
    for (float width : {1.0f, 10.0f, 80.0f}) {
        EXPECT_EQ(collapse_segments(segments, width), segments) << "width " << width;
    }
    EXPECT_TRUE(collapse_segments({}, 10.0f).empty());
}

}  // namespace
}  // namespace orvane::core::navigate
