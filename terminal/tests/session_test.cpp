/*
 * Drives one session at a time with bytes as the shell or the user would send them, and checks
 * what leaves it: the writes and sizes recorded in the pty log and the texts stored in the fake
 * clipboard. The fake process table stands in for the kernel when the session looks up its
 * foreground name. Session tests build a fresh fixture, so no state carries over from one to the
 * next. The last two tests cover free functions that choose the login shell and the starting
 * directory from environment variables, which are changed only for the length of a scope.
 */
#include "orvane/terminal/session.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "fakes.hpp"

namespace orvane::terminal {
namespace {

using testing::CapturingPty;
using testing::FakeClipboard;
using testing::FakeProcesses;
using testing::ScopedEnv;

// The fixture keeps its own reference to the log that it hands to the pty, so a test can still
// read the writes after the session has dropped that pty. The screen is 20 columns by 3 rows,
// small enough that a few lines of output fill the scrollback.
struct Fixture {
    Fixture() {
        deps.clipboard = clipboard;
        deps.processes = processes;
        session =
            std::make_unique<Session>(1, "sh", 20, 3, deps, std::make_unique<CapturingPty>(log));
    }
    std::shared_ptr<CapturingPty::Log> log = std::make_shared<CapturingPty::Log>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeProcesses> processes = std::make_shared<FakeProcesses>();
    SessionDeps deps;
    std::unique_ptr<Session> session;
};

TEST(Session, PasteTurnsEveryLineEndIntoCarriageReturn) {
    Fixture f;
    // CR LF counts as one line end, but LF CR counts as two, hence the two carriage returns after
    // the d.
    f.session->paste("a\r\nb\rc\nd\n\r");
    EXPECT_EQ(f.log->writes, (std::vector<std::string>{"a\rb\rc\rd\r\r"}));
    EXPECT_TRUE(f.session->typed());
}

TEST(Session, BracketedPasteIsWrappedAndCannotEndEarly) {
    Fixture f;
    f.session->feed_output("\x1b[?2004h");
    // The pasted text holds the end marker itself. Its escape byte is removed, so what remains is
    // plain text and the only real end marker is the one written after the paste.
    f.session->paste("x\ny\x1b[201~z");
    EXPECT_EQ(f.log->writes, (std::vector<std::string>{"\x1b[200~", "x\ry[201~z", "\x1b[201~"}));
}

TEST(Session, PasteScrollsToTheBottom) {
    Fixture f;
    std::string lines;
    for (int i = 0; i < 10; ++i)
        lines += "l\r\n";
    f.session->feed_output(lines);
    f.session->grid().scroll_display(5);
    f.session->paste("x");
    EXPECT_EQ(f.session->grid().display_offset(), 0);
}

TEST(Session, QueryRepliesGoToTheShellInOrder) {
    Fixture f;
    // Only the attribute, cursor and status queries are answered. The title, the bell and the two
    // colour queries in between write nothing to the shell, and the cursor is still at 1;1 because
    // nothing was printed.
    f.session->feed_output("\x1b[c\x1b[6n\x1b]0;title\x07\x07\x1b]10;?\x07\x1b]4;3;?\x07\x1b[5n");
    EXPECT_EQ(f.log->writes, (std::vector<std::string>{"\x1b[?1;2c", "\x1b[1;1R", "\x1b[0n"}));
    EXPECT_TRUE(f.clipboard->stored.empty());
}

TEST(Session, ClipboardStoreReachesTheClipboard) {
    Fixture f;
    // One sequence ends with BEL and the other with ESC backslash; both endings must be accepted,
    // and so must both selection letters.
    f.session->feed_output("\x1b]52;c;aGk=\x07\x1b]52;p;eW8=\x1b\\");
    EXPECT_EQ(f.clipboard->stored, (std::vector<std::string>{"hi", "yo"}));
    EXPECT_TRUE(f.log->writes.empty());
}

TEST(Session, FailedWriteDropsThePty) {
    Fixture f;
    f.log->fail_writes = true;
    f.session->send_input("x");
    EXPECT_FALSE(f.session->has_pty());
    // Later input goes nowhere and does not crash.
    f.session->paste("y");
    // This query normally gets a reply, so it also covers writes that the session makes by itself.
    f.session->feed_output("\x1b[c");
    EXPECT_TRUE(f.log->writes.empty());
}

TEST(Session, TypedIsClearedByOutputAndAwaitedCdSeesIt) {
    Fixture f;
    f.session->send_input("ls\r");
    EXPECT_TRUE(f.session->typed());
    f.session->feed_output("out");
    EXPECT_FALSE(f.session->typed());
    // Output counts towards this flag only while a cd is awaited, so the earlier "out" left it
    // false.
    EXPECT_FALSE(f.session->output_since_cd());
    f.session->set_awaited_cd("/tmp");
    f.session->feed_output("more");
    EXPECT_TRUE(f.session->output_since_cd());
}

TEST(Session, ResizeRoundsCellPixelsAndClampsThePty) {
    struct Case {
        uint32_t columns, rows;
        float cell_width, cell_height;
        PtySize want;
    };
    // The wanted sizes list rows before columns. Cells are rounded before multiplying: 7.5 becomes
    // 8 and 100 columns give 800 pixels, 17.4 becomes 17 and 30 rows give 510. A cell measures at
    // least one pixel, also when the input is NAN, and counts and products stop at 65'535.
    const Case cases[] = {
        {100, 30, 7.5f, 17.4f, {30, 100, 800, 510}},
        {80, 24, 8.0f, 18.0f, {24, 80, 640, 432}},
        {2, 1, 0.2f, 0.4f, {1, 2, 2, 1}},
        {70'000, 1, 8.0f, 18.0f, {1, 65'535, 65'535, 18}},
        {2, 70'000, 8.0f, 18.0f, {65'535, 2, 16, 65'535}},
        {10, 10, 1e9f, NAN, {10, 10, 65'535, 10}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.session->resize(c.columns, c.rows, c.cell_width, c.cell_height);
        ASSERT_EQ(f.log->sizes.size(), 1u);
        const PtySize& got = f.log->sizes[0];
        EXPECT_EQ(
            std::make_tuple(got.rows, got.columns, got.pixel_width, got.pixel_height),
            std::make_tuple(c.want.rows, c.want.columns, c.want.pixel_width, c.want.pixel_height))
            << c.columns << "x" << c.rows << " cells " << c.cell_width << "x" << c.cell_height;
        EXPECT_EQ(f.session->grid().columns(), std::min<uint32_t>(c.columns, 65'535));
    }
}

TEST(Session, ForegroundNameComesFromTheProcessServices) {
    Fixture f;
    // The return value tells whether the name changed, so a second call with the same process
    // gives false.
    EXPECT_FALSE(f.session->refresh_foreground_name());
    f.processes->foreground = 42;
    f.processes->names[42] = "vim";
    EXPECT_TRUE(f.session->refresh_foreground_name());
    EXPECT_EQ(f.session->name(), "vim");
    EXPECT_FALSE(f.session->refresh_foreground_name());
    // The byte that is not valid UTF-8 becomes U+FFFD and the white space around the name is
    // trimmed.
    f.processes->names[42] =
        " \xff"
        "x\t";
    EXPECT_TRUE(f.session->refresh_foreground_name());
    EXPECT_EQ(f.session->name(), "\xef\xbf\xbdx");
    f.processes->names[42] = "  ";
    EXPECT_FALSE(f.session->refresh_foreground_name());
    // Group 0 means no foreground process, even though the table has a name for it.
    f.processes->foreground = 0;
    f.processes->names[0] = "swapper";
    EXPECT_FALSE(f.session->refresh_foreground_name());
}

// With SHELL unset the answer depends on the machine running the test, so it is computed here
// instead of being written into the cases.
std::string passwd_shell_or_sh() {
    ScopedEnv none("SHELL", nullptr);
    return login_shell();
}

TEST(LoginShell, ShellVariableThenUserDatabaseThenBinSh) {
    const std::string fallback = passwd_shell_or_sh();
    EXPECT_FALSE(fallback.empty());
    struct Case {
        const char* value;
        std::string want;
    };
    const Case cases[] = {
        {"/usr/bin/fish", "/usr/bin/fish"},
        {"", fallback},
        {"/bin/\xff", fallback},
        {nullptr, fallback},
    };
    for (const auto& c : cases) {
        ScopedEnv shell("SHELL", c.value);
        EXPECT_EQ(login_shell(), c.want) << "SHELL=" << (c.value ? c.value : "(unset)");
    }
}

TEST(StartDir, FileDirectoryElseHomeElseRoot) {
    ScopedEnv home("HOME", "/usr");
    EXPECT_EQ(start_dir("file", "/tmp"), "/tmp");
    EXPECT_EQ(start_dir("file", "/nonexistent/dir"), "/usr");
    // An existing path that is not a directory falls back to HOME just like a missing one.
    EXPECT_EQ(start_dir("file", "/etc/passwd"), "/usr");
    EXPECT_EQ(start_dir("git", "/tmp"), "/usr");
    ScopedEnv no_home("HOME", "/nonexistent/home");
    EXPECT_EQ(start_dir("file", "/nonexistent/dir"), "/");
    ScopedEnv unset_home("HOME", nullptr);
    EXPECT_EQ(start_dir("sftp", ""), "/");
}

}  // namespace
}  // namespace orvane::terminal
