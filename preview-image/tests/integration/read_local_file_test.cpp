// Reading host files within the file cap, and the host-file job end to end.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "fixtures.hpp"
#include "orvane/preview_image/decode.hpp"

namespace orvane::preview_image::testing {
namespace {

namespace fs = std::filesystem;
using decode::kFileCap;

// Gives each test a temporary directory of its own, so fixed names such as cap.bin can't clash
// between runs. The helpers write below dir_ and return full paths, which are valid until TearDown
// removes the directory with everything in it.
class HostFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "orvane-preview-image-XXXXXX").string();
        // mkdtemp replaces the X characters in the buffer itself, so the pattern must be a
        // writable string and holds the real path only after this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A sparse file of the given size: reads give zeros without using the disk.
    std::string sized_file(const std::string& name, std::size_t size) {
        const std::string path = (dir_ / name).string();
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        // O_TRUNC leaves the file empty, and ftruncate then extends it to the wanted size without
        // writing data.
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ::close(fd);
        return path;
    }

    std::string file_with(const std::string& name, const Bytes& bytes) {
        const std::string path = (dir_ / name).string();
        // The stream is a temporary that is flushed and closed at the end of this statement, so a
        // reader given the path finds all the bytes.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }

    fs::path dir_;
};

TEST_F(HostFiles, FileOfExactlyTheCapIsReadWhole) {
    // The cap is inclusive: kFileCap bytes pass here, and one more is refused in the next test.
    auto bytes = decode::read_local_file(sized_file("cap.bin", kFileCap));
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(bytes->size(), kFileCap);
}

TEST_F(HostFiles, OneBytePastTheCapIsRefused) {
    auto bytes = decode::read_local_file(sized_file("over.bin", kFileCap + 1));
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error(), "Preview export failed: file too large");
}

TEST_F(HostFiles, SystemErrorsGiveTheirText) {
    // The numbers are Linux error codes, ENOENT (2) and EISDIR (21).
    const std::vector<std::pair<std::string, std::string>> cases{
        {(dir_ / "missing.png").string(),
         "Preview export failed: No such file or directory (os error 2)"},
        {dir_.string(), "Preview export failed: Is a directory (os error 21)"},
    };
    for (const auto& [path, text] : cases) {
        auto bytes = decode::read_local_file(path);
        ASSERT_FALSE(bytes.has_value()) << path;
        EXPECT_EQ(bytes.error(), text) << path;
    }
}

TEST_F(HostFiles, HostFileJobOnAnotherThread) {
    // The host file ends in .bin and only the shown path in .png, so the host name gives no hint
    // of the format.
    const std::string host = file_with("pic.bin", encode_with_qt(quadrants(10, 6), "png"));
    auto decoded = std::async(std::launch::async, [host] {
                       return decode::load_host_file_job(host, "/shown/as/pic.png");
                   }).get();
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->raster_size, (PixelSize{10, 6}));

    // Capturing `this` is sound because get() waits for the job while the fixture still exists.
    auto missing = std::async(std::launch::async, [this] {
                       return decode::load_host_file_job((dir_ / "gone").string(), "gone.png");
                   }).get();
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Preview export failed: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace orvane::preview_image::testing
