/*
 * Runs a helper program as a child with pipes on its three standard streams and reads its standard
 * output and error on two threads. The stdout thread cuts data into lines in m_lines, keeping an
 * unfinished tail in m_partial, and wakes waiters through m_changed; standard error is kept whole
 * in m_err. next_line and wait_line advance m_cursor past every line they examine, so each line is
 * handed out at most once and lines a match skips are not offered again. m_mutex guards the lines,
 * tail, error text, cursor and the end-of-output flag. The destructor closes input, waits for the
 * child or kills it, then joins both readers.
 */
#include "helper_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/run_process.h"
#include "support/wait_for.h"

namespace tavrune::test {

HelperProcess::HelperProcess(const std::vector<std::string>& argv,
                             const std::map<std::string, std::string>& env) {
    // A write to a child that has ended must fail, not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    auto environment = environment_with({});
    for (const auto& [key, value] : env) {
        if (value.empty()) {
            environment.erase(key);
        } else {
            environment[key] = value;
        }
    }
    const auto child = spawn_with_pipes(argv, environment);
    m_pid = child.pid;
    m_in = child.in;
    // Each reader captures its descriptor by value and closes it when its stream ends; m_pid and
    // m_in are set before either starts.
    m_out_reader = std::thread([this, fd = child.out] { read_output(fd, true); });
    m_err_reader = std::thread([this, fd = child.err] { read_output(fd, false); });
}

HelperProcess::~HelperProcess() {
    close_input();
    // wait_exit gives nothing when the child is still running after 10 s; the child is then killed
    // and reaped with a blocking waitpid, retried on EINTR, before the readers are joined.
    if (!wait_exit(std::chrono::seconds(10))) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    m_out_reader.join();
    m_err_reader.join();
}

void HelperProcess::read_output(int fd, bool is_stdout) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // Only EINTR is retried; any other read error ends the stream just like end of file.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        std::lock_guard lock(m_mutex);
        if (n <= 0) {
            if (is_stdout) {
                // A last line with no newline still counts: output "ok" followed by exit gives the
                // line "ok".
                if (!m_partial.empty()) {
                    m_lines.push_back(std::move(m_partial));
                }
                m_out_closed = true;
            }
            break;
        }
        if (!is_stdout) {
            m_err.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        m_partial.append(buffer, static_cast<std::size_t>(n));
        // Example: a tail of "a\nb" pushes "a" and keeps "b" until its newline or end of file
        // arrives.
        for (auto end = m_partial.find('\n'); end != std::string::npos; end = m_partial.find('\n')) {
            m_lines.push_back(m_partial.substr(0, end));
            m_partial.erase(0, end + 1);
        }
        m_changed.notify_all();
    }
    // Woken once more at the end, so a waiter whose predicate sees m_out_closed returns at once
    // instead of waiting out its deadline.
    m_changed.notify_all();
    ::close(fd);
}

std::optional<std::string> HelperProcess::next_line(std::chrono::milliseconds deadline) {
    return wait_line([](const std::string&) { return true; }, deadline);
}

std::optional<std::string> HelperProcess::wait_line(const std::function<bool(const std::string&)>& match,
                                                    std::chrono::milliseconds deadline) {
    std::unique_lock lock(m_mutex);
    std::optional<std::string> found;
    // The predicate scans from the cursor and is true on a match or once stdout has closed; at the
    // deadline, or when output ended with no match, found stays empty.
    m_changed.wait_for(lock, deadline, [&] {
        for (; m_cursor < m_lines.size(); ++m_cursor) {
            if (match(m_lines[m_cursor])) {
                // The post-increment moves the cursor past the found line, so the next call starts
                // just after it.
                found = m_lines[m_cursor++];
                return true;
            }
        }
        return m_out_closed;
    });
    return found;
}

std::vector<std::string> HelperProcess::lines() const {
    std::lock_guard lock(m_mutex);
    // A copy taken under the lock, holding every line so far, including those already handed out.
    return m_lines;
}

std::string HelperProcess::error_text() const {
    std::lock_guard lock(m_mutex);
    return m_err;
}

void HelperProcess::write_line(const std::string& line) {
    // The newline is added so the child reads the text as one whole line.
    const std::string text = line + "\n";
    (void)!::write(m_in, text.data(), text.size());
}

void HelperProcess::close_input() {
    if (m_in >= 0) {
        ::close(m_in);
        m_in = -1;
    }
}

std::optional<int> HelperProcess::wait_exit(std::chrono::milliseconds deadline) {
    // The exit code is cached because a pid already reaped cannot be waited for again.
    if (m_exit_code) {
        return m_exit_code;
    }
    wait_for(
        [&] {
            int status = 0;
            const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                // A child ended by a signal has no exit status, so -1 is recorded.
                m_exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return true;
            }
            return false;
        },
        deadline);
    return m_exit_code;
}

}  // namespace tavrune::test
