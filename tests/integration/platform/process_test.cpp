#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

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
    auto started =
        spawn_program("/bin/sh", {"-c", script, "sh", out.string(), done.string(), "one", "two words", "三"});
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(done); }));
    int status = 0;
    EXPECT_EQ(::waitpid(*started, &status, 0), *started);

    std::istringstream lines(read_file(out));
    std::string args;
    std::getline(lines, args);
    EXPECT_EQ(args, "one|two words|三|");
    pid_t parent = 0;
    pid_t session = 0;
    lines >> parent >> session;
    EXPECT_EQ(parent, ::getpid());
    EXPECT_NE(session, ::getsid(0));
}

TEST(PlatformSpawn, AnswersThePidOrWhyTheProgramCannotStart) {
    auto started = spawn_program("/bin/sh", {"-c", "exit 7"});
    ASSERT_TRUE(started) << started.error();
    int status = 0;
    ASSERT_EQ(::waitpid(*started, &status, 0), *started);
    EXPECT_EQ(WEXITSTATUS(status), 7);

    const auto missing = spawn_program("/nonexistent/tavrune", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}
