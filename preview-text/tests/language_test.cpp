/*
 * Checks which language name a file name alone leads to, by running one table of names and
 * expected results through language_for_file_name. The rows show an order of precedence: a known
 * whole name wins over its extension, a listed extension maps to its language, another extension
 * becomes the name itself, and "text" is left for the rest. No file is opened, so the names need
 * not exist.
 */
#include "orvane/preview_text/language.hpp"

#include <gtest/gtest.h>

namespace orvane::preview_text {
namespace {

// "CMakeLists.txt" gives "cmake" although "notes.txt" gives "txt", so whole names must be tried
// before extensions. Only what follows the last dot counts ("archive.tar.gz" gives "gz"), and
// neither a leading dot, a trailing dot nor a dot in a directory starts an extension.
TEST(LanguageForFileName, WholeNamesExtensionsAndFallbacks) {
    const struct {
        std::string name;
        // Compared exactly, so the case matters here: "main.C" must give a lower-case "c".
        std::string language;
    } cases[] = {
        // Whole names, any case.
        {"Makefile", "make"},
        {"MAKEFILE", "make"},
        {"makefile", "make"},
        {"GNUmakefile", "text"},
        {"CMakeLists.txt", "cmake"},
        {"cmakelists.TXT", "cmake"},
        {"notes.txt", "txt"},
        {"Dockerfile", "dockerfile"},
        {"app.dockerfile", "dockerfile"},
        // The extension table.
        {"README.MD", "markdown"},
        {"page.mdx", "markdown"},
        {"main.RS", "rust"},
        {"script.sh", "bash"},
        {"a.cc", "cpp"},
        {"module.c++", "cpp"},
        {"a.cxx", "cpp"},
        {"a.hpp", "cpp"},
        {"Program.cs", "csharp"},
        {"mix.exs", "elixir"},
        {"lib.ex", "elixir"},
        {"app.js", "javascript"},
        {"view.jsx", "javascript"},
        {"build.kts", "kotlin"},
        {"Main.kt", "kotlin"},
        {"x.ktm", "kotlin"},
        {"tool.py", "python"},
        {"stub.pyi", "python"},
        {"task.rb", "ruby"},
        {"index.ts", "typescript"},
        {"view.tsx", "tsx"},
        {"ci.yml", "yaml"},
        {"data.json", "json"},
        {"tsconfig.jsonc", "json"},
        {"style.scss", "css"},
        {"old.php3", "php"},
        {"old.php4", "php"},
        {"old.php5", "php"},
        {"view.phtml", "php"},
        {"api.proto", "proto"},
        {"api.protobuf", "proto"},
        // Other extensions name themselves, lower-cased.
        {"header.h", "h"},
        {"main.C", "c"},
        {"x.GO", "go"},
        {"index.html", "html"},
        {"q.sql", "sql"},
        {"Cargo.toml", "toml"},
        {"a.yaml", "yaml"},
        {"archive.tar.gz", "gz"},
        {"server.log", "log"},
        // No extension.
        {".bashrc", "text"},
        {"name.", "text"},
        {"README", "text"},
        {"", "text"},
        // A directory part: whole names compare the whole text.
        {"docs/Makefile", "text"},
        {"docs/main.rs", "rust"},
        {"docs.d/README", "text"},
        // Only ASCII letters are lower-cased; invalid UTF-8 is plain text.
        {"\xC3\x89T\xC3\x89.MD", "markdown"},
        {"file.\xC3\x89X", "\xC3\x89x"},
        {"file.\xFF", "text"},
    };
    for (const auto& c : cases) {
        // A mismatch does not stop the loop, so one run lists every failing name.
        EXPECT_EQ(language_for_file_name(c.name), c.language) << "file name: " << c.name;
    }
}

}  // namespace
}  // namespace orvane::preview_text
