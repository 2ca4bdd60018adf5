// The installed tree as a user's machine has it: the build that `make test` made, installed
// with prefix /usr into a folder of the test's own, its program run with the checkout out of
// reach. The checkout (source and build trees) is hidden under empty file systems in a mount
// namespace that only the program lives in, so nothing is ever moved and nothing is left
// behind when the test dies. The program runs on an X server of the test's own and is driven
// with xdotool as a hand would; the loader's trace (LD_DEBUG) and the program's mappings tell
// where every module and helper came from, and the X server's frame buffer shows the drawing.

#include <ImfRgbaFile.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "orvane/core/settings/settings.hpp"
#include "orvane/version.hpp"

namespace {

using orvane::app::testing::ChildProcess;
using orvane::app::testing::EnvChange;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kSource = ORVANE_SOURCE_DIR;
const fs::path kBuild = ORVANE_BUILD_DIR;
// The colour of the test's drawing: no part of the window's theme has it.
constexpr std::uint32_t kDrawingRgb = 0x1fb35a;
constexpr char kDrawing[] = R"(<svg xmlns="http://www.w3.org/2000/svg" width="240" height="240">)"
                            R"(<rect width="240" height="240" fill="#1fb35a"/></svg>)";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
}

void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

bool within(const fs::path& path, const fs::path& folder) {
    const std::string p = path.lexically_normal().string();
    const std::string f = folder.lexically_normal().string();
    return p == f || p.starts_with(f.ends_with('/') ? f : f + "/");
}

bool in_checkout(const fs::path& path) {
    return within(path, kSource) || within(path, kBuild);
}

std::vector<std::string> split(std::string_view text, char by) {
    std::vector<std::string> parts;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find(by, at), text.size());
        if (end > at) parts.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

// The program's exit status, or -1 when it did not end within the bound.
int run(const std::string& program, const std::vector<std::string>& args,
        const std::vector<EnvChange>& env = {}, std::string* output = nullptr) {
    ChildProcess child(program, env, args);
    const auto status = child.wait(120s);
    if (output) *output = child.out() + child.err();
    if (!status) return -1;
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
}

// The frame buffer of an Xvfb started with -fbdir: an XWD image, mapped by the server and
// written as it draws.
std::size_t pixels_of_colour(const fs::path& xwd, std::uint32_t rgb) {
    const std::string d = read_file(xwd);
    if (d.size() < 100) return 0;
    const auto field = [&](int i) {
        const auto* b = reinterpret_cast<const unsigned char*>(d.data() + 4 * i);
        return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 |
               b[3];
    };
    const std::uint32_t header = field(0), width = field(4), height = field(5),
                        byte_order = field(7), bits_per_pixel = field(11),
                        bytes_per_line = field(12), red = field(14), green = field(15),
                        blue = field(16), colours = field(19);
    if (bits_per_pixel != 32 || red != 0xff0000 || green != 0xff00 || blue != 0xff) return 0;
    const std::size_t start = std::size_t(header) + std::size_t(colours) * 12;
    if (d.size() < start + std::size_t(bytes_per_line) * height) return 0;
    std::size_t found = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        const auto* row =
            reinterpret_cast<const unsigned char*>(d.data() + start + y * bytes_per_line);
        for (std::uint32_t x = 0; x < width; ++x) {
            const unsigned char* p = row + 4 * x;
            const std::uint32_t v = byte_order == 0 ? p[0] | p[1] << 8 | p[2] << 16
                                                    : std::uint32_t(p[1]) << 16 | p[2] << 8 | p[3];
            found += (v & 0xffffff) == rgb;
        }
    }
    return found;
}

// Polls for a condition of the world outside the test, up to a bound that only a hang
// reaches.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds bound = 120s) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

