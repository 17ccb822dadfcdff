/*
 * Checks the process calls of the platform layer against real programs. exit_process runs inside
 * the platform_helper binary at PLATFORM_HELPER. spawn_program starts a shell script that reports
 * its arguments, parent and session. spawn_program_after_exit runs through a helper that stays
 * alive until its input pipe closes. Started programs report back through files in a TempDir,
 * polled with wait_for, and the test reaps each direct child it starts with waitpid.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/spawn.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

using tavrune::platform::spawn_program;
using tavrune::test::run_process;
using tavrune::test::TempDir;
using tavrune::test::wait_for;

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, because the
// copy from a failed stream inserts nothing.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// A zero and a nonzero code must both come through. The output must be exactly "buffered", with no
// " destructor ran", so stdout was flushed while the helper's Witness destructor never ran.
TEST(PlatformExit, EndsWithTheCodeAfterFlushingAndRunsNoDestructor) {
    for (const char* code : {"0", "101"}) {
        const auto result = run_process({PLATFORM_HELPER, "exit", code});
        EXPECT_EQ(result.exit_code, std::stoi(code));
        EXPECT_EQ(result.out, "buffered");
    }
}

TEST(PlatformSpawn, StartsTheProgramWithItsArgumentsInASessionOfItsOwn) {
    TempDir dir;
    const auto out = dir.path() / "out";
    const auto done = dir.path() / "done";
    // The script writes its arguments, its parent and its session, then marks the end.
    const std::string script =
        "out=$1; done=$2; shift 2; { printf '%s|' \"$@\"; echo; } > \"$out\"; "
        "echo \"$PPID $(cut -d' ' -f6 /proc/$$/stat)\" >> \"$out\"; : > \"$done\"";
    // The "sh" after the script becomes $0, so out and done are $1 and $2. After "shift 2", "$@"
    // is one, "two words" and 三, each followed by "|". A split at the space or a changed multibyte
    // text would show in the line.
    auto started =
        spawn_program("/bin/sh", {"-c", script, "sh", out.string(), done.string(), "one", "two words", "三"});
    ASSERT_TRUE(started) << started.error();
    // The script creates the done file last, so once it exists the out file is complete.
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(done); }));
    int status = 0;
    // waitpid succeeds only on a child of this process, and it also reaps the program.
    EXPECT_EQ(::waitpid(*started, &status, 0), *started);

    std::istringstream lines(read_file(out));
    std::string args;
    std::getline(lines, args);
    EXPECT_EQ(args, "one|two words|三|");
    pid_t parent = 0;
    pid_t session = 0;
    // The second line holds $PPID and field six of /proc/$$/stat, the session id, which must
    // differ from the test's own session.
    lines >> parent >> session;
    EXPECT_EQ(parent, ::getpid());
    EXPECT_NE(session, ::getsid(0));
}

// The forked helper starts "platform_helper record" to run once the helper itself has ended. It
// writes the started child's pid, then reads stdin until end of file, so closing input[1] is what
// lets it exit.
TEST(PlatformSpawn, StartsTheProgramAfterExitOnlyOnceTheCallerHasEnded) {
    TempDir dir;
    const auto record = dir.path() / "record";
    int input[2];
    int output[2];
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::pipe(output), 0);
    const pid_t helper = ::fork();
    ASSERT_GE(helper, 0);
    // The child must close its copy of the input write end, or its own descriptor would keep stdin
    // open and the helper would never see end of file.
    if (helper == 0) {
        ::dup2(input[0], 0);
        ::dup2(output[1], 1);
        ::close(input[1]);
        ::close(output[0]);
        ::execl(PLATFORM_HELPER, PLATFORM_HELPER, "start-after-exit", PLATFORM_HELPER, "record",
                record.c_str(), "one", "two words", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    std::string line;
    char byte = 0;
    // Stops at the first line end or at end of file. If the helper fails, the line holds no pid
    // and the assertion below prints what it got.
    while (::read(output[0], &byte, 1) == 1 && byte != '\n') {
        line += byte;
    }
    ::close(output[0]);
    const pid_t child = std::atoi(line.c_str());
    ASSERT_GT(child, 0) << line;

    // While the caller lives the child is the waiting shell, not the program.
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe"),
              std::filesystem::canonical("/bin/sh"));
    // No record yet shows the program has not started while the helper lives.
    EXPECT_FALSE(std::filesystem::exists(record));

    ::close(input[1]);
    int status = 0;
    // Once input is closed, the helper reads end of file and exits with 0.
    ASSERT_EQ(::waitpid(helper, &status, 0), helper);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The program starts only after the helper's exit, so the test polls for the record. The
    // record must list both arguments unsplit and show no pipe on descriptor 3.
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(record); }));
    EXPECT_EQ(read_file(record), "one|two words| no pipe on 3");
}

TEST(PlatformSpawn, AnswersThePidOrWhyTheProgramCannotStart) {
    // The exit code 7 comes back through waitpid on the returned pid, so that pid is the started
    // program's.
    auto started = spawn_program("/bin/sh", {"-c", "exit 7"});
    ASSERT_TRUE(started) << started.error();
    int status = 0;
    ASSERT_EQ(::waitpid(*started, &status, 0), *started);
    EXPECT_EQ(WEXITSTATUS(status), 7);

    // A program that cannot run is reported to the caller as an error carrying the system message,
    // not as a child that later exits.
    const auto missing = spawn_program("/nonexistent/tavrune", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}
