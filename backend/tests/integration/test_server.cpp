/*
 * Runs a small HTTP/1.1 server on a background thread so that tests can inspect the exact bytes a
 * client sent. The constructor opens the socket and starts the thread, which accepts one client,
 * reads one whole request, records it, answers from the script and closes the connection. Test
 * thread and server thread share the script, the recorded requests and the connection count, all
 * under one mutex. A pipe ends the waits: the destructor writes to it and then joins.
 */
#include "test_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace orvane::backend::testing {

namespace {

// Waits for the socket or the stop pipe; false when stopping.
bool wait_readable(int fd, int stop) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    // Stop wins even when the socket is readable too. The stop byte is not read from the pipe, so
    // later waits see it as well and the nested loops all unwind.
    return (fds[1].revents & POLLIN) == 0;
}

void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a client that has already hung up into an error return instead of a
        // SIGPIPE that would kill the test process.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

RecordedRequest parse_head(std::string raw, std::size_t head_end) {
    RecordedRequest r;
    const std::string head = raw.substr(0, head_end);
    std::size_t pos = head.find("\r\n");
    r.request_line = head.substr(0, pos);
    // The head excludes the blank line, so the last header has no CRLF after it: find gives npos,
    // the line runs to the end, and the loop stops. "Host: a" becomes name "Host" and value "a".
    while (pos != std::string::npos && pos + 2 < head.size()) {
        const std::size_t start = pos + 2;
        pos = head.find("\r\n", start);
        const std::string line = head.substr(start, pos == std::string::npos ? pos : pos - start);
        const std::size_t colon = line.find(':');
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        r.headers.push_back({line.substr(0, colon), value});
    }
    r.raw = std::move(raw);
    return r;
}

}  // namespace

TestServer::TestServer() {
    // Requests to the loopback address must not go through a proxy of the environment.
    ::setenv("no_proxy", "127.0.0.1", 1);
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below reads the chosen one back.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(stop_pipe_, O_CLOEXEC) != 0)
        throw std::runtime_error("test server cannot listen");
    port_ = ntohs(addr.sin_port);
    // Started last, because serve() uses the listener and the pipe at once. Clients may connect
    // before the first accept, since the socket is already listening.
    thread_ = std::thread([this] { serve(); });
}

TestServer::~TestServer() {
    const char stop = 1;
    (void)::write(stop_pipe_[1], &stop, 1);
    // Join before closing, as the thread still uses these descriptors until it returns.
    thread_.join();
    ::close(listener_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
}

std::string TestServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void TestServer::script(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(reply));
}

std::vector<RecordedRequest> TestServer::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t TestServer::connections() {
    std::lock_guard lock(mutex_);
    return connections_;
}

void TestServer::serve() {
    while (wait_readable(listener_, stop_pipe_[0])) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        {
            // Counted before any byte is read, so a client that sends no complete request still
            // shows in connections().
            std::lock_guard lock(mutex_);
            ++connections_;
        }
        handle(client);
        ::close(client);
    }
}

void TestServer::handle(int client) {
    std::string raw;
    std::size_t head_end = std::string::npos;
    std::size_t body_length = 0;
    char buffer[65536];
    for (;;) {
        // The request is complete once the head, the four bytes of the blank line and the body are
        // in. With head_end 43 and Content-Length 2 that is 49 bytes; without the header the body
        // counts as empty.
        if (head_end != std::string::npos && raw.size() >= head_end + 4 + body_length) break;
        if (!wait_readable(client, stop_pipe_[0])) return;
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        raw.append(buffer, static_cast<std::size_t>(n));
        if (head_end == std::string::npos &&
            (head_end = raw.find("\r\n\r\n")) != std::string::npos) {
            const RecordedRequest head = parse_head(raw, head_end);
            for (const auto& h : head.headers)
                if (h.name == "Content-Length") body_length = std::stoul(h.value);
        }
    }
    RecordedRequest request = parse_head(raw, head_end);
    request.body = raw.substr(head_end + 4);
    ScriptedReply reply;
    {
        std::lock_guard lock(mutex_);
        // Recorded before answering, so a client that has its reply will find its request in
        // requests().
        requests_.push_back(std::move(request));
        if (!script_.empty()) {
            reply = std::move(script_.front());
            script_.pop_front();
        }
    }
    if (reply.stall) {
        // Hold the connection until the client closes it (or the server stops).
        while (wait_readable(client, stop_pipe_[0]) &&
               ::recv(client, buffer, sizeof buffer, 0) > 0) {
        }
        return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    for (const auto& h : reply.headers)
        out += h.name + ": " + h.value + "\r\n";
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    // One request per connection: serve() closes the socket next, and this tells the client not to
    // reuse it.
    out += "Connection: close\r\n\r\n";
    out += reply.body;
    send_all(client, out);
}

}  // namespace orvane::backend::testing