class InstalledTree : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string templ = (fs::temp_directory_path() / "orvane-installed-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(templ.data()));
        root_ = templ;
        ASSERT_FALSE(in_checkout(root_)) << "the temporary folder lies in the checkout";
        stage_ = root_ / "stage";
        prefix_ = stage_ / "usr";
        std::string log;
        ASSERT_EQ(run(ORVANE_CMAKE, {"--install", kBuild.string(), "--prefix", "/usr"},
                      {{"DESTDIR", stage_.string()}}, &log),
                  0)
            << log;
        bin_ = prefix_ / ORVANE_BINDIR;
        modules_ = (bin_ / ORVANE_RUN_TIME_DIR_FROM_BIN).lexically_normal();
        data_ = (bin_ / ORVANE_DATA_DIR_FROM_BIN).lexically_normal();
        installed_ = true;
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    void SetUp() override { ASSERT_TRUE(installed_) << "the build could not be installed"; }

    static std::vector<fs::path> installed_files() {
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(stage_))
            if (!entry.is_directory()) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    }

    static inline fs::path root_, stage_, prefix_, bin_, modules_, data_;
    static inline bool installed_ = false;
};

// The sizes of the icon theme's folders that the application icon is installed at.
std::vector<int> icon_sizes() {
    std::vector<int> sizes;
    for (const std::string& size : split(ORVANE_ICON_SIZES, '|')) sizes.push_back(std::stoi(size));
    return sizes;
}

fs::path icon_at(const fs::path& prefix, int size) {
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    return prefix / "share/icons/hicolor" / folder / "apps/orvane.png";
}

TEST_F(InstalledTree, HoldsTheProgramItsModulesAndItsDesktopFilesUnderThePrefix) {
    std::set<fs::path> want = {bin_ / "orvane", prefix_ / "share/applications/orvane.desktop",
                               prefix_ / "share/metainfo" / ORVANE_METAINFO_ID ".metainfo.xml",
                               prefix_ / "share/man/man1/orvane.1.gz",
                               prefix_ / "share/doc/orvane/copyright",
                               prefix_ / "share/doc/orvane/changelog.gz"};
    for (int size : icon_sizes()) want.insert(icon_at(prefix_, size));
    for (const std::string& name : split(ORVANE_RUN_TIME_FILES, '|'))
        want.insert(modules_ / name);
    if (ORVANE_V8_LOCAL) {
        want.insert(modules_ / "libnode.so.108");
        want.insert(prefix_ / "share/lintian/overrides/orvane");
    }
    std::set<fs::path> got;
    for (const fs::path& file : installed_files()) {
        EXPECT_TRUE(within(file, prefix_)) << file << " lies outside the prefix";
        got.insert(file);
    }
    EXPECT_EQ(got, want);
    EXPECT_TRUE(within(modules_, prefix_ / "lib")) << modules_;
}

// The names of the checkout that a program's loaded sections hold, other than the bare names
// of source files that the sanitizers record for their reports (a build for users has no
// sanitizers). Those written in by the preprocessor (assertions, Qt's signal locations) are
// relative; debug sections are not loaded and not looked at.
std::vector<std::string> checkout_paths_in_loaded_sections(const std::string& elf) {
    std::vector<std::string> found;
    Elf64_Ehdr header;
    if (elf.size() < sizeof header) return {"(no ELF header)"};
    std::memcpy(&header, elf.data(), sizeof header);
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section;
        const std::size_t at = header.e_shoff + std::size_t(i) * header.e_shentsize;
        if (at + sizeof section > elf.size()) return {"(cut section table)"};
        std::memcpy(&section, elf.data() + at, sizeof section);
        if (!(section.sh_flags & SHF_ALLOC) || section.sh_type == SHT_NOBITS) continue;
        if (section.sh_offset + section.sh_size > elf.size()) return {"(cut section)"};
        const std::string_view bytes(elf.data() + section.sh_offset, section.sh_size);
        for (const fs::path& tree : {kSource, kBuild}) {
            for (std::size_t hit = bytes.find(tree.string()); hit != std::string_view::npos;
                 hit = bytes.find(tree.string(), hit + 1)) {
                std::size_t end = hit;
                while (end < bytes.size() && std::isprint(static_cast<unsigned char>(bytes[end])))
                    ++end;
                const std::string text(bytes.substr(hit, end - hit));
                const std::string extension = fs::path(text).extension().string();
                if (extension == ".cpp" || extension == ".c" || extension == ".cc" ||
                    extension == ".h" || extension == ".hpp" || extension == ".moc")
                    continue;
                found.push_back(text);
            }
        }
    }
    return found;
}

