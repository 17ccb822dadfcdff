// The process command set with a recording host, and the start it uses by default.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/spawn.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "update/process_commands.h"
#include "update_peers.h"

namespace tavrune::update_test {
namespace {

using nlohmann::json;

// Records each call as a string in call order, for example "start /dir/tavrune --automation two
// words". When start_failure is set, start_program records the call and then fails with that text.
class RecordingHost : public update::ProcessHost {
public:
    void release_instance_name() override { calls.push_back("release"); }
    platform::Status start_program(const std::filesystem::path& program,
                                   const std::vector<std::string>& args) override {
        std::string call = "start " + program.string();
        for (const auto& arg : args) {
            call += " " + arg;
        }
        calls.push_back(call);
        if (start_failure) {
            return platform::fail(*start_failure);
        }
        return {};
    }
    void exit_loop(int code) override { calls.push_back("exit " + std::to_string(code)); }

    std::vector<std::string> calls;
    std::optional<std::string> start_failure;
};

// Reads the whole file as bytes; a file that can't be opened gives an empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each test gets a fresh temporary folder that holds an executable script named tavrune.
class ProcessCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(m_program) << "#!/bin/sh\n";
        // Mode 0755 makes the script executable, so the "installed program" case passes the start
        // checks.
        std::filesystem::permissions(m_program, std::filesystem::perms(0755));
    }

    test::TempDir m_dir;
    std::filesystem::path m_program = m_dir.path() / "tavrune";
};

// The loop ends first; only once it has ended are the name released and the program started.
TEST_F(ProcessCommandsTest, RestartEndsWithZeroThenReleasesTheNameAndStartsTheInstalledProgram) {
    const std::string cannot = "cannot restart with ";
    const std::vector<std::string> args = {"--automation", "two words"};
    const std::string start = "start " + m_program.string() + " --automation two words";
    // Each case holds what the host saw and the reply after restart, then what it saw and finish's
    // result after the loop has ended.
    const struct {
        const char* name;
        std::filesystem::path program;
        std::optional<std::string> start_failure;
        std::vector<std::string> calls;           // after the command
        std::optional<std::string> error;         // the command's answer
        std::vector<std::string> finished_calls;  // after the loop has ended
        std::optional<std::string> finish_error;
    } cases[] = {
        {"installed program",
         m_program,
         std::nullopt,
         {"exit 0"},
         std::nullopt,
         {"exit 0", "release", start},
         std::nullopt},
        {"program gone",
         m_dir.path() / "gone",
         std::nullopt,
         {},
         cannot + (m_dir.path() / "gone").string() + ": No such file or directory (os error 2)",
         {},
         std::nullopt},
        {"program a folder",
         m_dir.path(),
         std::nullopt,
         {},
         cannot + m_dir.path().string() + ": Permission denied (os error 13)",
         {},
         std::nullopt},
        {"start fails",
         m_program,
         "Exec format error (os error 8)",
         {"exit 0"},
         std::nullopt,
         {"exit 0", "release", start},
         cannot + m_program.string() + ": Exec format error (os error 8)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        host.start_failure = c.start_failure;
        update::ProcessCommands commands(c.program, args, host);
        RecordingReply reply;
        // Restart itself only ends the loop with 0; a reply is read only for the rejected cases.
        commands.restart(json::object(), reply);
        EXPECT_EQ(host.calls, c.calls);
        if (c.error) {
            const auto entries = reply.wait_for_answer();
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].kind, Recorded::Kind::rejected);
            EXPECT_EQ(entries[0].text, *c.error);
        }
        // Only finish releases the name and starts the program, in that order.
        const auto finished = commands.finish();
        EXPECT_EQ(host.calls, c.finished_calls);
        if (c.finish_error) {
            ASSERT_FALSE(finished);
            EXPECT_EQ(finished.error(), *c.finish_error);
        } else {
            EXPECT_TRUE(finished) << finished.error();
        }
        // A second end starts nothing again.
        EXPECT_TRUE(commands.finish());
        EXPECT_EQ(host.calls, c.finished_calls);
    }
}

