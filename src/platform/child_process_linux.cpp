/*
 * Runs a program to completion and captures both of its output streams. run_child rejects texts
 * holding NUL, then makes two close-on-exec pipes. It spawns the program with standard input from
 * /dev/null and standard output and error duplicated onto the pipes' write ends, closes its own
 * write ends, and drains both read ends. It then reaps the child and turns the wait status into an
 * exit code.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/os_error.h"
#include "platform/spawn_parts_linux.h"
#include "platform/unique_fd.h"

// Passed to posix_spawn so that the child inherits this process's current environment.
extern char** environ;

namespace tavrune::platform {

namespace {

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

Result<Pipe> make_pipe() {
    int fds[2];
    // Close-on-exec keeps these ends out of other programs; the dup2 onto descriptors 1 and 2
    // gives the child copies without that flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return fail(last_os_error_text());
    }
    Pipe pipe;
    pipe.read_end = UniqueFd(fds[0]);
    pipe.write_end = UniqueFd(fds[1]);
    return pipe;
}

// Reads both pipes to their end, whichever has data first, so a child that fills one pipe
// while we wait on the other cannot block.
void drain(UniqueFd& out_fd, UniqueFd& err_fd, ChildOutput& output) {
    char buffer[16384];
    // Each pipe that reaches its end is reset to -1 and leaves the poll set; the loop ends when
    // both have.
    while (out_fd.get() >= 0 || err_fd.get() >= 0) {
        pollfd fds[2];
        nfds_t count = 0;
        UniqueFd* owners[2];
        std::string* sinks[2];
        if (out_fd.get() >= 0) {
            fds[count] = {out_fd.get(), POLLIN, 0};
            owners[count] = &out_fd;
            sinks[count++] = &output.out;
        }
        if (err_fd.get() >= 0) {
            fds[count] = {err_fd.get(), POLLIN, 0};
            owners[count] = &err_fd;
            sinks[count++] = &output.err;
        }
        // No time-out. Any poll error other than an interruption ends draining with whatever
        // output has been read so far.
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0)
                continue;
            // A hang-up also sets revents, and read then returns 0, which closes that end.
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                owners[i]->reset();
            }
        }
    }
}

}  // namespace

Result<ChildOutput> run_child(const std::filesystem::path& program, const std::vector<std::string>& args) {
    // posix_spawn reads every text only up to a NUL, so it would run or pass something else.
    const auto holds_nul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
    if (holds_nul(program.string()) || std::any_of(args.begin(), args.end(), holds_nul)) {
        return fail(os_error_text(EINVAL));
    }
    auto out_pipe = make_pipe();
    if (!out_pipe)
        return fail(out_pipe.error());
    auto err_pipe = make_pipe();
    if (!err_pipe)
        return fail(err_pipe.error());

    FileActions actions;
    if (!actions.ok() ||
        ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0) != 0 ||
        ::posix_spawn_file_actions_adddup2(actions.get(), out_pipe->write_end.get(), 1) != 0 ||
        ::posix_spawn_file_actions_adddup2(actions.get(), err_pipe->write_end.get(), 2) != 0) {
        // Any failure to prepare the file actions is reported as lack of memory.
        return fail(os_error_text(ENOMEM));
    }

    ArgumentVector argv(program, args);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv.program(), actions.get(), nullptr, argv.get(), environ);
    // The parent's write ends must be closed, or drain would never see end of file while this
    // process still held a writer open.
    out_pipe->write_end.reset();
    err_pipe->write_end.reset();
    if (rc != 0) {
        return fail(os_error_text(rc));
    }

    ChildOutput output;
    drain(out_pipe->read_end, err_pipe->read_end, output);
    int status = 0;
    // Retried while interrupted, so the child is reaped.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return fail(last_os_error_text());
        }
    }
    // For example, an exit with 3 gives 3, and a child killed by signal 9 gives 137.
    output.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return output;
}

}  // namespace tavrune::platform
