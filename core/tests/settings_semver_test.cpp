/*
 * Checks how semantic versions are parsed, printed and ordered, and then how one plugin file is
 * picked from several by version. Parsing yields an empty optional for a malformed text, and the
 * picking tests use that same empty optional for a file without a version. Two comparisons are
 * covered: compare_versions also orders build metadata, while compare_precedence ignores it.
 */
#include <gtest/gtest.h>

#include "orvane/core/settings/plugin_paths.hpp"
#include "orvane/core/settings/semver.hpp"

namespace {

using orvane::core::SemVer;

TEST(SettingsSemVer, Parsing) {
    // Each text must print back unchanged, so leading zeros in build metadata such as "+001" have
    // to survive. The last major number is the largest that 64 bits hold.
    for (const char* valid :
         {"0.0.0", "1.2.3", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7",
          "1.0.0-x.7.z.92", "1.0.0-x-y-z.--", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
          "1.0.0+001", "1.0.0+21AF26D3----117B344092BD", "18446744073709551615.0.0"}) {
        auto v = SemVer::parse(valid);
        ASSERT_TRUE(v) << valid;
        EXPECT_EQ(v->to_string(), valid);
    }
    // Leading zeros are refused in the three main numbers and in numeric pre-release identifiers,
    // though build metadata may have them. The major number ending in 616 is one more than 64 bits
    // hold and must fail, not wrap to 0.
    for (const char* invalid : {"",
                                "v1.0.0",
                                "1",
                                "1.2",
                                "1.2.3.4",
                                "01.2.3",
                                "1.02.3",
                                "1.2.03",
                                "1.2.3-",
                                "1.2.3+",
                                "1.2.3-01",
                                "1.2.3-a..b",
                                "1.2.3+a..b",
                                "1.2.3-a_b",
                                " 1.2.3",
                                "1.2.3 ",
                                "-1.2.3",
                                "1.2.-3",
                                "18446744073709551616.0.0",
                                "1.2.3-é"}) {
        EXPECT_FALSE(SemVer::parse(invalid)) << invalid;
    }
    auto v = SemVer::parse("1.2.3-rc.1+build.7");
    ASSERT_TRUE(v);
    // Identifiers are split at the dots and kept as text, even those made of digits.
    EXPECT_EQ(*v, (SemVer{1, 2, 3, {"rc", "1"}, {"build", "7"}}));
}

TEST(SettingsSemVer, OrderWithBuildMetadata) {
    // Each version is lower than the next.
    const char* ascending[] = {
        "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
        "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
        "1.0.0+1",      "1.0.0+01",      "1.0.0+2",          "1.0.0+10",
        "1.0.0+10.1",   "1.0.0+a",       "1.0.0+b",          "1.0.1",
        "1.2.0",        "1.10.0",        "2.0.0-0",          "2.0.0",
    };
    // Neighbours are compared in both directions, so a comparison that is not antisymmetric fails
    // too.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        const auto a = *SemVer::parse(ascending[i]);
        const auto b = *SemVer::parse(ascending[i + 1]);
        EXPECT_TRUE(compare_versions(a, b) < 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_TRUE(compare_versions(b, a) > 0) << ascending[i + 1] << " > " << ascending[i];
    }
    EXPECT_TRUE(compare_precedence(*SemVer::parse("1.0.0+1"), *SemVer::parse("1.0.0+9")) == 0);
    // Both numbers exceed 64 bits, so converting them to an integer would overflow. Comparing them
    // as plain text would be wrong as well, since "9" sorts after "1"; the shorter number has to
    // be the lower one.
    EXPECT_TRUE(compare_versions(*SemVer::parse("1.0.0-99999999999999999999"),
                                 *SemVer::parse("1.0.0-100000000000000000000")) < 0);
}

}  // namespace

namespace {

using orvane::core::pick_newest_candidate;
using orvane::core::WasmFileCandidate;
using orvane::core::WasmPluginSource;

TEST(SettingsPickNewest, VersionThenRankThenOrder) {
    // A null version stands for a file without one. A mistyped version would also end up as an
    // empty optional, so the literals below must be valid.
    auto c = [](const char* path, const char* version, WasmPluginSource source) {
        return WasmFileCandidate{path, version ? SemVer::parse(version) : std::nullopt, source};
    };
    using S = WasmPluginSource;
    // The version decides first, whatever the source, and a file without a version loses to any
    // that has one. On a tie User and Settings both win over Bundled, and after that the earlier
    // candidate wins. Only an empty list gives no path.
    const struct {
        const char* name;
        std::vector<WasmFileCandidate> candidates;
        std::optional<std::filesystem::path> want;
    } cases[] = {
        {"none", {}, std::nullopt},
        {"one", {c("/a", nullptr, S::Bundled)}, "/a"},
        {"higher version", {c("/a", "1.0.0", S::User), c("/b", "1.0.1", S::Bundled)}, "/b"},
        {"equal versions, lower rank",
         {c("/a", "1.0.0", S::Bundled), c("/b", "1.0.0", S::User)},
         "/b"},
        {"equal versions and ranks",
         {c("/a", "1.0.0", S::Settings), c("/b", "1.0.0", S::Settings)},
         "/a"},
        {"version over none", {c("/a", nullptr, S::User), c("/b", "0.0.1", S::Bundled)}, "/b"},
        {"none never over a version",
         {c("/a", "0.0.1", S::Bundled), c("/b", nullptr, S::User)},
         "/a"},
        {"both unversioned, lower rank",
         {c("/a", nullptr, S::Bundled), c("/b", nullptr, S::Settings)},
         "/b"},
        {"both unversioned, same rank",
         {c("/a", nullptr, S::Settings), c("/b", nullptr, S::Settings)},
         "/a"},
    };
    for (const auto& t : cases)
        EXPECT_EQ(pick_newest_candidate(t.candidates), t.want) << t.name;
}

}  // namespace
