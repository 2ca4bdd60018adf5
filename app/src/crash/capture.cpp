// The client of the process: the fatal-signal handlers, the uncaught-exception handler, the
// panic path and the sender of pending reports.

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "orvane/app/crash/sentry.hpp"
#include "orvane/core/settings/app_data.hpp"
#include "orvane/core/settings/settings.hpp"

namespace orvane::app::sentry {

namespace {

namespace fs = std::filesystem;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxFrames = 64;
constexpr int kPanicStatus = 101;
constexpr std::chrono::seconds kPanicSendTime{3};

// Everything the handler needs, prepared at init so that it only copies bytes.
struct Prepared {
    Dsn dsn;
    std::shared_ptr<backend::HttpTransport> transport;
    fs::path folder;
    // The fields common to both kinds of report: panic() copies them, and the signal handler gets
    // them as the ready text in prefix.
    Report base;
    char prefix[2048] = {};
    std::size_t prefix_size = 0;
    // Empty when there is no usable folder; both writers test this and then write no file.
    char temp_path[4096] = {};
    char final_path[4096] = {};
};

Prepared* g_client = nullptr;  // set once at init, never freed
// Never reset. The first signal or panic to set it does the reporting; a fault during that work,
// or on another thread, finds it set and goes straight to ending the process.
std::atomic<bool> g_reporting{false};
// Static, so that the handler need not allocate. Only the one that won g_reporting fills it.
void* g_frames[kMaxFrames];

// ---- Async-signal-safe helpers

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        // A signal may interrupt the write before any byte is out, so that case is tried again.
        // Other errors end the loop silently, and a short write goes on from where it stopped.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void write_text(int fd, const char* text) {
    write_all(fd, text, std::strlen(text));
}

// Fills the buffer from its end, as the lowest digit comes first. Subtracting in unsigned
// arithmetic keeps even the smallest long long defined, and the do loop still writes "0" for zero.
void write_decimal(int fd, long long value) {
    char digits[24];
    int i = sizeof digits;
    const bool negative = value < 0;
    unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value)
                                    : static_cast<unsigned long long>(value);
    do {
        digits[--i] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    if (negative) digits[--i] = '-';
    write_all(fd, digits + i, sizeof digits - static_cast<std::size_t>(i));
}

// The buffer holds exactly "0x" and two digits per byte. For 0x1f the loop stores f, then 1, and
// the prefix goes in front.
void write_hex(int fd, std::uintptr_t value) {
    char digits[2 + 2 * sizeof value];
    int i = sizeof digits;
    do {
        digits[--i] = "0123456789abcdef"[value & 0xf];
        value >>= 4;
    } while (value > 0);
    digits[--i] = 'x';
    digits[--i] = '0';
    write_all(fd, digits + i, sizeof digits - static_cast<std::size_t>(i));
}

const char* signal_name(int sig) {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    }
    return "signal";
}

const char* signal_message(int sig) {
    switch (sig) {
    case SIGSEGV: return "Segmentation fault";
    case SIGBUS: return "Bus error";
    case SIGILL: return "Illegal instruction";
    case SIGFPE: return "Floating-point exception";
    case SIGABRT: return "Aborted";
    }
    return "Fatal signal";
}

// Restores the default action and sends the signal again, so the process ends with the original
// signal as its status. Within the handler that signal is blocked, so raise() leaves it pending
// until the handler returns; callers must therefore return right after this.
void reraise(int sig) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    raise(sig);
}

