#pragma once

// A test helper program run as a child: its standard output read line by line as it comes,
// its standard input kept open until the test closes it.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavrune::test {

class HelperProcess {
public:
    // Starts `argv` (argv[0] looked up on PATH) with the current environment changed by `env`
    // (an empty value unsets a variable).
    HelperProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
    // Closes standard input; a child still running after a short grace is killed by its pid.
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // The next output line after the last one handed out, when it comes within `deadline`.
    std::optional<std::string> next_line(std::chrono::milliseconds deadline = std::chrono::seconds(20));
    // The first line after the last one handed out that `match` accepts; the lines before it
    // are passed over.
    std::optional<std::string> wait_line(const std::function<bool(const std::string&)>& match,
                                         std::chrono::milliseconds deadline = std::chrono::seconds(20));
    std::vector<std::string> lines() const;
    std::string error_text() const;

    void write_line(const std::string& line);
    void close_input();
    // The exit code once the child has ended within `deadline` (-1 when ended by a signal).
    std::optional<int> wait_exit(std::chrono::milliseconds deadline = std::chrono::seconds(20));

private:
    void read_output(int fd, bool is_stdout);

    pid_t m_pid = -1;
    int m_in = -1;
    std::optional<int> m_exit_code;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    std::string m_partial;
    std::string m_err;
    bool m_out_closed = false;
    std::size_t m_cursor = 0;
    std::thread m_out_reader;
    std::thread m_err_reader;
};

}  // namespace tavrune::test