// No installed file names the checkout: no run path into it (only $ORIGIN, staying inside
// the tree), no library by a path, no folder of the checkout among the strings a program
// reads, and no text file with its name.
TEST_F(InstalledTree, NoInstalledFileNamesTheCheckout) {
    for (const fs::path& file : installed_files()) {
        const std::string bytes = read_file(file);
        if (!bytes.starts_with("\177ELF")) {
            EXPECT_EQ(bytes.find(kSource.string()), std::string::npos) << file;
            EXPECT_EQ(bytes.find(kBuild.string()), std::string::npos) << file;
            continue;
        }
        EXPECT_EQ(checkout_paths_in_loaded_sections(bytes), std::vector<std::string>{}) << file;
        std::string dynamic;
        ASSERT_EQ(run("readelf", {"-d", "-W", file.string()}, {}, &dynamic), 0) << dynamic;
        std::istringstream lines(dynamic);
        for (std::string line; std::getline(lines, line);) {
            const std::size_t open = line.find('['), close = line.rfind(']');
            if (open == std::string::npos || close < open) continue;
            const std::string value = line.substr(open + 1, close - open - 1);
            if (line.find("(RUNPATH)") != std::string::npos ||
                line.find("(RPATH)") != std::string::npos) {
                for (const std::string& entry : split(value, ':')) {
                    EXPECT_TRUE(entry.starts_with("$ORIGIN")) << file << ": run path " << value;
                    if (!entry.starts_with("$ORIGIN")) continue;
                    const fs::path resolved(file.parent_path().string() +
                                            entry.substr(std::string("$ORIGIN").size()));
                    EXPECT_TRUE(within(resolved, prefix_)) << file << ": run path " << value;
                }
                EXPECT_FALSE(value.empty() || value.ends_with(':') ||
                             value.find("::") != std::string::npos)
                    << file << ": an empty run path entry is the working folder: " << value;
            }
            if (line.find("(NEEDED)") != std::string::npos) {
                EXPECT_EQ(value.find('/'), std::string::npos) << file << " needs " << value;
            }
        }
    }
}

TEST_F(InstalledTree, TheDesktopEntryAndTheMetainfoValidate) {
    const fs::path desktop = prefix_ / "share/applications/orvane.desktop";
    const fs::path metainfo = prefix_ / "share/metainfo" / ORVANE_METAINFO_ID ".metainfo.xml";
    std::string out;
    EXPECT_EQ(run("desktop-file-validate", {desktop.string()}, {}, &out), 0) << out;
    EXPECT_EQ(out, "") << "hints or warnings";
    EXPECT_EQ(
        run("appstreamcli", {"validate", "--no-net", "--strict", metainfo.string()}, {}, &out), 0)
        << out;
    // The newest release, named first, is the one built.
    const std::string text = read_file(metainfo);
    const std::size_t release = text.find("<release ");
    ASSERT_NE(release, std::string::npos) << text;
    const std::string tag = text.substr(release, text.find('>', release) - release);
    EXPECT_NE(tag.find("version=\"" ORVANE_VERSION "\""), std::string::npos) << tag;
}

