/*
 * Runs an HTTP/1.1 server on real TCP sockets, optionally over TLS with OpenSSL, answering each
 * request target with a canned HttpReply. The constructor starts accept_loop, which hands each
 * accepted socket to a detached thread running serve. serve reads the request head, records it,
 * looks up the route, waits while replies are held, and then writes the reply with any delay or
 * pacing it asks for. m_mutex guards the routes, the recorded heads, the open descriptors, the
 * active count and the holding and stopping flags. The destructor sets the stop flag, wakes every
 * waiter and returns once every connection thread has finished.
 */
#include "support/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include "platform/handle.h"
#include "support/run_process.h"

namespace tavrune::test {

namespace {

// Statuses without a listed phrase get the word "Status"; clients read the number in the status
// line.
std::string reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

using SslHandle = platform::Handle<SSL*, &SSL_free>;
using SslContextHandle = platform::Handle<SSL_CTX*, &SSL_CTX_free>;

}  // namespace

struct HttpTestServer::Tls {
    SslContextHandle context;
};

HttpReply http_reply(int status, std::string_view extra_headers, std::string_view body) {
    HttpReply reply;
    // The blank line is added after `extra_headers`, so each extra header must end in CRLF. For
    // example http_reply(204) gives "HTTP/1.1 204 No Content", content-length: 0 and connection:
    // close, then the empty line and no body.
    reply.bytes = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n" +
                  "content-length: " + std::to_string(body.size()) + "\r\nconnection: close\r\n" +
                  std::string(extra_headers) + "\r\n" + std::string(body);
    return reply;
}

HttpReply http_redirect(int status, std::string_view location) {
    // The redirect has an empty body, so its content-length is 0.
    return http_reply(status, "location: " + std::string(location) + "\r\n");
}

platform::UniqueFd listen_tcp(const std::string& address, std::uint16_t port, int backlog) {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    // SO_REUSEADDR lets a fixed port be bound again while an earlier socket on it still lingers in
    // TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1) {
        throw std::runtime_error("not an IPv4 address: " + address);
    }
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0 ||
        ::listen(fd.get(), backlog) != 0) {
        throw std::runtime_error("listening on " + address + ":" + std::to_string(port) + ": " +
                                 std::strerror(errno));
    }
    return fd;
}

