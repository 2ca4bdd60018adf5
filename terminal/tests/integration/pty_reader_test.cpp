// The reader thread over pipes: naming, order, the end marker, the queue bound and stopping.

#include "orvane/terminal/pty_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "integration/live.hpp"

namespace orvane::terminal::testing {
namespace {

// Each end is owned by a UniqueFd, so a test passes one on by moving or releasing it, and the end
// it keeps stays open until it is replaced or the Pipe goes.
struct Pipe {
    Pipe() {
        int fds[2];
        // The check is EXPECT because ASSERT returns from the enclosing function, which a
        // constructor does not allow.
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read_end = UniqueFd(fds[0]);
        write_end = UniqueFd(fds[1]);
    }
    UniqueFd read_end;
    UniqueFd write_end;
};

// Turns the reader's wake callback into something the test thread can sleep on. The hook captures
// this, so a Collector must outlive the reader using it; the tests declare it before the reader
// for that reason.
class Collector {
  public:
    std::function<void()> wake() {
        return [this] {
            std::lock_guard lock(mutex_);
            woken_ = true;
            cv_.notify_all();
        };
    }
    // Takes chunks after each wake until the end marker or the deadline.
    std::vector<OutputChunk> collect(PtyReader& reader, size_t* largest_take = nullptr) {
        std::vector<OutputChunk> all;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto chunks = reader.take();
            if (largest_take) *largest_take = std::max(*largest_take, chunks.size());
            for (auto& c : chunks)
                all.push_back(std::move(c));
            if (!all.empty() && all.back().end) break;
            std::unique_lock lock(mutex_);
            // The flag keeps a wake that fires between take() and this wait from being lost, and
            // the 50 ms limit lets the loop look at its deadline even when no wake comes.
            cv_.wait_for(lock, 50ms, [this] { return woken_; });
            woken_ = false;
        }
        return all;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false;
};

TEST(PtyReader, ThreadNameIsCutToFifteenBytes) {
    EXPECT_EQ(reader_thread_name(1), "terminal-pty-1");
    // "terminal-pty-100" has 16 characters and Linux keeps at most 15 for a thread name, so the
    // last digit goes.
    EXPECT_EQ(reader_thread_name(100), "terminal-pty-10");
    EXPECT_EQ(reader_thread_name(100).size(), 15u);

    Pipe pipe;
    Collector collector;
    auto reader = PtyReader::start(std::move(pipe.read_end), 100, collector.wake());
    ASSERT_TRUE(reader);
    EXPECT_TRUE(has_thread("terminal-pty-10"));
    ASSERT_EQ(::write(pipe.write_end.get(), "hello", 5), 5);
    // Giving up the only write end is what brings the reader to end of file and so to its end
    // marker.
    pipe.write_end = UniqueFd();
    auto chunks = collector.collect(**reader);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].bytes, "hello");
    EXPECT_TRUE(chunks[1].end);
    reader->reset();
    // A joined thread may stay listed in /proc for a moment after its exit.
    EXPECT_TRUE(eventually([] { return !has_thread("terminal-pty-10"); }, 2s));
}

TEST(PtyReader, EveryByteArrivesInOrderWithinTheQueueBound) {
    Pipe pipe;
    Collector collector;
    auto reader = PtyReader::start(std::move(pipe.read_end), 7, collector.wake());
    ASSERT_TRUE(reader);
    constexpr size_t kTotal = 16 << 20;
    // release() hands the bare descriptor to the thread, which must close it itself; without that
    // close the end marker would not come and collect() would run into its deadline.
    std::thread writer([fd = pipe.write_end.release()] {
        std::string block(4096, '\0');
        for (size_t sent = 0; sent < kTotal; sent += block.size()) {
            for (size_t i = 0; i < block.size(); ++i) {
                // 251 does not divide 4096, so each block starts at another value than the one
                // before: the first at 0, the second at 4096 % 251 = 80. A dropped block therefore
                // shows at the next byte checked.
                block[i] = static_cast<char>((sent + i) % 251);
            }
            size_t off = 0;
            while (off < block.size()) {
                ssize_t n = ::write(fd, block.data() + off, block.size() - off);
                if (n <= 0) break;
                off += static_cast<size_t>(n);
            }
        }
        ::close(fd);
    });
    size_t largest = 0;
    auto chunks = collector.collect(**reader, &largest);
    writer.join();
    ASSERT_FALSE(chunks.empty());
    EXPECT_TRUE(chunks.back().end);
    EXPECT_LE(largest, kQueueChunks);
    size_t offset = 0;
    // Stops one short of the end, since the last chunk is the marker checked above.
    for (size_t i = 0; i + 1 < chunks.size(); ++i) {
        ASSERT_FALSE(chunks[i].end);
        ASSERT_LE(chunks[i].bytes.size(), kReadChunkBytes);
        for (char c : chunks[i].bytes) {
            ASSERT_EQ(static_cast<unsigned char>(c), offset % 251) << "at byte " << offset;
            ++offset;
        }
    }
    // The loop above would also accept a stream that broke off early; the total rules that out.
    EXPECT_EQ(offset, kTotal);
}

TEST(PtyReader, StopsWhileTheShellKeepsWritingIntoAFullQueue) {
    // The writer sees EPIPE instead of dying once the reader is gone.
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    Pipe pipe;
    // A Linux pipe holds 64 KiB by default, so a count of 256 KiB is reached only if the reader
    // has moved data on into its queue.
    std::atomic<size_t> written{0};
    auto reader = PtyReader::start(std::move(pipe.read_end), 8, {});
    ASSERT_TRUE(reader);
    std::thread writer([fd = pipe.write_end.release(), &written] {
        std::string block(65536, 'x');
        for (;;) {
            ssize_t n = ::write(fd, block.data(), block.size());
            if (n <= 0) break;
            written += static_cast<size_t>(n);
        }
        ::close(fd);
    });
    // Nothing is taken: the queue fills and the reader waits for room.
    EXPECT_TRUE(eventually([&] { return written.load() >= 256u * 1024; }));
    // This has to return although the reader is waiting for room that nobody will make. Once the
    // read end is closed the writer's next write fails, which ends its loop and lets join()
    // return.
    reader->reset();
    writer.join();
    ::sigaction(SIGPIPE, &old, nullptr);
    EXPECT_FALSE(has_thread("terminal-pty-8"));
}

}  // namespace
}  // namespace orvane::terminal::testing
