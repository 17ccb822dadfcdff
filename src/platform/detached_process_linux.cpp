#include "platform/detached_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace tavrune::platform {

namespace {

// Only async-signal-safe calls happen between fork and exec: everything is prepared before.
[[noreturn]] void report_and_exit(int fd, int code) {
    const int error = errno;
    (void)!::write(fd, &error, sizeof error);
    ::_exit(code);
}

}  // namespace

Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
    const std::string path = program.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    // The exec closes the write end; an error number arrives only when the start failed.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return fail("cannot start " + path + ": " + last_os_error_text());
    }
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);

    // An intermediate child starts the program and ends at once, so the program is adopted by
    // the system and never waits as a zombie for us.
    const pid_t middle = ::fork();
    if (middle < 0) {
        return fail("cannot start " + path + ": " + last_os_error_text());
    }
    if (middle == 0) {
        ::setsid();
        const pid_t child = ::fork();
        if (child < 0) {
            report_and_exit(write_end.get(), 1);
        }
        if (child == 0) {
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execv(argv[0], argv.data());
            report_and_exit(write_end.get(), 127);
        }
        ::_exit(0);
    }
    write_end.reset();
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }

    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(read_end.get(), &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof error)) {
        return fail("cannot start " + path + ": " + os_error_text(error));
    }
    return {};
}

}  // namespace tavrune::platform