// Each icon is a PNG of the size its folder names.
TEST_F(InstalledTree, TheIconOfEachSizeIsThatSize) {
    for (int size : icon_sizes()) {
        const std::string png = read_file(icon_at(prefix_, size));
        ASSERT_GE(png.size(), 24u) << size;
        EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n") << size;
        EXPECT_EQ(png.substr(12, 4), "IHDR") << size;
        const auto be32 = [&](std::size_t at) {
            const auto* b = reinterpret_cast<const unsigned char*>(png.data() + at);
            return int(std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 |
                       std::uint32_t(b[2]) << 8 | b[3]);
        };
        EXPECT_EQ(be32(16), size) << "width";
        EXPECT_EQ(be32(20), size) << "height";
    }
}

// The paragraphs of a machine-readable copyright file, parted by blank lines.
std::vector<std::string> paragraphs(const std::string& text) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    std::string paragraph;
    for (std::string line; std::getline(lines, line);) {
        if (line.find_first_not_of(" \t") == std::string::npos) {
            if (!paragraph.empty()) found.push_back(std::move(paragraph));
            paragraph.clear();
        } else {
            paragraph += line + "\n";
        }
    }
    if (!paragraph.empty()) found.push_back(std::move(paragraph));
    return found;
}

// The patterns of a paragraph's Files field, on its first line and its continuation lines.
std::vector<std::string> files_patterns(const std::string& paragraph) {
    if (!paragraph.starts_with("Files:")) return {};
    std::vector<std::string> patterns;
    std::istringstream lines(paragraph);
    std::string line;
    std::getline(lines, line);
    std::string field = line.substr(6);
    while (std::getline(lines, line) && (line.starts_with(' ') || line.starts_with('\t')))
        field += " " + line;
    std::istringstream words(field);
    for (std::string word; words >> word;) patterns.push_back(word);
    return patterns;
}

// The lines of a text, empty ones kept; a last newline ends the last line.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        lines.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// A line of a copyright file's paragraph that starts a field, "Name:" at its very start.
bool starts_field(std::string_view line) {
    const auto name = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
    };
    const std::size_t colon = line.find(':');
    return colon != std::string_view::npos && colon > 0 &&
           std::isalpha(static_cast<unsigned char>(line[0])) &&
           std::all_of(line.begin(), line.begin() + std::ptrdiff_t(colon), name);
}

// Text as a field's continuation lines carry it: each line one space in, an empty one " .".
std::string as_continuation(std::string_view text) {
    std::string lines;
    for (const std::string& line : split_lines(text))
        lines += line.empty() ? " .\n" : " " + line + "\n";
    return lines;
}

