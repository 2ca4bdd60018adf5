/*
 * Tests DescriptorFile and open_at_blocking against in-memory descriptors. The stubs answer
 * through futures and streams, and the code under test has to turn those into plain results,
 * passing values and errors through.
 */
#include "orvane/vfs/container_file.hpp"

#include <gtest/gtest.h>

#include "orvane/vfs/open_at_blocking.hpp"
#include "stub_descriptor.hpp"

namespace orvane::vfs {
namespace {

using namespace vfs_types;

// Serves every answer from one fixed stat, so a test picks file or directory by setting is_dir
// before construction.
class NodeDescriptor final : public testing::StubDescriptor {
  public:
    explicit NodeDescriptor(DescriptorStat s) : stat_(std::move(s)) {}
    FuturePtr<FsResult<DescriptorType>> get_type() const override {
        const bool dir = stat_.is_dir;
        // Answers pending once, as a remote file system might, to exercise the wait.
        return fn_future<FsResult<DescriptorType>>(
            [dir, first = true](const Waker& w) mutable -> std::optional<FsResult<DescriptorType>> {
                // The first poll wakes the waker and returns nothing; the second returns the type.
                // Without the wake, a waiter that sleeps until woken would never poll again. The
                // flag lives in the closure, so each get_type() call starts pending anew.
                if (first) {
                    first = false;
                    w.wake();
                    return std::nullopt;
                }
                return dir ? DescriptorType::Directory : DescriptorType::RegularFile;
            });
    }
    FuturePtr<FsResult<DescriptorStat>> stat() const override {
        return ready_future<FsResult<DescriptorStat>>(stat_);
    }
    ByteStreamPair read_stream(std::uint64_t offset) const override {
        std::vector<ByteChunk> chunks;
        // The data spells out the requested offset, which lets a test see that it arrived. Two
        // chunks make the reader join them.
        chunks.push_back(ByteChunk::copy_of(std::string_view("offset ")));
        chunks.push_back(ByteChunk::copy_of(std::to_string(offset)));
        return {vector_stream(std::move(chunks)), ready_future<FsResult<void>>({})};
    }

  private:
    DescriptorStat stat_;
};

TEST(DescriptorFile, OverAFile) {
    DescriptorStat s;
    // Zero is a valid size for a file and must come back as a value, not as an error.
    s.size = 0;
    DescriptorFile f(std::make_shared<NodeDescriptor>(s));
    EXPECT_EQ(f.get_type(), FsResult<DescriptorType>(DescriptorType::RegularFile));
    EXPECT_EQ(f.stat_size(), FsResult<std::uint64_t>(0));
    std::string text;
    // Offset 42 produces the chunks "offset " and "42", read back as "offset 42".
    auto reader = byte_stream_to_read(f.read_stream(42));
    ASSERT_TRUE(reader.read_to_string(text));
    EXPECT_EQ(text, "offset 42");
}

TEST(DescriptorFile, OverADirectoryHasNoSize) {
    DescriptorStat s;
    s.is_dir = true;
    DescriptorFile f(std::make_shared<NodeDescriptor>(s));
    EXPECT_EQ(f.get_type(), FsResult<DescriptorType>(DescriptorType::Directory));
    // A directory yields Invalid rather than a size of 0.
    EXPECT_EQ(f.stat_size(), FsResult<std::uint64_t>(std::unexpected(ErrorCode::Invalid)));
}

TEST(DescriptorFile, PassesStatErrorsOn) {
    // The plain stub is used because NodeDescriptor's stat() always succeeds; the error has to
    // arrive unchanged.
    DescriptorFile f(std::make_shared<testing::StubDescriptor>());
    EXPECT_EQ(f.stat_size(), FsResult<std::uint64_t>(std::unexpected(ErrorCode::NotSupported)));
}

TEST(Descriptor, HostPathDefaultsToNone) {
    EXPECT_FALSE(testing::StubDescriptor().host_path());
}

TEST(OpenAtBlocking, ConvertsTheOutcome) {
    testing::StubDescriptor stub;
    auto failed = open_at_blocking(stub, "x", {}, {}, std::nullopt);
    ASSERT_FALSE(failed);
    // The error is compared as an FsError here, not as the ErrorCode that DescriptorFile returns.
    EXPECT_EQ(failed.error(), FsError(FsError::NotSupported));

    // Overrides open_at alone, with a stream that is ready with the child.
    class Opens final : public testing::StubDescriptor {
      public:
        StreamPtr<OpenStatus> open_at(std::string_view, OpenFlags, DescriptorFlags,
                                      const std::optional<StatChange>&) const override {
            return ready_open(OpenStatus{OpenStatus::Ready{child, FsInfo{}}});
        }
        // open_at copies this pointer into its answer, so the member remains available for the
        // comparison below.
        std::shared_ptr<const Descriptor> child = std::make_shared<testing::StubDescriptor>();
    } opens;
    auto ready = open_at_blocking(opens, "x", {}, {}, std::nullopt);
    ASSERT_TRUE(ready);
    // Comparing shared pointers checks for the very same object, not merely an equal one.
    EXPECT_EQ(*ready, opens.child);
}

}  // namespace
}  // namespace orvane::vfs
