// A renderer that breaks the protocol, or crashes, in the way its one argument names, for the
// decoder's tests: it reads the document, then answers it (and a draw) as no renderer should.
// Or one that answers as it should, after it has spent a second of processor time or none.

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "svg_protocol.hpp"

namespace proto = orvane::preview_image::svg_protocol;

namespace {

bool read_exactly(void* data, std::size_t size) {
    auto* at = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(STDIN_FILENO, at, size);
        if (n <= 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void write_exactly(const void* data, std::size_t size) {
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, at, size);
        if (n <= 0) ::_exit(1);
        at += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Answers the document with a size of 10 x 10 and reads the draw that follows (its memory
// is dropped).
proto::Request answer_the_document() {
    proto::Reply size;
    size.width = 10;
    size.height = 10;
    write_exactly(&size, sizeof size);
    proto::Request wanted;
    if (!read_exactly(&wanted, sizeof wanted)) ::_exit(1);
    return wanted;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    proto::Request document;
    if (!read_exactly(&document, sizeof document)) return 1;
    std::vector<char> bytes(document.size);
    if (!read_exactly(bytes.data(), bytes.size())) return 1;

    if (mode == "spends-a-second" || mode == "spends-nothing") {
        // Its processor time limit a second above a document's, as a renderer's is past
        // what it used: one that spends a second has less than a document's left.
        const rlimit cpu{proto::kCpuSeconds + 1, proto::kCpuSeconds + 1};
        ::setrlimit(RLIMIT_CPU, &cpu);
        for (proto::Request request = document;;) {
            if (request.kind == proto::kDocument) {
                timespec used{};
                while (mode == "spends-a-second" &&
                       (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used), used.tv_sec < 1)) {
                }
                proto::Reply size;
                size.width = 10;
                size.height = 10;
                write_exactly(&size, sizeof size);
            } else {
                proto::Reply drawn;
                drawn.pixel_width = request.width;
                drawn.pixel_height = request.height;
                write_exactly(&drawn, sizeof drawn);
                const std::vector<char> white(std::size_t{request.width} * request.height * 4, '\xff');
                write_exactly(white.data(), white.size());
            }
            if (!read_exactly(&request, sizeof request)) return 0;
            bytes.resize(request.kind == proto::kDocument ? request.size : 0);
            if (!read_exactly(bytes.data(), bytes.size())) return 1;
        }
    }
    if (mode == "exits") return 0;
    if (mode == "crashes") {
        // As a crash in librsvg: a word on its standard error, then SIGSEGV, which no
        // sanitizer's handler turns into an exit.
        const char said[] = "fake renderer: crashing\n";
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, said, sizeof said - 1);
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
    }
    if (mode == "floods") {
        // Writes without end, so that it is at a write whenever its socket closes.
        const std::vector<char> noise(1 << 16, '\x7f');
        for (;;)
            write_exactly(noise.data(), noise.size());
    }
    if (mode == "silent") {
        for (;;)
            ::pause();
    }
    if (mode == "bytes") {
        const char noise[] = "\x7f\xff\x01 not a reply at all, and more of it than a reply's size";
        write_exactly(noise, sizeof noise);
        for (;;)
            ::pause();
    }
    if (mode == "long-text") {
        proto::Reply failed;
        failed.failed = 1;
        failed.text_size = 0xffffffff;
        write_exactly(&failed, sizeof failed);
        for (;;)
            ::pause();
    }
    if (mode == "nan-size") {
        proto::Reply size;
        size.width = 0.0 / 0.0;
        write_exactly(&size, sizeof size);
        for (;;)
            ::pause();
    }
    if (mode == "grows") {
        // Memory, a page at a time, as a drawing that runs away does.
        for (std::size_t mib = 0; mib < 4096; ++mib) {
            auto* block = static_cast<char*>(std::malloc(1 << 20));
            if (block == nullptr) return 1;
            std::memset(block, 1, 1 << 20);
            ::usleep(1000);
        }
        return 1;
    }
    const proto::Request wanted = answer_the_document();
    proto::Reply drawn;
    drawn.pixel_width = wanted.width;
    drawn.pixel_height = wanted.height;
    if (mode == "other-size") {
        drawn.pixel_width = 65535;
        drawn.pixel_height = 65535;
        write_exactly(&drawn, sizeof drawn);
        for (;;)
            ::pause();
    }
    if (mode == "worn-draw") {
        // Only a document's answer may say so.
        drawn.worn = 1;
        write_exactly(&drawn, sizeof drawn);
        for (;;)
            ::pause();
    }
    if (mode == "half-a-reply") {
        write_exactly(&drawn, sizeof drawn / 2);
        return 0;
    }
    return 2;
}
