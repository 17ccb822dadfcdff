#pragma once

// A small HTTP/1.1 server for tests: answers each path with a canned reply, optionally over
// TLS, one thread per connection. Real sockets, so clients under test meet a real peer.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"

namespace tavrune::test {

struct HttpReply {
    std::string bytes;                        // written back as they are, head and body
    std::chrono::milliseconds delay{0};       // waited before writing
    bool silent = false;                      // never answers; holds the connection until the client leaves
    std::chrono::milliseconds line_pause{0};  // when set, written line by line, waiting this before each
    // When set, the head (through its blank line) is written at once and the rest in pieces of
    // this many bytes, waiting `trickle_pause` before each.
    std::size_t trickle_bytes = 0;
    std::chrono::milliseconds trickle_pause{0};
};

// "HTTP/1.1 {status} {reason}" with content-length, connection: close, `extra_headers`
// (each "name: value\r\n") and `body`.
HttpReply http_reply(int status, std::string_view extra_headers = {}, std::string_view body = {});
HttpReply http_redirect(int status, std::string_view location);

// A listening TCP socket on `address` (IPv4 text) and `port` (0: any free port) in the
// calling thread's network namespace.
platform::UniqueFd listen_tcp(const std::string& address = "127.0.0.1", std::uint16_t port = 0,
                              int backlog = 64);

struct TlsFiles {
    std::filesystem::path certificate;  // PEM
    std::filesystem::path private_key;  // PEM
};

// Makes a self-signed certificate for `common_name` with the openssl tool, in `folder`.
TlsFiles make_self_signed_certificate(const std::filesystem::path& folder, std::string_view common_name);

class HttpTestServer {
public:
    // Serves on `listener` (by default a fresh one on 127.0.0.1), over TLS when `tls` is given.
    explicit HttpTestServer(platform::UniqueFd listener = listen_tcp(),
                            std::optional<TlsFiles> tls = std::nullopt);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // Answers requests for `target` (the request line's path, query included) with `reply`;
    // any other target gets 404.
    void route(const std::string& target, HttpReply reply);

    std::uint16_t port() const { return m_port; }
    // "http://127.0.0.1:{port}{target}" (https with TLS).
    std::string url(std::string_view target = "/") const;

    // The request heads received so far, in order.
    std::vector<std::string> requests() const;

    // While held, every request is read and recorded but its reply waits for `release_replies`.
    void hold_replies();
    void release_replies();

private:
    struct Tls;
    void accept_loop();
    void serve(int fd);

    platform::UniqueFd m_listener;
    platform::UniqueFd m_wake;  // eventfd: readable once the server stops
    std::uint16_t m_port = 0;
    std::unique_ptr<Tls> m_tls;

    mutable std::mutex m_mutex;
    std::map<std::string, HttpReply> m_routes;
    std::vector<std::string> m_requests;
    std::vector<int> m_open_connections;
    int m_active_connections = 0;
    std::condition_variable m_idle;
    std::condition_variable m_hold_changed;
    bool m_holding = false;
    bool m_stopping = false;
    std::thread m_accept_thread;
};

}  // namespace tavrune::test