// The changelog and the manual page are compressed as Debian's tools do (most, without the
// name and time of the file); the changelog's newest entry is the version built; the
// copyright file is well-formed, has one header, covers our files under the agreement the
// program shows, whose text it carries after the npm packages built in, and when libnode
// comes with the program, every paragraph of libnode's copyright file follows with its files
// set apart.
TEST_F(InstalledTree, TheDocumentsAreAsDebianWantsThem) {
    const fs::path doc = prefix_ / "share/doc/orvane";
    for (const fs::path& file : {doc / "changelog.gz", prefix_ / "share/man/man1/orvane.1.gz"}) {
        const std::string gz = read_file(file);
        ASSERT_GE(gz.size(), 10u) << file;
        EXPECT_EQ(gz.substr(0, 3), "\x1f\x8b\x08") << file;
        EXPECT_EQ(gz[3] & 0x08, 0) << file << " keeps the name of the file";
        EXPECT_EQ(gz.substr(4, 4), std::string(4, '\0')) << file << " keeps a time";
        EXPECT_EQ(gz[8], 2) << file << " is not compressed the most";
    }
    std::string changelog;
    ASSERT_EQ(run("gzip", {"-dc", (doc / "changelog.gz").string()}, {}, &changelog), 0)
        << changelog;
    EXPECT_TRUE(changelog.starts_with("orvane (" ORVANE_VERSION ") ")) << changelog;

    const std::string copyright = read_file(doc / "copyright");
    // Every line of a paragraph starts a field or goes on with one; a field's empty line is
    // " .", since an empty line, or one of spaces, would end the paragraph.
    for (const std::string& paragraph : paragraphs(copyright)) {
        EXPECT_TRUE(starts_field(split_lines(paragraph).front()))
            << "a paragraph begins inside a field:\n" << paragraph;
        for (const std::string& line : split_lines(paragraph))
            EXPECT_TRUE(starts_field(line) || line.starts_with(' ') || line.starts_with('\t'))
                << "neither a field nor its continuation: \"" << line << "\"";
    }
    for (const std::string& line : split_lines(copyright))
        EXPECT_FALSE(!line.empty() && line.find_first_not_of(" \t") == std::string::npos)
            << "a line of nothing but spaces";
    const std::vector<std::string> ours = paragraphs(copyright);
    ASSERT_GE(ours.size(), 3u);
    EXPECT_TRUE(ours[0].starts_with(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        << ours[0];
    EXPECT_TRUE(ours[0].find("\nUpstream-Name: Orvane\n") != std::string::npos) << ours[0];
    EXPECT_EQ(files_patterns(ours[1]), std::vector<std::string>{"*"}) << ours[1];
    EXPECT_NE(ours[1].find("\nLicense: Orvane-EULA\n"), std::string::npos) << ours[1];
    // The npm packages built into the program come next: the tree-sitter runtime among them,
    // each with the text of its licence.
    std::size_t next = 2;
    bool runtime = false;
    for (; next < ours.size(); ++next) {
        const std::vector<std::string> patterns = files_patterns(ours[next]);
        if (patterns.empty() || !patterns[0].starts_with("node_modules/")) break;
        EXPECT_EQ(patterns.size(), 1u) << ours[next];
        runtime = runtime || patterns[0] == "node_modules/tree-sitter/*";
        const std::size_t licence = ours[next].find("\nLicense: ");
        ASSERT_NE(licence, std::string::npos) << ours[next];
        EXPECT_TRUE(ours[next].substr(ours[next].find('\n', licence + 1)).starts_with("\n "))
            << "no licence text:\n" << ours[next];
    }
    EXPECT_TRUE(runtime) << "no paragraph for the tree-sitter runtime";
    // Then the agreement's text, from its heading to the end of its last section, as the
    // program holds it.
    ASSERT_LT(next, ours.size());
    const std::string& licence = ours[next];
    EXPECT_TRUE(licence.starts_with("License: Orvane-EULA\n")) << licence;
    const std::string source = read_file(kSource / "app/src/dialogs/eula_document.cpp");
    const std::size_t open = source.find("R\"md(");
    ASSERT_NE(open, std::string::npos);
    const std::size_t close = source.find(")md\"", open);
    ASSERT_NE(close, std::string::npos);
    const std::string agreement = source.substr(open + 5, close - open - 5);
    const std::string heading = agreement.substr(0, agreement.find('\n'));
    ASSERT_TRUE(heading.starts_with("# ")) << heading;
    EXPECT_TRUE(licence.starts_with("License: Orvane-EULA\n " + heading + "\n .\n")) << licence;
    const std::size_t last_section = agreement.rfind("\n### ");
    ASSERT_NE(last_section, std::string::npos);
    const std::string last = as_continuation(agreement.substr(last_section + 1));
    EXPECT_TRUE(licence.ends_with(last)) << "not\n" << last << "at the end of\n" << licence;
    ++next;
    const std::vector<std::string> rest(ours.begin() + std::ptrdiff_t(next), ours.end());
    for (const std::string& paragraph : rest) {
        EXPECT_FALSE(paragraph.starts_with("Format:")) << "a second header:\n" << paragraph;
        for (const std::string& pattern : files_patterns(paragraph))
            EXPECT_TRUE(pattern.starts_with("libnode108/")) << paragraph;
    }
    if (!ORVANE_V8_LOCAL) {
        EXPECT_EQ(rest, std::vector<std::string>{});
        return;
    }
    EXPECT_NE(ours[0].find("libnode.so.108"), std::string::npos) << ours[0];
    std::vector<std::string> theirs =
        paragraphs(read_file(kSource / ".libnode/usr/share/doc/libnode108/copyright"));
    ASSERT_GE(theirs.size(), 2u);
    theirs.erase(theirs.begin());
    ASSERT_EQ(rest.size(), theirs.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // The same paragraph but for the folder in front of its patterns.
        std::string moved = rest[i];
        for (std::size_t at = moved.find("libnode108/"); at != std::string::npos;
             at = moved.find("libnode108/", at))
            moved.erase(at, std::string("libnode108/").size());
        EXPECT_EQ(moved, theirs[i]);
    }
}

// The installed program with the checkout out of reach: it paints its rows, draws an SVG
// through its own renderer, decodes an EXR, runs a WebAssembly plug-in, seeds its bookmarks
// through GIO, and quits on Ctrl+Q; every module and helper it loads comes from the install
// tree, and the loader never so much as looks into the checkout.
class InstalledProgram : public InstalledTree {
  protected:
    void SetUp() override {
        InstalledTree::SetUp();
        if (HasFatalFailure()) return;
        world_ = root_ / "world";
        home_ = world_ / "home";
        for (const char* folder : {"home", "data", "config", "cache", "tmp", "trace", "fb"})
            fs::create_directories(world_ / folder);
        fs::create_directories(world_ / "run");
        fs::permissions(world_ / "run", fs::perms::owner_all);
        write_file(home_ / "notes.txt", "hello\n");
        write_file(home_ / "Zürich.svg", kDrawing);
        // An EXR image under a name the image previewer takes; it decodes by the signature.
        {
            std::vector<Imf::Rgba> pixels(64, Imf::Rgba(0.1f, 0.7f, 0.35f, 1.0f));
            Imf::RgbaOutputFile exr((home_ / "sample.tif").c_str(), 8, 8, Imf::WRITE_RGBA);
            exr.setFrameBuffer(pixels.data(), 1, 8);
            exr.writePixels(8);
        }
        // A plug-in with a UI facet on local folders: its chrome runs the engine at start.
        fs::create_directories(data_ / "plugins");
        fs::copy_file(fs::path(ORVANE_GUESTS_DIR) / "ui.wasm", data_ / "plugins/ui.wasm",
                      fs::copy_options::overwrite_existing);
        // The first start seeds the bookmarks from the desktop's, read through GIO.
        write_file(world_ / "config/gtk-3.0/bookmarks", "file:///tmp Temporary\n");
        // The user agreement accepted, so the gate does not come first.
        for (const auto& [name, value] : environment())
            if (name.starts_with("XDG_") && value) ::setenv(name.c_str(), value->c_str(), 1);
        ASSERT_TRUE(orvane::core::accept_agreement("eula-eap1"));

        xvfb_ = std::make_unique<ChildProcess>(
            "Xvfb", std::vector<EnvChange>{},
            std::vector<std::string>{"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten",
                                     "tcp", "-fbdir", (world_ / "fb").string()});
        const auto number = xvfb_->wait_for_line_starting("", 60s);
        ASSERT_TRUE(number && !number->empty()) << xvfb_->err();
        display_ = ":" + *number;
        hide_ = hiding_command();
        ASSERT_FALSE(hide_.empty())
            << "no mount namespace to hide the checkout in: neither `unshare -rm` (user "
               "namespaces) nor, as root, `unshare -m` works on this machine";
    }
    void TearDown() override {
        program_.reset();
        if (xvfb_ && xvfb_->pid() > 0) ::kill(xvfb_->pid(), SIGTERM);
        if (xvfb_) xvfb_->wait(10s);
        xvfb_.reset();
        std::error_code ec;
        fs::remove_all(world_, ec);
        fs::remove_all(data_ / "plugins", ec);
    }

    std::vector<EnvChange> environment() const {
        return {{"HOME", home_.string()},
                {"XDG_DATA_HOME", (world_ / "data").string()},
                {"XDG_CONFIG_HOME", (world_ / "config").string()},
                {"XDG_CACHE_HOME", (world_ / "cache").string()},
                {"XDG_RUNTIME_DIR", (world_ / "run").string()},
                {"TMPDIR", (world_ / "tmp").string()},
                {"DISPLAY", display_},
                {"QT_QPA_PLATFORM", "xcb"},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
                {"ORVANE_FRAME_DEBUG", "1"},
                {"ORVANE_LOCALE", std::nullopt},
                {"ORVANE_SENTRY_DSN", std::nullopt},
                {"LD_LIBRARY_PATH", std::nullopt},
                {"QT_PLUGIN_PATH", std::nullopt},
                // The suppressions named there lie in the hidden checkout.
                {"LSAN_OPTIONS", std::nullopt},
                {"ASAN_OPTIONS", "detect_leaks=0"},
                {"LD_DEBUG", "files,libs"},
                {"LD_DEBUG_OUTPUT", (world_ / "trace/ld").string()}};
    }

    // The command that runs a program with empty file systems over the source and build
    // trees, in the world's home: in a user namespace of its own where one can be made, else
    // (as root) in a mount namespace alone. Empty when neither can.
    std::vector<std::string> hiding_command() const {
        const std::string script =
            "set -e; for dir in \"$1\" \"$2\"; do [ -z \"$dir\" ] || mount -t tmpfs -o size=64k "
            "none \"$dir\"; done; cd \"$3\"; shift 3; exec \"$@\"";
        const std::string build = within(kBuild, kSource) ? "" : kBuild.string();
        std::vector<std::vector<std::string>> ways = {
            {"unshare", "--user", "--map-root-user", "--mount"}};
        if (::geteuid() == 0) ways.push_back({"unshare", "--mount"});
        for (std::vector<std::string> way : ways) {
            for (const std::string& word :
                 {std::string("--"), std::string("sh"), std::string("-c"), script,
                  std::string("sh"), kSource.string(), build, home_.string()})
                way.push_back(word);
            std::vector<std::string> probe(way.begin() + 1, way.end());
            for (const char* word : {"test", "!", "-e", ORVANE_BUILD_DIR "/CMakeCache.txt", "-a",
                                     "!", "-e", ORVANE_SOURCE_DIR "/CMakeLists.txt"})
                probe.push_back(word);
            if (run(way.front(), probe) == 0) return way;
        }
        return {};
    }

    void start_program() {
        std::vector<std::string> args(hide_.begin() + 1, hide_.end());
        args.push_back((bin_ / "orvane").string());
        program_ = std::make_unique<ChildProcess>(hide_.front(), environment(), args);
    }

    // Focuses the main window, then types the keys as a keyboard does (XTEST), so that a key
    // that closes the window leaves nothing to be sent to it.
    void press(std::vector<std::string> keys) {
        std::string out;
        const std::vector<EnvChange> env = {{"DISPLAY", display_}};
        const bool focused = run("xdotool",
                                 {"search", "--sync", "--onlyvisible", "--name", "^Orvane$",
                                  "windowfocus", "--sync", "%1"},
                                 env, &out) == 0;
        keys.insert(keys.begin(), {"key", "--delay", "50"});
        if (focused && run("xdotool", keys, env, &out) == 0) return;
        const auto status = program_->wait(5s);
        FAIL() << "xdotool: " << out << "the program "
               << (status ? "ended with status " + std::to_string(*status) : "runs") << "\n"
               << program_->err();
    }

    // The loader's trace of the program and of every program it started.
    std::string trace() const {
        std::string all;
        for (const auto& entry : fs::directory_iterator(world_ / "trace"))
            all += read_file(entry.path());
        return all;
    }

    bool loaded(const std::string& file) const {
        return trace().find(file + " [0];  dynamically loaded by") != std::string::npos;
    }

    fs::path world_, home_;
    std::string display_;
    std::vector<std::string> hide_;
    std::unique_ptr<ChildProcess> xvfb_, program_;
};

TEST_F(InstalledProgram, RunsFromTheInstallTreeWithTheCheckoutOutOfReach) {
    start_program();
    ASSERT_TRUE(program_->wait_for_error("[frame-debug] first rows painted L=", 120s))
        << program_->err();

    press({"End", "F3"});
    EXPECT_TRUE(eventually([&] {
        return pixels_of_colour(world_ / "fb/Xvfb_screen0", kDrawingRgb) > 10'000;
    })) << "the SVG was not drawn\n"
        << program_->err();
    press({"Up"});
    EXPECT_TRUE(eventually([&] { return loaded((modules_ / ORVANE_EXR_MODULE).string()); }))
        << "the EXR file was not decoded\n"
        << program_->err();

    // What it maps, before it ends.
    const std::string maps = read_file("/proc/" + std::to_string(program_->pid()) + "/maps");
    press({"ctrl+q"});
    const auto status = program_->wait(120s);
    ASSERT_TRUE(status) << "Ctrl+Q did not end the program\n" << program_->err();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status << "\n"
                                                                 << program_->err();
    EXPECT_TRUE(fs::exists(world_ / "data/Orvane/profiles/default/layout.json"))
        << "the quit saved no layout";

    std::set<std::string> mapped;
    std::istringstream maps_lines(maps);
    for (std::string line; std::getline(maps_lines, line);)
        if (const std::size_t slash = line.find('/'); slash != std::string::npos)
            mapped.insert(line.substr(slash));
    ASSERT_FALSE(mapped.empty()) << "/proc could not be read";
    for (const std::string& name : split(ORVANE_RUN_TIME_FILES, '|')) {
        // The renderer is a program of its own; the HTTP module waits for the first exchange,
        // and a start without a backend makes none.
        if (name == ORVANE_SVG_RENDERER || name == ORVANE_HTTP_MODULE) continue;
        EXPECT_TRUE(mapped.contains((modules_ / name).string())) << name << " was not mapped";
    }
    if (ORVANE_V8_LOCAL) {
        EXPECT_TRUE(mapped.contains((modules_ / "libnode.so.108").string()))
            << "the copy of libnode beside the modules was not mapped";
    }
    for (const std::string& file : mapped) {
        EXPECT_FALSE(in_checkout(file)) << file;
        const std::string name = fs::path(file).filename().string();
        if (name.find("orvane") != std::string::npos || name.starts_with("libnode")) {
            EXPECT_TRUE(within(file, prefix_)) << file;
        }
    }

    // Every file the loader opened or tried, for the program and its renderer.
    const std::string all = trace();
    EXPECT_NE(all.find("needed by " + (modules_ / ORVANE_SVG_RENDERER).string()), std::string::npos)
        << "the renderer did not run from the install tree";
    std::istringstream trace_lines(all);
    for (std::string line; std::getline(trace_lines, line);) {
        for (const char* mark : {"file=", "needed by ", "path="}) {
            for (std::size_t at = line.find(mark); at != std::string::npos;
                 at = line.find(mark, at + 1)) {
                const std::size_t from = at + std::string(mark).size();
                const std::string word = line.substr(from, line.find_first_of(" \t", from) - from);
                for (const std::string& path : split(word, ':')) {
                    if (!path.starts_with('/')) continue;
                    EXPECT_FALSE(in_checkout(path)) << line;
                    if (fs::path(path).filename().string().find("orvane") != std::string::npos) {
                        EXPECT_TRUE(within(path, prefix_)) << line;
                    }
                }
            }
        }
    }
}

}  // namespace