TlsFiles make_self_signed_certificate(const std::filesystem::path& folder, std::string_view common_name) {
    TlsFiles files{folder / "certificate.pem", folder / "key.pem"};
    const bool numeric = std::all_of(common_name.begin(), common_name.end(),
                                     [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
    const std::string alt_name =
        (numeric ? "subjectAltName=IP:" : "subjectAltName=DNS:") + std::string(common_name);
    // Writes an unencrypted (-nodes) P-256 key and a one-day certificate to the two paths in
    // `folder`; a nonzero exit throws with the tool's error output.
    const ProcessOutput output =
        run_process({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                     "-nodes", "-days", "1", "-subj", "/CN=" + std::string(common_name), "-addext", alt_name,
                     "-keyout", files.private_key.string(), "-out", files.certificate.string()});
    if (output.exit_code != 0) {
        throw std::runtime_error("openssl req failed: " + output.err);
    }
    return files;
}

HttpTestServer::HttpTestServer(platform::UniqueFd listener, std::optional<TlsFiles> tls)
    : m_listener(std::move(listener)), m_wake(::eventfd(0, EFD_CLOEXEC)) {
    // A client that leaves early must not end the test process when the server writes.
    std::signal(SIGPIPE, SIG_IGN);
    // getsockname reads back the port actually bound, which matters when listen_tcp was given port
    // 0.
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (!m_listener || !m_wake ||
        ::getsockname(m_listener.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        throw std::runtime_error("HttpTestServer: no usable listener");
    }
    m_port = ntohs(bound.sin_port);
    if (tls) {
        m_tls = std::make_unique<Tls>();
        // The certificate chain and the PEM key are loaded into one context shared by every
        // connection; if either load fails, the constructor throws before any thread starts.
        m_tls->context.reset(SSL_CTX_new(TLS_server_method()));
        if (!m_tls->context ||
            SSL_CTX_use_certificate_chain_file(m_tls->context.get(), tls->certificate.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(m_tls->context.get(), tls->private_key.c_str(), SSL_FILETYPE_PEM) !=
                1) {
            throw std::runtime_error("HttpTestServer: cannot load the certificate");
        }
    }
    // Started last, after the port and the TLS context are set, because accept_loop and serve read
    // them.
    m_accept_thread = std::thread([this] { accept_loop(); });
}

HttpTestServer::~HttpTestServer() {
    {
        // All of this runs under the lock, so no connection thread can close and remove its
        // descriptor while the loop below shuts it down. The eventfd is never read, so it stays
        // readable and wakes the accept poll and every pause in serve, not only one of them.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_hold_changed.notify_all();
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_wake.get(), &one, sizeof one);
        // Wakes connection threads blocked in a read or write.
        for (const int fd : m_open_connections) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    // Connection threads are detached and use this object, so the destructor must not return
    // before the active count reaches zero. The accept thread is joined first so that no new
    // connection can raise the count afterwards.
    m_accept_thread.join();
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_active_connections == 0; });
}

void HttpTestServer::route(const std::string& target, HttpReply reply) {
    std::lock_guard lock(m_mutex);
    // A later route for the same target replaces the earlier one; a connection that has already
    // taken its reply keeps its copy.
    m_routes[target] = std::move(reply);
}

void HttpTestServer::hold_replies() {
    std::lock_guard lock(m_mutex);
    m_holding = true;
}

void HttpTestServer::release_replies() {
    std::lock_guard lock(m_mutex);
    m_holding = false;
    m_hold_changed.notify_all();
}

std::string HttpTestServer::url(std::string_view target) const {
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) +
           std::string(target);
}

std::vector<std::string> HttpTestServer::requests() const {
    std::lock_guard lock(m_mutex);
    // Returns a copy, so callers can read it while connections keep appending.
    return m_requests;
}

void HttpTestServer::accept_loop() {
    for (;;) {
        pollfd entries[2] = {{m_listener.get(), POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
        // With no timeout, the loop wakes only for a connection or the stop signal; EINTR retries.
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The wake entry is checked first, so once the server stops no further connection is
        // accepted; a failed accept only waits for the next connection.
        if (entries[1].revents != 0) {
            return;
        }
        const int fd = ::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        std::lock_guard lock(m_mutex);
        // The destructor may already have run its shutdown loop, and a connection accepted now
        // would miss it, so it is closed instead. Registering the fd and raising the count under
        // the same lock keeps the destructor's wait covering every thread started.
        if (m_stopping) {
            ::close(fd);
            return;
        }
        m_open_connections.push_back(fd);
        ++m_active_connections;
        // Detached, so that long runs do not pile up finished threads; the destructor waits
        // for the count of active connections to drop to zero.
        std::thread([this, fd] { serve(fd); }).detach();
    }
}

void HttpTestServer::serve(int fd) {
    SslHandle ssl;
    // Every exit from serve goes through finish. It sends the TLS close alert when there is a
    // session, then under the lock removes the fd from the open list before closing it, so the
    // destructor never shuts down a number the kernel may have reused, and lowers the count the
    // destructor waits on.
    auto finish = [&] {
        if (ssl) {
            SSL_shutdown(ssl.get());
        }
        ssl.reset();
        std::lock_guard lock(m_mutex);
        m_open_connections.erase(std::find(m_open_connections.begin(), m_open_connections.end(), fd));
        ::close(fd);
        --m_active_connections;
        m_idle.notify_all();
    };
    if (m_tls) {
        ssl.reset(SSL_new(m_tls->context.get()));
        SSL_set_fd(ssl.get(), fd);
        if (SSL_accept(ssl.get()) != 1) {
            // Clears this thread's OpenSSL error queue; the handle is freed directly so that
            // finish skips SSL_shutdown after a failed handshake.
            ERR_clear_error();
            SSL_free(ssl.release());
            finish();
            return;
        }
    }
    auto receive = [&](char* buffer, int size) -> long {
        return ssl ? SSL_read(ssl.get(), buffer, size) : ::recv(fd, buffer, static_cast<size_t>(size), 0);
    };

    std::string head;
    char buffer[4096];
    // Reads until the blank line that ends the head, or until 64 KiB; a request body is never
    // read. A closed connection or a read error ends the connection without a reply.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        const long n = receive(buffer, sizeof buffer);
        if (n <= 0) {
            finish();
            return;
        }
        head.append(buffer, static_cast<size_t>(n));
    }
    const auto first_space = head.find(' ');
    const auto second_space = head.find(' ', first_space + 1);
    // The target lies between the first two spaces of the request line, so "GET /a?b=1 HTTP/1.1"
    // gives "/a?b=1"; a head without two spaces gives an empty target, which normally gets a 404.
    const std::string target = first_space == std::string::npos || second_space == std::string::npos
                                   ? std::string()
                                   : head.substr(first_space + 1, second_space - first_space - 1);
    HttpReply reply;
    {
        std::unique_lock lock(m_mutex);
        m_requests.push_back(head.substr(0, head.find("\r\n\r\n") + 4));
        const auto found = m_routes.find(target);
        // The reply is copied while the lock is held, so a route changed later does not affect
        // this request. The wait then blocks while replies are held, and a stop during the hold
        // ends the connection with no reply.
        reply = found != m_routes.end() ? found->second : http_reply(404, {}, "not found");
        m_hold_changed.wait(lock, [this] { return !m_holding || m_stopping; });
        if (m_stopping) {
            lock.unlock();
            finish();
            return;
        }
    }

    // Waits `wait_ms` (-1: for ever); false when the client left or the server stops first.
    auto pause = [&](int wait_ms) {
        pollfd entries[2] = {{fd, POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
        while (::poll(entries, 2, wait_ms) < 0 && errno == EINTR) {
        }
        // True only when the wait timed out with neither descriptor ready. Any readiness on the
        // connection, including more bytes or a hangup, counts as the client leaving, and a
        // readable eventfd counts as the server stopping.
        return entries[0].revents == 0 && entries[1].revents == 0;
    };
    auto send_all = [&](std::string_view bytes) {
        std::size_t written = 0;
        while (written < bytes.size()) {
            const long n =
                ssl ? SSL_write(ssl.get(), bytes.data() + written, static_cast<int>(bytes.size() - written))
                    : ::send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            written += static_cast<std::size_t>(n);
        }
        return true;
    };

    if (reply.silent || reply.delay.count() > 0) {
        // Wait for the delay, the client to leave, or the server to stop, whichever comes first.
        if (!pause(reply.silent ? -1 : static_cast<int>(reply.delay.count())) || reply.silent) {
            finish();
            return;
        }
    }
    if (reply.trickle_bytes > 0) {
        const auto head_end = reply.bytes.find("\r\n\r\n");
        // Without a blank line the head length is 0, so the whole reply is trickled. For example,
        // a 10-byte body with trickle_bytes 4 goes out as 4, 4 and 2 bytes, with trickle_pause
        // before each piece.
        const std::size_t head_length = head_end == std::string::npos ? 0 : head_end + 4;
        std::string_view rest(reply.bytes);
        if (send_all(rest.substr(0, head_length))) {
            rest.remove_prefix(head_length);
            while (!rest.empty() && pause(static_cast<int>(reply.trickle_pause.count())) &&
                   send_all(rest.substr(0, reply.trickle_bytes))) {
                rest.remove_prefix(std::min(rest.size(), reply.trickle_bytes));
            }
        }
        finish();
        return;
    }
    if (reply.line_pause.count() == 0) {
        send_all(reply.bytes);
        finish();
        return;
    }
    std::string_view rest(reply.bytes);
    while (!rest.empty()) {
        // Each piece runs through the next newline, or to the end when none is left: for "a\nbc"
        // the pieces are "a\n" and then "bc", since min(npos, 1) + 1 is 2. The pause comes before
        // every piece, including the first.
        const auto end = std::min(rest.find('\n'), rest.size() - 1) + 1;
        if (!pause(static_cast<int>(reply.line_pause.count())) || !send_all(rest.substr(0, end))) {
            break;
        }
        rest.remove_prefix(end);
    }
    finish();
}

}  // namespace tavrune::test
