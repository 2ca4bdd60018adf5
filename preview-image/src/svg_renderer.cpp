#include "svg_renderer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "failure.hpp"
#include "orvane/platform/run_time_module.hpp"
#include "svg_protocol.hpp"

extern char** environ;

namespace orvane::preview_image::decode {

namespace proto = svg_protocol;

namespace {

using Clock = std::chrono::steady_clock;

// How often the resident memory of a working renderer is looked at.
constexpr int kWatchMilliseconds = 20;

std::uint64_t resident_bytes(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/statm", static_cast<int>(pid));
    unsigned long long size = 0;
    unsigned long long resident = 0;
    if (FILE* statm = std::fopen(path, "re")) {
        if (std::fscanf(statm, "%llu %llu", &size, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

struct Program {
    std::string path;
    std::string failure;
};

const Program& program() {
    static const Program found = [] {
        Program p;
        p.path = platform::find_run_time_program(ORVANE_SVG_RENDERER_NAME, ORVANE_SVG_RENDERER_PATH,
                                                 p.failure);
        return p;
    }();
    return found;
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

// The renderer's resident memory past which it is killed: its libraries, the work room and
// the pixels. In a release build its address space limit comes first. The renderer of a
// sanitized build keeps freed memory in quarantine (256 MiB) and shadows what it uses, so
// it is given twice the room and the quarantine besides.
std::uint64_t SvgRenderer::resident_limit(std::uint64_t pixel_bytes) const {
    constexpr std::uint64_t kLibraries = 256ull * 1024 * 1024;
    const std::uint64_t room = watch_.work_room + pixel_bytes;
    return proto::kSanitized ? kLibraries * 2 + room * 2 : kLibraries + room;
}

struct SvgRenderer::Answer {
    proto::Reply reply;
    std::string text;  // a failure's text
    // Where the pixels of a draw go, and the size it asked for; none for a document.
    std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    std::uint64_t pixel_bytes() const { return std::uint64_t{width} * height * 4; }

    // What follows the reply, when the reply is one this exchange can get.
    bool expects(std::uint64_t& size) const {
        if (reply.failed == 1) {
            size = reply.text_size;
            return reply.text_size <= proto::kTextCap;
        }
        if (reply.failed != 0 || reply.text_size != 0) return false;
        if (pixels == nullptr) {
            size = 0;
            return reply.pixel_width == 0 && reply.pixel_height == 0 &&
                   std::isfinite(reply.width) && std::isfinite(reply.height) && reply.width >= 0 &&
                   reply.height >= 0;
        }
        size = pixel_bytes();
        return reply.pixel_width == width && reply.pixel_height == height;
    }
};

std::expected<std::unique_ptr<SvgRenderer>, std::string> SvgRenderer::start(Watch watch) {
    const Program& renderer = program();
    if (renderer.path.empty()) return std::unexpected(renderer.failure);
    return start(renderer.path, {}, watch);
}

std::expected<std::unique_ptr<SvgRenderer>, std::string> SvgRenderer::start(
    const std::string& program, const std::vector<std::string>& arguments, Watch watch) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return std::unexpected(std::string(std::strerror(errno)));

    // The socket is the renderer's input and output, its standard error goes nowhere (not
    // into the window's: librsvg's panics, pango's warnings), and it inherits nothing else:
    // no other descriptor, no blocked or ignored signal.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed =
        ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (failed != 0) {
        ::close(ends[0]);
        return std::unexpected(std::string(std::strerror(failed)));
    }
    return std::unique_ptr<SvgRenderer>(new SvgRenderer(pid, ends[0], std::move(watch)));
}

std::unique_ptr<SvgRenderer> SvgRenderer::attach(int socket, Watch watch) {
    return std::unique_ptr<SvgRenderer>(new SvgRenderer(-1, socket, std::move(watch)));
}

SvgRenderer::~SvgRenderer() {
    end();
}

Clock::time_point SvgRenderer::now() const {
    return watch_.clock ? watch_.clock() : Clock::now();
}

void SvgRenderer::end() {
    if (socket_ >= 0) ::close(std::exchange(socket_, -1));
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

bool SvgRenderer::exchange(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body,
                           Answer& answer, std::uint64_t limit, std::stop_token stop) {
    if (socket_ < 0) return false;
    const Descriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.get() < 0) {
        end();
        return false;
    }
    const std::stop_callback on_stop(stop, [fd = wake.get()] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
    });
    const std::array<std::span<const std::uint8_t>, 2> out{head, body};
    std::size_t part = 0;
    std::size_t sent = 0;
    auto* header = reinterpret_cast<std::uint8_t*>(&answer.reply);
    std::size_t got = 0;          // of the reply
    std::uint64_t following = 0;  // bytes after it
    std::uint64_t taken = 0;      // of those
    bool sending = true;
    // Renewed when the whole request is out and when the reply has begun (Watch).
    Clock::time_point deadline = now() + watch_.wall;
    Clock::time_point next_look = now();
    for (;;) {
        while (sending && part < out.size() && sent == out[part].size()) {
            ++part;
            sent = 0;
            if (part == out.size()) deadline = std::max(deadline, now() + watch_.wall);
        }
        sending = sending && part < out.size();
        std::array<pollfd, 2> polls{pollfd{socket_, short(POLLIN | (sending ? POLLOUT : 0)), 0},
                                    pollfd{wake.get(), POLLIN, 0}};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now());
        const int ready =
            ::poll(polls.data(), polls.size(),
                   static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, kWatchMilliseconds)));
        if (ready < 0 && errno != EINTR) break;
        if (polls[1].revents != 0) break;  // stopped
        if (sending && (polls[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t n = ::send(socket_, out[part].data() + sent, out[part].size() - sent,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                sending = false;  // it is gone; its reply, if any, tells
            }
        }
        bool received = false;
        if ((polls[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
            std::uint8_t* into = nullptr;
            std::size_t room = 0;
            if (got < sizeof answer.reply) {
                into = header + got;
                room = sizeof answer.reply - got;
            } else {
                into = answer.reply.failed == 0
                           ? answer.pixels + taken
                           : reinterpret_cast<std::uint8_t*>(answer.text.data()) + taken;
                room = static_cast<std::size_t>(following - taken);
            }
            const ssize_t n = ::recv(socket_, into, room, MSG_DONTWAIT);
            if (n == 0) break;  // it ended before it answered in full
            if (n < 0 && errno != EAGAIN && errno != EINTR) break;
            received = n > 0;
            if (n > 0 && got < sizeof answer.reply) {
                got += static_cast<std::size_t>(n);
                if (got == sizeof answer.reply) {
                    if (!answer.expects(following)) break;
                    if (answer.reply.failed != 0) answer.text.resize(following);
                    deadline = std::max(deadline, now() + watch_.wall);
                }
            } else if (n > 0) {
                taken += static_cast<std::uint64_t>(n);
            }
            if (got == sizeof answer.reply && taken == following) return true;
        }
        const Clock::time_point at = now();
        // Past the deadline only what is already there is taken: the poll did not wait.
        if (at >= deadline && !received) {
            overdue_ = true;
            break;
        }
        if (at >= next_look && pid_ > 0) {
            if (resident_bytes(pid_) > limit) break;
            next_look = at + std::chrono::milliseconds(kWatchMilliseconds);
        }
    }
    end();
    return false;
}

std::expected<SvgRenderer::Size, std::string> SvgRenderer::load(
    std::span<const std::uint8_t> document, std::stop_token stop) {
    if (document.size() > proto::kDocumentCap) return std::unexpected(std::string(kSvgTooLarge));
    proto::Document head{document.size()};
    Answer answer;
    if (!exchange({reinterpret_cast<const std::uint8_t*>(&head), sizeof head}, document, answer,
                  resident_limit(0), std::move(stop)))
        return std::unexpected(std::string(kSvgRasterFailed));
    if (answer.reply.failed != 0) {
        end();
        return std::unexpected(std::move(answer.text));
    }
    return Size{answer.reply.width, answer.reply.height};
}

std::expected<void, std::string> SvgRenderer::draw(std::uint32_t width, std::uint32_t height,
                                                   std::uint8_t* pixels, std::stop_token stop) {
    proto::Draw wanted{width, height};
    Answer answer;
    answer.pixels = pixels;
    answer.width = width;
    answer.height = height;
    if (answer.pixel_bytes() > proto::kPixelCap || width == 0 || height == 0)
        return std::unexpected(std::string());
    if (!exchange({reinterpret_cast<const std::uint8_t*>(&wanted), sizeof wanted}, {}, answer,
                  resident_limit(answer.pixel_bytes()), std::move(stop)))
        return std::unexpected(std::string(kSvgRasterFailed));
    if (answer.reply.failed != 0) return std::unexpected(std::move(answer.text));
    return {};
}

}  // namespace orvane::preview_image::decode