void on_fatal_signal(int sig) {
    // Dies without a report if one is already under way, if no client is set up or if there is no
    // path to write to.
    if (g_reporting.exchange(true) || !g_client || g_client->temp_path[0] == '\0') {
        reraise(sig);
        return;
    }
    const int fd = ::open(g_client->temp_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                          0600);
    if (fd >= 0) {
        write_all(fd, g_client->prefix, g_client->prefix_size);
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        // The prefix ends in a newline, so this starts its own line; the later pieces begin with
        // the newline that ends the line before them.
        write_text(fd, "timestamp ");
        write_decimal(fd, now.tv_sec);
        write_text(fd, "\ntype ");
        write_text(fd, signal_name(sig));
        write_text(fd, "\nmessage ");
        write_text(fd, signal_message(sig));
        const int count = backtrace(g_frames, kMaxFrames);
        for (int i = 0; i < count; ++i) {
            write_text(fd, "\nframe ");
            write_hex(fd, reinterpret_cast<std::uintptr_t>(g_frames[i]));
        }
        write_text(fd, "\nend\n");
        const bool written = ::fsync(fd) == 0;
        ::close(fd);
        // The final name is taken only after fsync() succeeds, so a file still being written is
        // seen only under its temporary name.
        if (written) ::rename(g_client->temp_path, g_client->final_path);
        else ::unlink(g_client->temp_path);
    }
    reraise(sig);
}

// ---- Set-up

std::string random_event_id() {
    std::random_device device;
    std::string id;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(device()));
        // Four values of eight hex digits give 32 characters. The zero padding keeps that length:
        // 0x2a becomes "0000002a".
        id += part;
    }
    return id;
}

// The report's fixed lines, up to the timestamp the handler adds.
void prepare_prefix(Prepared& client) {
    std::string text = report_text(client.base);
    // The + 1 keeps the newline: "a\ntimestamp 5" has the match at 1 and is cut to the two
    // characters "a\n". This relies on report_text() writing a timestamp line after at least one
    // other line.
    text.resize(text.find("\ntimestamp ") + 1);
    const std::size_t size = std::min(text.size(), sizeof client.prefix);
    std::memcpy(client.prefix, text.data(), size);
    // The copied bytes have no terminator, so the handler needs this length.
    client.prefix_size = size;
}

void install_handlers() {
    // A stack overflow leaves the handler no room on the normal stack, hence SA_ONSTACK below and
    // this separate block. It is never freed, because the kernel keeps using the address.
    // sigaltstack() applies to the calling thread.
    static const std::size_t stack_size = std::max<std::size_t>(SIGSTKSZ, 64 * 1024);
    static void* stack = std::malloc(stack_size);
    stack_t alt {};
    alt.ss_sp = stack;
    alt.ss_size = stack_size;
    sigaltstack(&alt, nullptr);
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    for (int sig : kFatalSignals) sigaction(sig, &action, nullptr);
    std::set_terminate([] {
        std::string message = "uncaught exception";
        if (auto current = std::current_exception()) {
            try {
                // Rethrowing is the way to reach what() from an exception_ptr. With another type,
                // or no exception at all, the default text stays.
                std::rethrow_exception(current);
            } catch (const std::exception& e) {
                message = e.what();
            } catch (...) {
            }
        }
        panic(message);
    });
}

// The panic path's counterpart to the handler's file writing. It builds the text with std::string,
// which allocates, so it must not be called from the signal handler.
void write_report_file(const Prepared& client, const Report& report) {
    if (client.temp_path[0] == '\0') return;
    const std::string text = report_text(report);
    const int fd = ::open(client.temp_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                          0600);
    if (fd < 0) return;
    write_all(fd, text.data(), text.size());
    const bool written = ::fsync(fd) == 0;
    ::close(fd);
    if (written) ::rename(client.temp_path, client.final_path);
    else ::unlink(client.temp_path);
}

}  // namespace

// Gives the sender up to two seconds, then only raises its stop flag without waiting further. A
// guard with no sender holds an invalid future and returns at once.
Guard::~Guard() {
    if (!sender_.valid()) return;
    if (sender_.wait_for(std::chrono::seconds(2)) != std::future_status::ready)
        stop_sender_->store(true);
}

