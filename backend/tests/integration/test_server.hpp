#pragma once

// A raw HTTP/1.1 server on 127.0.0.1 (a port the system picks) for the transport tests. It
// serves one connection at a time on its own thread, records each request's exact bytes,
// and answers from a script: a reply, or a stall that holds the connection open without
// answering until the client gives up.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvane/backend/http_transport.hpp"

namespace orvane::backend::testing {

struct ScriptedReply {
    int status = 200;
    std::string reason = "OK";
    std::vector<HttpHeader> headers;
    std::string body;
    bool stall = false;
};

inline ScriptedReply reply(int status, std::string reason, std::string body = {},
                           std::vector<HttpHeader> headers = {}) {
    ScriptedReply r;
    r.status = status;
    r.reason = std::move(reason);
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
}

inline ScriptedReply stall() {
    ScriptedReply r;
    r.stall = true;
    return r;
}

struct RecordedRequest {
    std::string raw;           // request line, headers and body as received
    std::string request_line;  // without CRLF
    std::vector<HttpHeader> headers;
    std::string body;
};

class TestServer {
  public:
    TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;
    ~TestServer();

    // "http://127.0.0.1:<port>".
    std::string base_url() const;

    // Queued replies, used in order; without one the answer is 200 OK with no body.
    void script(ScriptedReply reply);

    std::vector<RecordedRequest> requests();
    std::size_t connections();

  private:
    void serve();
    void handle(int client);

    int listener_ = -1;
    int stop_pipe_[2] = {-1, -1};
    int port_ = 0;
    std::mutex mutex_;
    std::deque<ScriptedReply> script_;
    std::vector<RecordedRequest> requests_;
    std::size_t connections_ = 0;
    std::thread thread_;
};

}  // namespace orvane::backend::testing
