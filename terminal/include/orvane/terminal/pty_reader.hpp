#pragma once

// One thread per session that reads the shell's output and queues it for the owner thread.
//
// The thread "terminal-pty-{id}" (cut to the kernel's 15 bytes) polls its descriptor and an
// eventfd, reads up to 65,536 bytes at a time and queues each chunk; end of file or a read
// error queues the end marker and ends it. The queue holds at most kQueueChunks chunks: a full
// queue makes the thread wait, and with it the shell (except while the owner writes to it). wake is
// called on the reader thread each time the queue stops being empty. Destroying the reader wakes
// and joins the thread.
//
// Thread safety: take() and the destructor belong to the owner thread; the queue is guarded
// by its own mutex.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvane/terminal/pty.hpp"

namespace orvane::terminal {

constexpr size_t kReadChunkBytes = 65'536;
constexpr size_t kQueueChunks = 64;

// A chunk of output, or the end marker.
struct OutputChunk {
    bool end = false;
    std::string bytes;
};

// "terminal-pty-{id}" cut to 15 bytes.
std::string reader_thread_name(uint64_t id);

class PtyReader {
  public:
    // Takes over fd. Fails when the eventfd cannot be made; a thread that cannot start ends
    // the program with "spawn terminal-pty".
    static std::expected<std::unique_ptr<PtyReader>, std::string> start(UniqueFd fd, uint64_t id,
                                                                        std::function<void()> wake);

    ~PtyReader();
    PtyReader(const PtyReader&) = delete;
    PtyReader& operator=(const PtyReader&) = delete;

    // Everything queued so far, oldest first; makes room for the thread.
    std::vector<OutputChunk> take();

    // While the owner thread is blocked writing to the shell it cannot take output, and the
    // shell may be waiting for its echo to be read: the queue then takes every chunk.
    void set_bounded(bool bounded);

  private:
    PtyReader(UniqueFd fd, UniqueFd stop_fd, std::function<void()> wake);
    void pty_reader_loop();
    // False when the reader is stopping.
    bool send(OutputChunk chunk);

    UniqueFd fd_;
    UniqueFd stop_fd_;
    std::function<void()> wake_;
    std::mutex mutex_;
    std::condition_variable room_;
    std::deque<OutputChunk> queue_;  // guarded by mutex_
    bool stopping_ = false;          // guarded by mutex_
    bool bounded_ = true;            // guarded by mutex_
    std::thread thread_;
};

}  // namespace orvane::terminal
