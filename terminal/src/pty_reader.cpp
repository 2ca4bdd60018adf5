/*
 * Reads the pty on a thread of its own and queues the output for the owner. pty_reader_loop()
 * polls the pty and an eventfd, send() puts chunks in queue_ and calls wake_, and take() empties
 * the queue. A full queue blocks the thread, which in turn holds back the shell. mutex_ guards
 * queue_, bounded_ and stopping_.
 */
#include "orvane/terminal/pty_reader.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace orvane::terminal {

// Linux allows 15 characters plus the terminating null: id 7 gives "terminal-pty-7", id 123 is cut
// to "terminal-pty-12".
std::string reader_thread_name(uint64_t id) {
    std::string name = "terminal-pty-" + std::to_string(id);
    if (name.size() > 15) name.resize(15);
    return name;
}

std::expected<std::unique_ptr<PtyReader>, std::string> PtyReader::start(
    UniqueFd fd, uint64_t id, std::function<void()> wake) {
    UniqueFd stop_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stop_fd) return std::unexpected(std::string("eventfd: ") + std::strerror(errno));
    std::unique_ptr<PtyReader> reader(
        new PtyReader(std::move(fd), std::move(stop_fd), std::move(wake)));
    try {
        reader->thread_ = std::thread(&PtyReader::pty_reader_loop, reader.get());
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "spawn terminal-pty: %s\n", e.what());
        std::abort();
    }
    // A name the kernel refuses leaves the thread unnamed.
    pthread_setname_np(reader->thread_.native_handle(), reader_thread_name(id).c_str());
    return reader;
}

PtyReader::PtyReader(UniqueFd fd, UniqueFd stop_fd, std::function<void()> wake)
    : fd_(std::move(fd)), stop_fd_(std::move(stop_fd)), wake_(std::move(wake)) {}

// The thread can wait in two places: stopping_ with room_ ends a wait in send(), the eventfd ends
// one in poll(). The join has to come before the members are destroyed, because the loop uses
// them.
PtyReader::~PtyReader() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    room_.notify_all();
    uint64_t one = 1;
    ssize_t ignored = ::write(stop_fd_.get(), &one, sizeof one);
    (void)ignored;
    if (thread_.joinable()) thread_.join();
}

std::vector<OutputChunk> PtyReader::take() {
    std::vector<OutputChunk> out;
    {
        std::lock_guard lock(mutex_);
        out.reserve(queue_.size());
        for (auto& chunk : queue_)
            out.push_back(std::move(chunk));
        queue_.clear();
    }
    room_.notify_all();
    return out;
}

// Session lifts the bound during a pty write: the shell may be stuck on its own output and not
// read its input until the reader drains that output.
void PtyReader::set_bounded(bool bounded) {
    {
        std::lock_guard lock(mutex_);
        bounded_ = bounded;
    }
    room_.notify_all();
}

bool PtyReader::send(OutputChunk chunk) {
    bool was_empty = false;
    {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return stopping_ || !bounded_ || queue_.size() < kQueueChunks; });
        if (stopping_) return false;
        was_empty = queue_.empty();
        queue_.push_back(std::move(chunk));
    }
    // Only a chunk that enters an empty queue wakes the owner, so a wake has to be answered by
    // taking everything. The call runs on the reader thread, without the lock.
    if (was_empty && wake_) wake_();
    return true;
}

void PtyReader::pty_reader_loop() {
    std::string buffer(kReadChunkBytes, '\0');
    pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {stop_fd_.get(), POLLIN, 0}};
    for (;;) {
        int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            send({true, {}});
            return;
        }
        // Stop is tested first, so pending output does not delay shutdown.
        if (fds[1].revents) return;
        if (!fds[0].revents) continue;
        ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            // End of file, and EIO once the slave side is closed, end the session alike.
            send({true, {}});
            return;
        }
        if (!send({false, std::string(buffer.data(), static_cast<size_t>(n))})) return;
    }
}

}  // namespace orvane::terminal
