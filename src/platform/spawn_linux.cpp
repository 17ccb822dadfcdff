#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"
#include "platform/spawn.h"

extern char** environ;

namespace tavrune::platform {

namespace {

class SpawnAttributes {
public:
    SpawnAttributes() { m_ok = ::posix_spawnattr_init(&m_attributes) == 0; }
    ~SpawnAttributes() {
        if (m_ok) {
            ::posix_spawnattr_destroy(&m_attributes);
        }
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &m_attributes; }
    bool ok() const { return m_ok; }

private:
    posix_spawnattr_t m_attributes{};
    bool m_ok = false;
};

class FileActions {
public:
    FileActions() { m_ok = ::posix_spawn_file_actions_init(&m_actions) == 0; }
    ~FileActions() {
        if (m_ok) {
            ::posix_spawn_file_actions_destroy(&m_actions);
        }
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &m_actions; }
    bool ok() const { return m_ok; }

private:
    posix_spawn_file_actions_t m_actions{};
    bool m_ok = false;
};

}  // namespace

Result<pid_t> spawn_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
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
    // Descriptors of this process that lack close-on-exec (a library's) stay here.
    if (status == 0) {
        status = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    }
    if (status != 0) {
        return fail(os_error_text(status));
    }

    std::vector<std::string> argv_text;
    argv_text.reserve(args.size() + 1);
    argv_text.push_back(program.string());
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_text) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    pid_t pid = -1;
    status = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
    if (status != 0) {
        return fail(os_error_text(status));
    }
    return pid;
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
