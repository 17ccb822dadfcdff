#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"
#include "platform/spawn.h"
#include "platform/spawn_parts_linux.h"

extern char** environ;

namespace tavrune::platform {

namespace {

// Starts `program` with `args` detached; `waiting_end`, when not negative, becomes descriptor 3.
Result<pid_t> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                             int waiting_end) {
    SpawnAttributes attributes;
    FileActions actions;
    if (!attributes.ok() || !actions.ok()) {
        return fail(os_error_text(ENOMEM));
    }
    // The caller may be a worker thread with signals blocked, or a process that ignores SIGPIPE;
    // neither belongs to the new program.
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    // The standard signals; the C library keeps some real-time ones for itself.
    for (int signal = 1; signal < 32; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) {
            sigaddset(&defaults, signal);
        }
    }
    int status = ::posix_spawnattr_setsigmask(attributes.get(), &empty);
    if (status == 0) {
        status = ::posix_spawnattr_setsigdefault(attributes.get(), &defaults);
    }
    if (status == 0) {
        // A session of its own: the new program outlives a terminal that this one was started from.
        status = ::posix_spawnattr_setflags(
            attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    }
    if (status == 0 && waiting_end >= 0) {
        status = ::posix_spawn_file_actions_adddup2(actions.get(), waiting_end, 3);
    }
    // Descriptors of this process that lack close-on-exec (a library's) stay here.
    if (status == 0) {
        status = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), waiting_end >= 0 ? 4 : 3);
    }
    if (status != 0) {
        return fail(os_error_text(status));
    }

    ArgumentVector argv(program, args);
    pid_t pid = -1;
    status = ::posix_spawn(&pid, argv.program(), actions.get(), attributes.get(), argv.get(), environ);
    if (status != 0) {
        return fail(os_error_text(status));
    }
    return pid;
}

}  // namespace

Result<pid_t> spawn_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
    return spawn_detached(program, args, -1);
}

Result<pid_t> spawn_program_after_exit(const std::filesystem::path& program,
                                       const std::vector<std::string>& args) {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return fail(last_os_error_text());
    }
    // The shell reads descriptor 3 until its end (nothing is ever written), closes it and becomes
    // the program; the program and its arguments are the shell's own arguments, never its text.
    std::vector<std::string> shell_args{"-c", "read -r _ <&3; exec 3<&-; exec \"$0\" \"$@\"",
                                        program.string()};
    shell_args.insert(shell_args.end(), args.begin(), args.end());
    auto started = spawn_detached("/bin/sh", shell_args, ends[0]);
    ::close(ends[0]);
    // On success the writing end stays open until this process ends.
    if (!started) {
        ::close(ends[1]);
    }
    return started;
}

Status check_executable(const std::filesystem::path& program) {
    struct stat info {};
    if (::stat(program.c_str(), &info) != 0) {
        return fail(last_os_error_text());
    }
    if (!S_ISREG(info.st_mode)) {
        return fail(os_error_text(EACCES));
    }
    if (::access(program.c_str(), X_OK) != 0) {
        return fail(last_os_error_text());
    }
    return {};
}

}  // namespace tavrune::platform
