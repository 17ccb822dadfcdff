#pragma once

// A running command driver, talked to as a client of the command interface would: one request
// line at a time, answers and events read back as they come.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavrune::test {

// One output line of the driver, numbered in the order the driver wrote them.
struct DriverLine {
    std::size_t seq = 0;
    nlohmann::json value;  // null for a line that is no JSON (a log line)
    std::string text;
};

class DriverSession {
public:
    // Starts `exe` with the current environment changed by `env` (an empty value unsets).
    DriverSession(const std::filesystem::path& exe, const std::map<std::string, std::string>& env);
    ~DriverSession();
    DriverSession(const DriverSession&) = delete;
    DriverSession& operator=(const DriverSession&) = delete;

    // Sends a request and waits for its answer line ({"ok"}, {"err"} or {"declined"}).
    DriverLine call(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object());
    DriverLine call_bytes(const std::string& cmd, const std::string& base64);

    // Sends a request without waiting; `next_answer` takes its answer later.
    void send(const nlohmann::json& request);
    // The same for a request line written by hand (without its line break).
    void send_line(const std::string& request);
    std::optional<DriverLine> next_answer(std::chrono::milliseconds deadline = std::chrono::seconds(60));

    // Waits for an event line that `match` accepts and that was not handed out before.
    template <typename Match>
    std::optional<DriverLine> wait_event(Match match,
                                         std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
        std::unique_lock lock(m_mutex);
        std::optional<DriverLine> found;
        m_changed.wait_for(lock, deadline, [&] {
            for (auto& line : m_events) {
                if (line.seq >= m_event_cursor && match(line.value)) {
                    found = line;
                    return true;
                }
            }
            return m_closed;
        });
        if (found)
            m_event_cursor = found->seq + 1;
        return found;
    }

    std::vector<DriverLine> events() const;
    std::vector<std::string> other_lines() const;

    // Closes standard input and waits for the driver to end; the exit code.
    int finish();
    std::string stderr_text() const;
    pid_t pid() const { return m_pid; }

private:
    void read_stdout();
    void read_stderr();

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_err = -1;
    std::thread m_out_reader;
    std::thread m_err_reader;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<DriverLine> m_answers;
    std::vector<DriverLine> m_events;
    std::vector<std::string> m_other;
    std::size_t m_answer_cursor = 0;
    std::size_t m_event_cursor = 0;
    std::size_t m_seq = 0;
    bool m_closed = false;
    std::string m_stderr;
    std::optional<int> m_exit_code;
};

}  // namespace tavrune::test
