/*
 * Runs a dbus-daemon of the test's own as a session bus. The constructor writes a configuration
 * into the temporary directory that listens on a unix socket there and allows every send,
 * eavesdrop and name ownership. It starts the daemon in the foreground with --print-address and
 * reads its output until the first newline or 20 s; the text before that newline becomes the
 * address. stop ends the daemon with SIGTERM, reaps it and closes the pipes, both from the
 * destructor and when start-up fails. unavailable only checks that an executable dbus-daemon is on
 * PATH.
 */
#include "private_bus.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/run_process.h"

namespace tavrune::test {

namespace {

// Folders are tried in PATH order and the first executable match wins; an unset PATH falls back to
// /usr/bin:/bin.
std::optional<std::string> find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path == nullptr ? "/usr/bin:/bin" : path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = folder + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> PrivateBus::unavailable() {
    if (!find_on_path("dbus-daemon")) {
        return std::string("dbus-daemon is not installed (package dbus)");
    }
    return std::nullopt;
}

PrivateBus::PrivateBus() {
    const auto config = m_dir.path() / "bus.conf";
    // unix:dir places the socket inside the test's own directory, so this bus cannot meet another
    // test's bus.
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:dir="
        << m_dir.path().string()
        << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    const auto child =
        spawn_with_pipes({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address"},
                         environment_with({}));
    m_pid = child.pid;
    m_out = child.out;
    // Kept open: the daemon warns on standard error and must not die of a closed pipe.
    m_err = child.err;
    ::close(child.in);

    // The daemon prints its address, then a line end, once it listens.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string text;
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The time left is recomputed each round, so repeated polls share one 20 s limit instead
        // of each getting a full one.
        if (left.count() <= 0) {
            break;
        }
        pollfd fd{m_out, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            // A poll that times out or fails just loops; the recomputed time left then ends the
            // loop once the deadline passes.
            continue;
        }
        char buffer[512];
        const ssize_t n = ::read(m_out, buffer, sizeof buffer);
        if (n <= 0) {
            // End of file or a read error means the daemon will print no more, so the check below
            // throws.
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (text.find('\n') == std::string::npos) {
        // A throwing constructor never runs the destructor, so the daemon is stopped and the pipes
        // closed here.
        stop();
        throw std::runtime_error("dbus-daemon did not print its address");
    }
    // Only the first line is kept; any bytes read past its newline are dropped.
    m_address = text.substr(0, text.find('\n'));
}

PrivateBus::~PrivateBus() {
    stop();
}

void PrivateBus::stop() {
    // m_pid and the descriptors are reset to -1, so a second call to stop does nothing.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        // Blocks until the daemon has ended after SIGTERM, retrying when a signal interrupts the
        // wait.
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
    for (int* fd : {&m_out, &m_err}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

}  // namespace tavrune::test
