#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/detached_process.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

using tavrune::platform::spawn_detached;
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

TEST(PlatformDetachedProcess, StartsTheProgramWithItsArgumentsOutsideOurSession) {
    TempDir dir;
    const auto out = dir.path() / "out";
    const auto done = dir.path() / "done";
    // The script writes its arguments, its parent and its session, then marks the end.
    const std::string script =
        "out=$1; done=$2; shift 2; { printf '%s|' \"$@\"; echo; } > \"$out\"; "
        "echo \"$PPID $(cut -d' ' -f6 /proc/$$/stat)\" >> \"$out\"; : > \"$done\"";
    auto started = spawn_detached(
        "/bin/sh", {"-c", script, "sh", out.string(), done.string(), "one", "two words", "三"});
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(done); }));

    std::istringstream lines(read_file(out));
    std::string args;
    std::getline(lines, args);
    EXPECT_EQ(args, "one|two words|三|");
    pid_t parent = 0;
    pid_t session = 0;
    lines >> parent >> session;
    EXPECT_NE(parent, ::getpid());
    EXPECT_NE(session, ::getsid(0));
}

TEST(PlatformDetachedProcess, AProgramThatCannotStartIsAnError) {
    TempDir dir;
    auto started = spawn_detached(dir.path() / "missing", {});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "cannot start " + (dir.path() / "missing").string() +
                                   ": No such file or directory (os error 2)");
}
