#pragma once

// Peers on 127.0.0.1 for the monitoring commands.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tavrune::test {

// A bound socket: listening (connects succeed; the kernel completes them without an accept)
// or not (connects are refused), holding its port for the test's whole run.
class LoopbackPort {
public:
    explicit LoopbackPort(bool listening);
    ~LoopbackPort();
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;
    std::uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// An HTTP server that reads each request and answers 200 only once released.
class HoldingHttpServer {
public:
    HoldingHttpServer();
    ~HoldingHttpServer();
    HoldingHttpServer(const HoldingHttpServer&) = delete;
    HoldingHttpServer& operator=(const HoldingHttpServer&) = delete;

    std::uint16_t port() const { return m_port; }
    int requests_seen() const { return m_requests.load(); }
    // Lets every held request, and every later one, have its answer.
    void release();

private:
    void serve();

    int m_fd = -1;
    std::uint16_t m_port = 0;
    std::atomic<int> m_requests{0};
    std::mutex m_mutex;
    std::condition_variable m_released_changed;
    bool m_released = false;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

}  // namespace tavrune::test
