/*
 * Runs the command driver as a child process behind three pipes and turns its standard output into
 * numbered lines. Two reader threads fill shared queues under one mutex and wake waiters through
 * one condition variable. JSON objects with an `event` key go to events, other JSON objects go to
 * answers, and everything else goes to plain lines. Requests are written to the child's standard
 * input, and next_answer and wait_event hand out queued lines through cursors, so each answer is
 * taken once. finish closes standard input, joins both readers and reaps the child; the destructor
 * kills a child that finish never reaped.
 */
#include "driver_session.h"

#include "support/run_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace tavrune::test {

DriverSession::DriverSession(const std::filesystem::path& exe,
                             const std::map<std::string, std::string>& env) {
    // A driver that ended early must fail the test, not end it by a signal.
    ::signal(SIGPIPE, SIG_IGN);
    auto environment = environment_with(env);
    // Keys given with an empty value are taken out of the child's environment rather than set to
    // an empty string.
    for (const auto& [key, value] : env) {
        if (value.empty()) {
            environment.erase(key);
        }
    }
    const ChildPipes child = spawn_with_pipes({exe.string()}, environment);
    m_pid = child.pid;
    m_in = child.in;
    m_out = child.out;
    m_err = child.err;
    // The readers start only after every descriptor is stored, because the new threads read m_out
    // and m_err.
    m_out_reader = std::thread([this] { read_stdout(); });
    m_err_reader = std::thread([this] { read_stderr(); });
}

DriverSession::~DriverSession() {
    // m_exit_code is set only by finish, so this branch runs when a test stopped before calling
    // it. Closing input and then sending SIGKILL means the joins and waitpid inside finish cannot
    // wait on a live child.
    if (!m_exit_code) {
        // A test that failed half-way: end our own child, by its pid.
        if (m_in >= 0) {
            ::close(m_in);
            m_in = -1;
        }
        ::kill(m_pid, SIGKILL);
        finish();
    }
}

// Only text followed by a line break becomes a DriverLine; a partial line still in `pending` when
// the pipe ends is dropped.
void DriverSession::read_stdout() {
    std::string pending;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(m_out, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string text = pending.substr(0, end);
            pending.erase(0, end + 1);
            std::lock_guard lock(m_mutex);
            // Every line takes the next sequence number, whichever queue it lands in, so seq
            // orders answers, events and log lines against each other.
            DriverLine line{m_seq++, nlohmann::json(), text};
            if (!text.empty() && text.front() == '{') {
                // Parsing with exceptions off turns malformed text into a discarded value, which
                // is no object and so falls through to m_other.
                line.value = nlohmann::json::parse(text, nullptr, false);
            }
            if (line.value.is_object() && line.value.contains("event")) {
                m_events.push_back(std::move(line));
            } else if (line.value.is_object()) {
                m_answers.push_back(std::move(line));
            } else {
                m_other.push_back(std::move(text));
            }
            m_changed.notify_all();
        }
    }
    ::close(m_out);
    // m_closed is set only after the last line is queued, so a waiter that sees it has already
    // been able to see every answer.
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_changed.notify_all();
}

void DriverSession::read_stderr() {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_err, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        std::lock_guard lock(m_mutex);
        m_stderr.append(buffer, static_cast<size_t>(n));
    }
    ::close(m_err);
}

void DriverSession::send(const nlohmann::json& request) {
    send_line(request.dump());
}

void DriverSession::send_line(const std::string& request) {
    const std::string line = request + "\n";
    size_t written = 0;
    while (written < line.size()) {
        // write may take only part of the line; the loop goes on from the first unwritten byte.
        const ssize_t n = ::write(m_in, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        // Because SIGPIPE is ignored, writing to a closed pipe returns an error here and becomes
        // an exception instead of ending the test process.
        if (n <= 0)
            throw std::runtime_error("the driver's input is closed");
        written += static_cast<size_t>(n);
    }
}

std::optional<DriverLine> DriverSession::next_answer(std::chrono::milliseconds deadline) {
    std::unique_lock lock(m_mutex);
    // Wakes when an unread answer exists or output has ended; an answer that was queued before
    // output ended is still returned.
    m_changed.wait_for(lock, deadline, [&] { return m_answer_cursor < m_answers.size() || m_closed; });
    if (m_answer_cursor >= m_answers.size()) {
        // nullopt means the deadline passed, or the driver closed its output with no answer left
        // to take.
        return std::nullopt;
    }
    return m_answers[m_answer_cursor++];
}

DriverLine DriverSession::call(const std::string& cmd, const nlohmann::json& args) {
    send({{"cmd", cmd}, {"args", args}});
    auto answer = next_answer();
    if (!answer)
        throw std::runtime_error("no answer to " + cmd + "; stderr: " + stderr_text());
    return *answer;
}

DriverLine DriverSession::call_bytes(const std::string& cmd, const std::string& base64) {
    send({{"cmd", cmd}, {"bytes", base64}});
    auto answer = next_answer();
    if (!answer)
        throw std::runtime_error("no answer to " + cmd + "; stderr: " + stderr_text());
    return *answer;
}

std::vector<DriverLine> DriverSession::events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
}

std::vector<std::string> DriverSession::other_lines() const {
    std::lock_guard lock(m_mutex);
    return m_other;
}

std::string DriverSession::stderr_text() const {
    std::lock_guard lock(m_mutex);
    return m_stderr;
}

// Later calls return the stored code without touching the descriptors again.
int DriverSession::finish() {
    if (m_exit_code)
        return *m_exit_code;
    if (m_in >= 0) {
        ::close(m_in);
        m_in = -1;
    }
    // Both readers are joined before waitpid so that all output written before exit is queued;
    // they end once the child's ends of the pipes close.
    if (m_out_reader.joinable())
        m_out_reader.join();
    if (m_err_reader.joinable())
        m_err_reader.join();
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A death by signal maps to 128 plus the signal number, so SIGKILL (9) gives 137.
    m_exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return *m_exit_code;
}

}  // namespace tavrune::test
