/*
 * Starts child processes with posix_spawnp over three pipes, then runs one poll loop that writes
 * the input and reads standard output and error together, so neither side stalls on a full pipe.
 * spawn_with_pipes gives the caller the pid and the parent's pipe ends. run_process builds the
 * environment with environment_with, runs the loop until both output pipes close, then reaps the
 * child. A start failure is reported in ProcessOutput.err with exit code -1 instead of being
 * thrown.
 */
#include "support/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace tavrune::test {

namespace {

// Resetting to -1 makes the poll loop treat the stream as finished and makes a second close do
// nothing.
void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

std::map<std::string, std::string> environment_with(const std::map<std::string, std::string>& changes) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text(*entry);
        const auto eq = text.find('=');
        if (eq != std::string::npos) {
            // Splits at the first '=', so "A=b=c" gives key A and value b=c; entries without '='
            // are dropped.
            merged[text.substr(0, eq)] = text.substr(eq + 1);
        }
    }
    for (const auto& [key, value] : changes) {
        merged[key] = value;
    }
    return merged;
}

ChildPipes spawn_with_pipes(const std::vector<std::string>& argv,
                            const std::map<std::string, std::string>& env) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // O_CLOEXEC keeps the pipe ends out of the child; only the dup2 copies on descriptors 0, 1 and
    // 2 survive the exec.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
        ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

    std::vector<std::string> env_texts;
    for (const auto& [key, value] : env) {
        env_texts.push_back(key + "=" + value);
    }
    std::vector<char*> env_ptrs;
    // env_ptrs points into env_texts' strings, so env_texts must outlive the spawn call.
    for (auto& text : env_texts) {
        env_ptrs.push_back(text.data());
    }
    env_ptrs.push_back(nullptr);
    // A mutable copy, because posix_spawnp takes char* arguments.
    std::vector<std::string> args = argv;
    std::vector<char*> arg_ptrs;
    for (auto& arg : args) {
        arg_ptrs.push_back(arg.data());
    }
    arg_ptrs.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, arg_ptrs[0], &actions, nullptr, arg_ptrs.data(), env_ptrs.data());
    // The parent closes the child's pipe ends at once; otherwise it would never see end of file on
    // the output pipes.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        // posix_spawnp returns its error number instead of setting errno.
        throw std::runtime_error("cannot start " + argv.front() + ": " + std::strerror(rc));
    }
    return {pid, in_pipe[1], out_pipe[0], err_pipe[0]};
}

ProcessOutput run_process(const std::vector<std::string>& argv, const std::string& input,
                          const std::map<std::string, std::string>& env) {
    ProcessOutput output;
    ChildPipes child;
    try {
        child = spawn_with_pipes(argv, environment_with(env));
    } catch (const std::exception& error) {
        output.err = std::string("spawn failed: ") + error.what();
        return output;
    }
    const pid_t pid = child.pid;
    int in_fd = child.in;
    int out_fd = child.out;
    int err_fd = child.err;
    ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
    // Counts input bytes the child has taken; stdin is non-blocking, so a full pipe gives a short
    // write or EAGAIN instead of stalling the output reads.
    size_t written = 0;
    if (input.empty()) {
        // Empty input closes stdin at once, so the child reads end of file immediately.
        close_fd(in_fd);
    }
    // The loop ends only when both output pipes have closed; if stdin is still open then, it is
    // closed after the loop.
    while (out_fd >= 0 || err_fd >= 0) {
        pollfd fds[3];
        int count = 0;
        if (out_fd >= 0)
            fds[count++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0)
            fds[count++] = {err_fd, POLLIN, 0};
        if (in_fd >= 0)
            fds[count++] = {in_fd, POLLOUT, 0};
        // A timeout of -1 waits with no limit.
        if (::poll(fds, static_cast<nfds_t>(count), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < count; ++i) {
            if (fds[i].revents == 0)
                continue;
            if (fds[i].fd == in_fd) {
                const ssize_t n = ::write(in_fd, input.data() + written, input.size() - written);
                if (n > 0)
                    written += static_cast<size_t>(n);
                // Any write error other than EAGAIN, such as the child closing its stdin, gives up
                // on the rest of the input.
                if (n < 0 && errno != EAGAIN)
                    written = input.size();
                if (written >= input.size())
                    close_fd(in_fd);
                continue;
            }
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (fds[i].fd == out_fd ? output.out : output.err).append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                if (fds[i].fd == out_fd)
                    close_fd(out_fd);
                else
                    close_fd(err_fd);
            }
        }
    }
    close_fd(in_fd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal reports -1, not its signal number.
    output.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

ProcessOutput run_shell(const std::string& command_line) {
    // The command runs with no input and the inherited environment unchanged.
    return run_process({"/bin/sh", "-c", command_line});
}

}  // namespace tavrune::test
