// Damaged and hostile bookmarks.yml files: each one disables bookmarks with its notice, and
// none may make the load grow without bound. Every load runs in a child whose address
// space is capped, so a runaway reader fails the case instead of taking the machine down.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "orvane/core/bookmarks/bookmarks_model.hpp"
#include "temp_dir.hpp"

namespace orvane::core::bookmarks_store {
namespace {

namespace fs = std::filesystem;

// Room the child may take beyond what it already maps (the sanitizers map much up front).
constexpr rlim_t kAddressSpaceBudget = rlim_t{1} << 30;

rlim_t mapped_now() {
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    return pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

struct Outcome {
    bool finished = false;  // the child ended normally
    std::string report;     // what it wrote: the notice and the toast, or why it stopped
};

// Loads the file in a capped child; the child reports the load's notice and toast.
Outcome load_capped(const fs::path& file) {
    int out[2];
    if (::pipe(out) != 0) return {false, "no pipe"};
    const rlim_t cap = mapped_now() + kAddressSpaceBudget;
    const pid_t child = ::fork();
    if (child < 0) return {false, "no fork"};
    if (child == 0) {
        ::close(out[0]);
        const rlimit limit{cap, cap};
        ::setrlimit(RLIMIT_AS, &limit);
        BookmarksModel model = BookmarksModel::load(file);
        std::string report = model.bookmarks_available() ? "available" : "disabled";
        report += "\n" + model.bookmarks_unavailable_toast().value_or("-");
        report += "\n" + model.take_bookmarks_load_notice().value_or("-");
        const char* p = report.data();
        for (std::size_t left = report.size(); left > 0;) {
            const ssize_t n = ::write(out[1], p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(out[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {false, WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                           : "exit status " + std::to_string(WEXITSTATUS(status))};
    return {true, report};
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Nine levels of ten-fold aliases: a billion values if they were all taken.
std::string laughs() {
    std::string text = "version: 1\ntree: []\nl0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int i = 1; i < 10; ++i) {
        text += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
        for (int j = 0; j < 10; ++j)
            text += (j ? ", *l" : "*l") + std::to_string(i - 1);
        text += "]\n";
    }
    return text;
}

TEST(BookmarksHostileFiles, EachEndsDisabledWithItsNoticeWithinACappedAddressSpace) {
    const fs::path dir = testing::make_temp_dir("orvane-bookmarks-hostile");
    const std::size_t huge = 16u << 20;
    struct Case {
        std::string name;
        std::string text;
        std::string reason;  // the whole reason, or its start when `prefix`
        bool prefix = false;
    };
    const Case cases[] = {
        {"one comma", ",", "did not find expected node content at line 1 column 1", true},
        {"a closing bracket", "]", "did not find expected node content at line 1 column 1", true},
        {"a comma in a list item", "- ,\n", "did not find expected node content", true},
        {"a question mark and a comma", "? ,", "did not find expected node content", true},
        {"an unclosed flow list", "version: 1\ntree: [", "did not find expected node content",
         true},
        {"an unclosed flow mapping", "version: 1\ntree:\n- {id: a, kind: place\n",
         "did not find expected ',' or '}'", true},
        {"unclosed brackets", "[[[[{{{{", "did not find expected node content", true},
        {"deep flow nesting", std::string(1'000'000, '['),
         "recursion limit exceeded at line 1 column 129"},
        {"deep block nesting", repeat("- ", 100'000),
         "recursion limit exceeded at line 1 column 257"},
        {"deep mapping nesting", repeat("{a: ", 100'000),
         "recursion limit exceeded at line 1 column 513"},
        {"a huge unclosed quoted scalar", "version: \"" + std::string(huge, 'v'),
         "found unexpected end of stream", true},
        {"a huge kind", "version: 1\ntree:\n- id: a\n  kind: " + std::string(huge, 'k') + "\n",
         "unknown variant `kkkk", true},
        {"invalid UTF-8", "version: 1\ntree: [\xff]\n", "stream did not contain valid UTF-8"},
        {"a UTF-16 byte-order mark", "\xfe\xff\0v\0e\0r", "stream did not contain valid UTF-8"},
        {"a NUL byte", std::string("version: 1\0\ntree: []\n", 21),
         "control characters are not allowed at line 1 column 11"},
        {"ten-fold aliases", laughs(), "repetition limit exceeded", true},
        {"an alias inside itself", "version: 1\ntree: []\nx: &a [*a]\n", "recursion limit exceeded",
         true},
        {"an alias of nothing", "version: 1\ntree: *none\n", "unknown anchor at line 2 column 7"},
        {"nothing", "", "EOF while parsing a value"},
        {"two documents", "version: 1\ntree: []\n---\n,",
         "deserializing from YAML containing more than one document is not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "bookmarks.yml";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
        const Outcome outcome = load_capped(file);
        ASSERT_TRUE(outcome.finished) << "the load did not end normally: " << outcome.report;
        const std::string head = "disabled\nBookmarks are unavailable\nBookmarks disabled: ";
        const std::string want = head + c.reason;
        if (c.prefix)
            EXPECT_TRUE(outcome.report.starts_with(want))
                << "got:\n"
                << outcome.report.substr(0, 300) << "\nwant the start:\n"
                << want;
        else
            EXPECT_EQ(outcome.report, want);
        // The damaged file is left as it was.
        std::ifstream in(file, std::ios::binary);
        EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == c.text);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace orvane::core::bookmarks_store
