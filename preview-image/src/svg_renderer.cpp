#include "svg_renderer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>

#include "descriptor.hpp"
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
        p.path = platform::find_run_time_program(ORVANE_SVG_RENDERER_NAME, p.failure);
        return p;
    }();
    return found;
}

// Of this process's environment, what drawing reads: the locale and the languages fonts are
// picked for, the settings of fontconfig and FreeType, the XDG folders fontconfig and the
// MIME database go by, and the home folder fontconfig's configuration names with "~".
// Besides, what says how the renderer reports, changing nothing it loads or draws: the
// loader's diagnostics (LD_DEBUG, where the libraries come from) and, in a sanitized build,
// the sanitizers' options, which their runtimes read at start (as a test or a fuzz run sets
// them). Nothing else: no session addresses, tokens or paths of the user, and no LD_PRELOAD
// or LD_LIBRARY_PATH, whose code would run in the renderer before it confines itself.
std::vector<std::string> drawing_environment() {
    constexpr std::string_view kNames[] = {
        "HOME",           "LANG",           "LANGUAGE",           "FC_LANG",
        "PANGO_LANGUAGE", "FONTCONFIG_FILE", "FONTCONFIG_PATH",   "FONTCONFIG_SYSROOT",
        "FREETYPE_PROPERTIES", "XDG_DATA_HOME", "XDG_DATA_DIRS",  "XDG_CONFIG_HOME",
        "XDG_CACHE_HOME", "LD_DEBUG",       "LD_DEBUG_OUTPUT"};
    constexpr std::string_view kSanitizers[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};
    const auto among = [](const auto& names, std::string_view name) {
        return std::find(std::begin(names), std::end(names), name) != std::end(names);
    };
    std::vector<std::string> kept;
    for (char** at = environ; *at != nullptr; ++at) {
        const std::string_view entry = *at;
        const std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view name = entry.substr(0, equals);
        if (name.starts_with("LC_") || among(kNames, name) ||
            (proto::kSanitized && among(kSanitizers, name)))
            kept.emplace_back(entry);
    }
    return kept;
}

// The processor time a process has used, in seconds; -1 when it cannot be read.
double processor_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // Its name, in parentheses, may hold spaces: the fields counted from after it.
    const std::size_t end = text.rfind(')');
    if (end == std::string::npos) return -1;
    std::istringstream fields(text.substr(end + 1));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15) system = std::strtoull(field.c_str(), nullptr, 10);
    }
    if (!fields) return -1;
    return double(user + system) / double(::sysconf(_SC_CLK_TCK));
}

// A process's soft processor time limit, in seconds; -1 when it has none or it cannot be read.
double processor_limit(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("Max cpu time")) continue;
        std::istringstream words(line.substr(12));
        std::string soft;
        words >> soft;
        return soft == "unlimited" ? -1 : std::strtod(soft.c_str(), nullptr);
    }
    return -1;
}

}  // namespace

// The renderer's resident memory past which it is killed: its libraries, the work room and
// the pixels. In a release build its address space is bounded as well. The renderer of a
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
    // The size a draw asked for; none for a document.
    bool draw = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Where pixels sent after the reply go: a small draw's.
    std::uint8_t* pixels = nullptr;

    // What follows the reply, when the reply is one this exchange can get.
    bool expects(std::uint64_t& size) const {
        size = 0;
        if (reply.failed == 1) {
            size = reply.text_size;
            return reply.text_size <= proto::kTextCap;
        }
        if (reply.failed != 0 || reply.text_size != 0) return false;
        if (!draw) {
            return reply.pixel_width == 0 && reply.pixel_height == 0 &&
                   std::isfinite(reply.width) && std::isfinite(reply.height) && reply.width >= 0 &&
                   reply.height >= 0;
        }
        if (pixels != nullptr) size = std::uint64_t{width} * height * 4;
        return reply.pixel_width == width && reply.pixel_height == height && reply.worn == 0;
    }
};

