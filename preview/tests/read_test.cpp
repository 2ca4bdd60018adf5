#include "orvane/preview/read.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "orvane/i18n/locale.hpp"

namespace orvane::preview::read {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

class ReadUtf8File : public ::testing::Test {
  protected:
    void SetUp() override {
        i18n::set_locale(i18n::Locale::En);
        // The reader may close a FIFO before its writer is done.
        std::signal(SIGPIPE, SIG_IGN);
        std::string pattern = (fs::temp_directory_path() / "orvane-read-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, const std::string& bytes) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

    // A FIFO whose writer sends the bytes once the reader opens it. The writer waits for
    // its reader without blocking, so a read that never opens the FIFO cannot hang the
    // test: finish_writer() stops it.
    fs::path fifo(const std::string& name, std::string bytes) {
        const fs::path p = dir_ / name;
        EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
        writer_ = std::jthread([p, bytes = std::move(bytes)](std::stop_token stop) {
            int fd = -1;
            while (fd < 0 && !stop.stop_requested()) {
                fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (fd < 0) return;
            ::fcntl(fd, F_SETFL, 0);
            for (std::size_t off = 0; off < bytes.size();) {
                const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
                if (n <= 0) break;
                off += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
        return p;
    }

    void finish_writer() {
        writer_.request_stop();
        writer_.join();
    }

    fs::path dir_;
    std::jthread writer_;
};

TEST_F(ReadUtf8File, TextWithinTheCapLoads) {
    const struct {
        std::string bytes;
        std::uint64_t cap;
    } cases[] = {
        {"", 16},                            // empty file: empty text
        {"\xEF\xBB\xBFhello", 16},           // the byte-order mark stays
        {"caf\xC3\xA9\n", 6},                // exactly the cap
        {std::string(131072, 'a'), 131072},  // exactly the cap, a multiple of the chunk
        {std::string(65537, 'b'), 1 << 20},  // over one chunk
    };
    for (const auto& c : cases) {
        const auto text = read_utf8_file(write("f", c.bytes), c.cap);
        ASSERT_TRUE(text.has_value()) << text.error() << " for " << c.bytes.size() << " bytes";
        EXPECT_EQ(*text, c.bytes);
    }
}

TEST_F(ReadUtf8File, RefusalsCarryTheFinishedMessage) {
    const struct {
        std::string bytes;
        std::uint64_t cap;
        std::string message;
    } cases[] = {
        {"1234567", 6, "Preview export failed: file too large"},
        {"text\0"s, 16, "Preview export failed: binary content"},
        {"\0\xFF"s, 16, "Preview export failed: binary content"},  // NUL is tested first
        {"caf\xE9s", 16, "Preview export failed: invalid UTF-8"},
        {"ab\xE2\x82", 16, "Preview export failed: invalid UTF-8"},  // cut sequence at the end
    };
    for (const auto& c : cases) {
        const auto text = read_utf8_file(write("f", c.bytes), c.cap);
        ASSERT_FALSE(text.has_value()) << "bytes: " << c.bytes;
        EXPECT_EQ(text.error(), c.message) << "bytes: " << c.bytes;
    }
}

TEST_F(ReadUtf8File, OverSizeFileIsRefusedWithoutOpeningIt) {
    // Unreadable, so an open would fail with "Permission denied".
    const fs::path p = write("big", std::string(100, 'x'));
    fs::permissions(p, fs::perms::none);
    const auto text = read_utf8_file(p, 99);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), "Preview export failed: file too large");
}

TEST_F(ReadUtf8File, SystemErrorsGiveTheSystemText) {
    const auto missing = read_utf8_file(dir_ / "missing", 16);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Preview export failed: No such file or directory (os error 2)");

    const auto directory = read_utf8_file(dir_, 1 << 20);
    ASSERT_FALSE(directory.has_value());
    EXPECT_EQ(directory.error(), "Preview export failed: Is a directory (os error 21)");
}

TEST_F(ReadUtf8File, ContentGrownPastTheCapIsRefused) {
    // A FIFO reports length 0, as a file that grew after its metadata query.
    const struct {
        std::size_t bytes;
        std::uint64_t cap;
        bool loads;
    } cases[] = {
        {65536 * 2, 65536 * 2, true},       // exactly the cap: the extra read sees the end
        {65536 * 2 + 1, 65536 * 2, false},  // one byte beyond the cap at a chunk boundary
        {70000, 65536, false},              // a chunk carries the total past the cap
        {10, 5, false},
    };
    for (const auto& c : cases) {
        const auto text = read_utf8_file(
            fifo("pipe" + std::to_string(c.bytes), std::string(c.bytes, 'g')), c.cap);
        finish_writer();
        if (c.loads) {
            ASSERT_TRUE(text.has_value()) << text.error() << " for " << c.bytes << " bytes";
            EXPECT_EQ(text->size(), c.bytes);
        } else {
            ASSERT_FALSE(text.has_value()) << c.bytes << " bytes, cap " << c.cap;
            EXPECT_EQ(text.error(), "Preview export failed: file too large");
        }
    }
}

}  // namespace
}  // namespace orvane::preview::read
