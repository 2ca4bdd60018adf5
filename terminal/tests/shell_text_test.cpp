/*
 * Compares the command lines built for a shell with the exact text expected, for POSIX shells and
 * for fish. The same strings are checked for being fit to type at all, since a control character
 * inside a path would act as a key press. The remaining tests cover recognising shells by process
 * name and deciding whether two paths lead to the same directory.
 */
#include "orvane/terminal/shell_text.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

namespace orvane::terminal {
namespace {

TEST(ShellText, QuotingInBothStyles) {
    struct Case {
        std::string text;
        std::string posix;
        std::string fish;
    };
    // The styles differ only in how they treat quotes and backslashes. POSIX closes the string,
    // adds an escaped quote and opens it again, so it's becomes 'it'\''s'; fish escapes both
    // characters inside the string. Plain words, including accented letters, stay unquoted.
    const Case cases[] = {
        {"/usr/local-1.2/bin", "/usr/local-1.2/bin", "/usr/local-1.2/bin"},
        {"a+b,c:d@e_f", "a+b,c:d@e_f", "a+b,c:d@e_f"},
        {"", "''", "''"},
        {"it's here", "'it'\\''s here'", "'it\\'s here'"},
        {"x\\';touch pwned;#", "'x\\'\\'';touch pwned;#'", "'x\\\\\\';touch pwned;#'"},
        {"$HOME", "'$HOME'", "'$HOME'"},
        {"$(rm -rf ~);`id`", "'$(rm -rf ~);`id`'", "'$(rm -rf ~);`id`'"},
        {"-n", "-n", "-n"},
        {"~", "'~'", "'~'"},
        {"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},
        // U+00A0 is white space: quoted.
        {"a\xc2\xa0" "b", "'a\xc2\xa0" "b'", "'a\xc2\xa0" "b'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell_quote(c.text, QuoteStyle::Posix), c.posix) << c.text;
        EXPECT_EQ(shell_quote(c.text, QuoteStyle::Fish), c.fish) << c.text;
    }
}

TEST(ShellText, CdAndRunLines) {
    EXPECT_EQ(cd_command("/tmp/a b'c"), "cd -- '/tmp/a b'\\''c'\n");
    EXPECT_EQ(cd_command("/tmp/plain-dir.1"), "cd -- /tmp/plain-dir.1\n");
    EXPECT_EQ(cd_command("/tmp/a'b", QuoteStyle::Fish), "cd -- '/tmp/a\\'b'\n");
    // The ./ stays outside the quotes and keeps the shell from searching PATH for the name.
    EXPECT_EQ(run_command("build.sh"), "./build.sh\n");
    EXPECT_EQ(run_command("my tool"), "./'my tool'\n");
    EXPECT_EQ(run_command(""), "./''\n");
}

TEST(ShellText, TextThatCannotBeTypedIsRefused) {
    // The literals are split where a following b would be read as another hex digit, and the one
    // with a NUL passes its length because the constructor would otherwise stop there.
    for (std::string bad : {std::string("/tmp/a\rb"), std::string("/tmp/a\nb"),
                            std::string("a\x03" "b"), std::string("a\x7f"),
                            std::string("a\xc2\x9b" "b"), std::string("bad\xff"),
                            std::string("nul\0x", 5)}) {
        EXPECT_FALSE(safe_to_type(bad)) << bad;
        EXPECT_EQ(cd_command(bad), std::nullopt) << bad;
        EXPECT_EQ(run_command(bad), std::nullopt) << bad;
    }
    EXPECT_TRUE(safe_to_type("/tmp/\xc3\xa9t\xc3\xa9 'x'"));
}

TEST(ShellText, ShellNames) {
    // Leading dashes are dropped before the comparison, which then needs the whole name: bash5 and
    // fishy do not match.
    for (const char* name : {"sh", "-zsh", "bash", "--fish", "dash"})
        EXPECT_TRUE(is_shell_name(name)) << name;
    for (const char* name : {"vim", "", "-", "bash5", "fishy", "ksh"})
        EXPECT_FALSE(is_shell_name(name)) << name;
    EXPECT_EQ(quote_style_for("-fish"), QuoteStyle::Fish);
    EXPECT_EQ(quote_style_for("bash"), QuoteStyle::Posix);
}

TEST(ShellText, SameDirResolvesLinksAndFallsBackToComponents) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char base[] = "/tmp/orvane-samedir-XXXXXX";
    ASSERT_TRUE(::mkdtemp(base));
    const std::filesystem::path dir = std::filesystem::path(base) / "real";
    std::filesystem::create_directory(dir);
    std::filesystem::create_directory_symlink(dir, std::filesystem::path(base) / "link");
    EXPECT_TRUE(same_dir(dir.string(), std::string(base) + "/link"));
    EXPECT_TRUE(same_dir(dir.string(), std::string(base) + "/./real/"));
    EXPECT_FALSE(same_dir(dir.string(), base));
    // Neither path exists, so links cannot be resolved and the components are compared, where a
    // doubled slash makes no difference.
    EXPECT_TRUE(same_dir("/no/such/dir", "/no//such/dir"));
    EXPECT_FALSE(same_dir("/no/such/dir", "/no/such/other"));
    std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace orvane::terminal