Guard init() {
    const char* dsn = std::getenv("ORVANE_SENTRY_DSN");
    Guard guard = init_with(dsn ? dsn : "", backend::make_curl_transport());
    // The variable counts by being set, even to an empty value. This comes after init_with(), so
    // the panic can use the client prepared there.
    if (std::getenv("ORVANE_SENTRY_TEST") != nullptr) panic(kTestPanicMessage);
    return guard;
}

Guard init_with(std::string_view dsn_text, std::shared_ptr<backend::HttpTransport> transport) {
    Guard guard;
    // An empty DSN leaves reporting off without a message, and a second call changes nothing; both
    // return an inactive guard.
    if (dsn_text.empty() || g_client) return guard;
    auto dsn = parse_dsn(dsn_text);
    if (!dsn) {
        std::fprintf(stderr, "crash reports off: %s\n", dsn.error().c_str());
        return guard;
    }
    auto* client = new Prepared;
    client->dsn = *dsn;
    client->transport = std::move(transport);
    client->base.event_id = random_event_id();
    client->base.locale = std::string(core::resolve_locale().tag());
    prepare_prefix(*client);
    if (const auto data = core::data_dir()) {
        std::error_code ec;
        client->folder = *data / "crash";
        fs::create_directories(client->folder, ec);
        ::chmod(client->folder.c_str(), 0700);
        const std::string temp = (client->folder / (client->base.event_id + ".tmp")).string();
        const std::string final = (client->folder / (client->base.event_id + ".crash")).string();
        // One check covers both paths, since ".tmp" is two characters shorter than ".crash". The +
        // 1 copies the terminator; on failure both paths stay empty.
        if (!ec && final.size() < sizeof client->final_path) {
            std::memcpy(client->temp_path, temp.c_str(), temp.size() + 1);
            std::memcpy(client->final_path, final.c_str(), final.size() + 1);
        }
    }
    // The first call loads the unwinder, which must not happen inside the handler.
    void* frame[1];
    backtrace(frame, 1);
    // Set once the client is complete and before the handlers go in, because they read it.
    g_client = client;
    install_handlers();
    guard.active_ = true;

    if (!client->folder.empty()) {
        auto done = std::make_shared<std::promise<void>>();
        auto stop = std::make_shared<std::atomic<bool>>(false);
        guard.sender_ = done->get_future();
        guard.stop_sender_ = stop;
        // The thread is detached and may outlive the guard, so it captures by value or through
        // shared pointers and refers to nothing on this stack.
        std::thread([dsn = client->dsn, transport = client->transport, folder = client->folder,
                     own = client->base.event_id, done, stop] {
            send_pending(*transport, dsn, folder, own, stop.get());
            done->set_value();
        }).detach();
    }
    return guard;
}

// The handler writes the prepared bytes and not base, so the prefix must be rebuilt or a signal
// report would carry the old locale. Does nothing before init.
void set_scope_tags(std::string_view locale) {
    if (!g_client) return;
    g_client->base.locale = std::string(locale);
    prepare_prefix(*g_client);
}

void panic(std::string_view message) {
    // If another report is under way or there is no client, the message is still printed and the
    // process still exits.
    if (!g_reporting.exchange(true) && g_client) {
        Report report = g_client->base;
        report.timestamp = static_cast<std::int64_t>(::time(nullptr));
        report.type = "panic";
        report.message = std::string(message);
        const int count = backtrace(g_frames, kMaxFrames);
        for (int i = 0; i < count; ++i)
            report.frames.push_back(reinterpret_cast<std::uintptr_t>(g_frames[i]));
        // Saved before sending, so the report stays on disk if the send fails or runs out of time.
        // A successful send removes the file.
        write_report_file(*g_client, report);
        if (send_report(*g_client->transport, g_client->dsn, report, kPanicSendTime))
            ::unlink(g_client->final_path);
    }
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    // Ends the process without running atexit handlers or static destructors, and without SIGABRT,
    // which would enter the signal handler.
    std::_Exit(kPanicStatus);
}

}  // namespace orvane::app::sentry