SvgRenderer::Pixels::Pixels(Pixels&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      borrowed_(std::exchange(other.borrowed_, false)) {}

SvgRenderer::Pixels& SvgRenderer::Pixels::operator=(Pixels&& other) noexcept {
    if (this != &other) {
        if (!borrowed_) free_released(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        borrowed_ = std::exchange(other.borrowed_, false);
    }
    return *this;
}

SvgRenderer::Pixels::~Pixels() {
    if (!borrowed_) free_released(data_, size_);
}

std::uint8_t* SvgRenderer::Pixels::release() {
    return borrowed_ ? nullptr : std::exchange(data_, nullptr);
}

// Shared memory from kSharedPixels on, the heap below.
void SvgRenderer::Pixels::free_released(std::uint8_t* data, std::uint64_t size) {
    if (data == nullptr) return;
    if (size >= proto::kSharedPixels)
        ::munmap(data, size);
    else
        std::free(data);
}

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
    // into the window's: librsvg's panics, pango's warnings) unless the watch names where,
    // and it inherits nothing else: no other descriptor, no blocked or ignored signal.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (watch.errors >= 0)
        posix_spawn_file_actions_adddup2(&actions, watch.errors, STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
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
    std::vector<std::string> environment = drawing_environment();
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int failed =
        ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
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

void SvgRenderer::drop_kept() {
    if (kept_ != nullptr) ::munmap(std::exchange(kept_, nullptr), kept_size_);
    kept_size_ = 0;
}

void SvgRenderer::end() {
    // Killed before its socket closes: a renderer that wrote to it then would die of
    // SIGPIPE, as if it had crashed. One that has died, or is dying, of its own keeps its
    // signal.
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    drop_kept();
    if (socket_ >= 0) ::close(std::exchange(socket_, -1));
    if (wake_ >= 0) ::close(std::exchange(wake_, -1));
    if (pid_ <= 0) return;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    // SIGKILL: this class, or the limit on processor time; SIGXCPU: a soft limit below the
    // hard one, set from outside.
    if (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL && WTERMSIG(status) != SIGXCPU &&
        watch_.crashed)
        watch_.crashed(WTERMSIG(status));
}

bool SvgRenderer::exchange(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body,
                           int passed, Answer& answer, std::uint64_t limit, std::stop_token stop) {
    if (socket_ < 0) return false;
    // One wake-up for the renderer's life; a stop that came as the last exchange ended is
    // not this one's.
    if (wake_ < 0) wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
        end();
        return false;
    }
    if (woken_.exchange(false)) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
    }
    const std::stop_callback on_stop(stop, [this] {
        woken_.store(true);
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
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
    // The resident memory is looked at only once an exchange lasts.
    Clock::time_point next_look = now() + std::chrono::milliseconds(kWatchMilliseconds);
    bool may_send = true;  // the socket took all it was given, or said it has room again
    for (;;) {
        if (sending && may_send) {
            // What is left of the request in one call; the descriptor goes with its first byte.
            std::array<iovec, 2> chunks{};
            std::size_t count = 0;
            for (std::size_t p = part; p < out.size(); ++p) {
                const std::size_t from = p == part ? sent : 0;
                if (out[p].size() > from)
                    chunks[count++] = iovec{const_cast<std::uint8_t*>(out[p].data() + from),
                                            out[p].size() - from};
            }
            alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
            msghdr message{};
            message.msg_iov = chunks.data();
            message.msg_iovlen = count;
            if (passed >= 0 && part == 0 && sent == 0) {
                message.msg_control = control.data();
                message.msg_controllen = control.size();
                cmsghdr* c = CMSG_FIRSTHDR(&message);
                c->cmsg_level = SOL_SOCKET;
                c->cmsg_type = SCM_RIGHTS;
                c->cmsg_len = CMSG_LEN(sizeof(int));
                std::memcpy(CMSG_DATA(c), &passed, sizeof passed);
            }
            const ssize_t n =
                count == 0 ? 0 : ::sendmsg(socket_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) {
                for (std::size_t left = static_cast<std::size_t>(n); part < out.size();) {
                    const std::size_t step = std::min(left, out[part].size() - sent);
                    sent += step;
                    left -= step;
                    if (sent < out[part].size()) break;
                    ++part;
                    sent = 0;
                }
                may_send = part < out.size() && n > 0;
                if (part == out.size()) {
                    sending = false;
                    deadline = std::max(deadline, now() + watch_.wall);
                }
            } else if (errno == EAGAIN || errno == EINTR) {
                may_send = false;
            } else {
                sending = false;  // it is gone; its reply, if any, tells
            }
        }
        std::array<pollfd, 2> polls{pollfd{socket_, short(POLLIN | (sending ? POLLOUT : 0)), 0},
                                    pollfd{wake_, POLLIN, 0}};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now());
        const int ready =
            ::poll(polls.data(), polls.size(),
                   static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, kWatchMilliseconds)));
        if (ready < 0 && errno != EINTR) break;
        if (polls[1].revents != 0) break;  // stopped
        if (sending && (polls[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) may_send = true;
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

bool SvgRenderer::reusable() const {
    if (socket_ < 0 || failed_ || worn_) return false;
    if (pid_ <= 0) return true;
    // A little for what it takes to be handed the next document, and the clock's ticks.
    constexpr double kSlack = 0.05;
    if (cpu_limit_ < 0) cpu_limit_ = processor_limit(pid_);
    const double used = processor_seconds(pid_);
    return cpu_limit_ < 0 || (used >= 0 && cpu_limit_ - used >= watch_.cpu_seconds + kSlack);
}

bool SvgRenderer::waiting() const {
    if (socket_ < 0) return false;
    pollfd look{socket_, POLLIN, 0};
    return ::poll(&look, 1, 0) == 0;
}

std::expected<SvgRenderer::Size, std::string> SvgRenderer::load(
    std::span<const std::uint8_t> document, std::stop_token stop) {
    if (document.size() > proto::kDocumentCap) return std::unexpected(std::string(kSvgTooLarge));
    proto::Request head;
    head.kind = proto::kDocument;
    head.cpu_seconds = watch_.cpu_seconds;
    head.size = document.size();
    Answer answer;
    if (!exchange({reinterpret_cast<const std::uint8_t*>(&head), sizeof head}, document, -1,
                  answer, resident_limit(kept_size_), std::move(stop)))
        return std::unexpected(std::string(kSvgRasterFailed));
    if (answer.reply.failed != 0) {
        end();
        return std::unexpected(std::move(answer.text));
    }
    worn_ = answer.reply.worn != 0;
    document_.assign(document.begin(), document.end());
    return Size{answer.reply.width, answer.reply.height};
}

bool SvgRenderer::holds(std::span<const std::uint8_t> document) const {
    return socket_ >= 0 && !document_.empty() && document.size() == document_.size() &&
           std::memcmp(document.data(), document_.data(), document.size()) == 0;
}

std::expected<SvgRenderer::Size, std::string> SvgRenderer::again(std::stop_token stop) {
    proto::Request head;
    head.kind = proto::kDocument;
    head.cpu_seconds = watch_.cpu_seconds;
    head.again = 1;
    Answer answer;
    if (!exchange({reinterpret_cast<const std::uint8_t*>(&head), sizeof head}, {}, -1, answer,
                  resident_limit(kept_size_), std::move(stop)))
        return std::unexpected(std::string(kSvgRasterFailed));
    if (answer.reply.failed != 0) {
        end();
        return std::unexpected(std::move(answer.text));
    }
    worn_ = answer.reply.worn != 0;
    return Size{answer.reply.width, answer.reply.height};
}

std::expected<SvgRenderer::Pixels, std::string> SvgRenderer::draw(std::uint32_t width,
                                                                   std::uint32_t height,
                                                                   std::stop_token stop) {
    const std::uint64_t pixel_bytes = std::uint64_t{width} * height * 4;
    if (pixel_bytes > proto::kPixelCap || width == 0 || height == 0)
        return std::unexpected(std::string());
    proto::Request wanted;
    wanted.kind = proto::kDraw;
    wanted.width = width;
    wanted.height = height;
    Answer answer;
    answer.draw = true;
    answer.width = width;
    answer.height = height;
    if (pixel_bytes < proto::kSharedPixels) {
        Pixels pixels(static_cast<std::uint8_t*>(std::malloc(pixel_bytes)), pixel_bytes);
        if (pixels.data() == nullptr) return std::unexpected(std::string(kSvgRasterFailed));
        answer.pixels = pixels.data();
        if (!exchange({reinterpret_cast<const std::uint8_t*>(&wanted), sizeof wanted}, {}, -1,
                      answer, resident_limit(pixel_bytes), std::move(stop)))
            return std::unexpected(std::string(kSvgRasterFailed));
        if (answer.reply.failed != 0) {
            failed_ = true;
            return std::unexpected(std::move(answer.text));
        }
        return pixels;
    }
    const auto head = std::span(reinterpret_cast<const std::uint8_t*>(&wanted), sizeof wanted);
    if (pixel_bytes <= kept_size_) {
        // Into the memory the renderer keeps, which it clears.
        if (!exchange(head, {}, -1, answer, resident_limit(kept_size_), std::move(stop)))
            return std::unexpected(std::string(kSvgRasterFailed));
        if (answer.reply.failed != 0) {
            failed_ = true;
            return std::unexpected(std::move(answer.text));
        }
        return Pixels(kept_, pixel_bytes, true);
    }
    // Fresh memory, shared with the renderer and sealed at its size, so that it can neither
    // shrink it under this process nor grow it; it replaces the kept memory at both ends.
    drop_kept();
    const Descriptor memory(::memfd_create("svg pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (memory.get() < 0 || ::ftruncate(memory.get(), static_cast<off_t>(pixel_bytes)) != 0 ||
        ::fcntl(memory.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        return std::unexpected(std::string(kSvgRasterFailed));
    if (!exchange(head, {}, memory.get(), answer, resident_limit(pixel_bytes), std::move(stop)))
        return std::unexpected(std::string(kSvgRasterFailed));
    if (answer.reply.failed != 0) {
        failed_ = true;
        return std::unexpected(std::move(answer.text));
    }
    void* at = ::mmap(nullptr, pixel_bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                      memory.get(), 0);
    if (at == MAP_FAILED) return std::unexpected(std::string(kSvgRasterFailed));
    if (pixel_bytes > proto::kKeptPixels) return Pixels(static_cast<std::uint8_t*>(at), pixel_bytes);
    kept_ = static_cast<std::uint8_t*>(at);
    kept_size_ = pixel_bytes;
    return Pixels(kept_, pixel_bytes, true);
}

}  // namespace orvane::preview_image::decode