// `code` must fit an i32; an empty payload or null gives 0. A string, a value above 2147483647 or
// a fraction is rejected with the text shown, and then no exit call is made.
TEST_F(ProcessCommandsTest, ExitEndsThroughTheLoopWithTheCodeGiven) {
    const struct {
        json payload;
        std::optional<std::string> call;
        std::optional<std::string> error;
    } cases[] = {
        {json::object(), "exit 0", std::nullopt},
        {{{"code", 3}}, "exit 3", std::nullopt},
        {{{"code", -2}}, "exit -2", std::nullopt},
        {{{"code", nullptr}}, "exit 0", std::nullopt},
        {{{"code", "1"}},
         std::nullopt,
         "invalid args `code` for command `exit`: invalid type: string \"1\", expected i32"},
        {{{"code", 2147483648u}},
         std::nullopt,
         "invalid args `code` for command `exit`: invalid value: integer `2147483648`, expected i32"},
        {{{"code", 1.5}},
         std::nullopt,
         "invalid args `code` for command `exit`: invalid type: floating point `1.5`, expected i32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        RecordingHost host;
        update::ProcessCommands commands(m_program, {}, host);
        RecordingReply reply;
        commands.exit(c.payload, reply);
        // A rejected payload must leave the host untouched.
        EXPECT_EQ(host.calls, c.call ? std::vector<std::string>{*c.call} : std::vector<std::string>{});
        if (c.error) {
            const auto entries = reply.wait_for_answer();
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].text, *c.error);
        }
    }
}

// The default start runs the program detached, without this process's blocked or ignored signals
// and without its descriptors.
TEST_F(ProcessCommandsTest, TheDefaultStartLeavesThisProcessBehind) {
    const auto report = m_dir.path() / "report";
    // Opened without O_CLOEXEC, so it survives exec unless start_program closes it. A value of at
    // least 3 makes sure it is not a standard stream.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 3);
    // The script writes its SigBlk and SigIgn masks and whether the stray descriptor is open to a
    // .part file. It then renames that file, so the test never reads a half-written report.
    std::ofstream(m_program) << "#!/bin/sh\n"
                             << "{ grep -E '^Sig(Blk|Ign):' /proc/$$/status | cut -f2\n"
                             << "  if [ -e /proc/$$/fd/" << stray
                             << " ]; then echo open; else echo closed; fi\n"
                             << "} > '" << report.string() << ".part'\n"
                             << "mv '" << report.string() << ".part' '" << report.string() << "'\n";

    // A worker thread with a signal blocked, a process that ignores SIGPIPE, and a descriptor
    // without close-on-exec: none of them may reach the new program. The new program starts
    // once the process that started it has ended: a child of this one, here.
    const pid_t starter = ::fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, nullptr);
        bool started = false;
        // The signal is blocked only in this thread, the one that calls start_program.
        std::thread([&] {
            sigset_t blocked;
            sigemptyset(&blocked);
            sigaddset(&blocked, SIGUSR2);
            ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
            RecordingHost host;
            // Calls the base class's start_program by its qualified name, skipping the recording
            // override, so this exercises the default start.
            started = static_cast<bool>(host.update::ProcessHost::start_program(m_program, {}));
        }).join();
        ::_exit(started ? 0 : 1);
    }
    ::close(stray);
    int status = 0;
    ASSERT_EQ(::waitpid(starter, &status, 0), starter);
    // The child exits with 0 only if start_program reported success.
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the program could not be started";

    // The program runs only after its starter has ended, so the report appears some time later.
    ASSERT_TRUE(test::wait_for([&] { return std::filesystem::exists(report); }));
    std::istringstream lines(read_file(report));
    std::string blocked, ignored, descriptor;
    lines >> blocked >> ignored >> descriptor;
    const auto has = [](const std::string& mask, int signal) {
        // /proc masks are hexadecimal with bit signal-1 for each signal; SIGPIPE (13) is bit 12,
        // or 0x1000.
        return ((std::stoull(mask, nullptr, 16) >> (signal - 1)) & 1) != 0;
    };
    EXPECT_FALSE(has(blocked, SIGUSR2)) << blocked;
    EXPECT_FALSE(has(ignored, SIGPIPE)) << ignored;
    EXPECT_EQ(descriptor, "closed");
}

}  // namespace
}  // namespace tavrune::update_test
