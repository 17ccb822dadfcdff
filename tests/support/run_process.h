#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace tavrune::test {

struct ProcessOutput {
    int exit_code = -1;  // -1 when the child did not exit normally
    std::string out;
    std::string err;
};

// The inherited environment with `changes` applied (added or replaced).
std::map<std::string, std::string> environment_with(const std::map<std::string, std::string>& changes);

// A started child whose standard streams are the other ends of these pipes.
struct ChildPipes {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    int err = -1;
};

// Starts `argv` (argv[0] looked up on PATH) with exactly `env` as its environment; throws when
// it cannot be started.
ChildPipes spawn_with_pipes(const std::vector<std::string>& argv,
                            const std::map<std::string, std::string>& env);

// Runs `argv` (argv[0] looked up on PATH), feeds it `input`, waits for it and captures both
// output streams. `env` entries are added to (or replace) the inherited environment.
ProcessOutput run_process(const std::vector<std::string>& argv, const std::string& input = {},
                          const std::map<std::string, std::string>& env = {});

// Runs a shell command line with /bin/sh -c; for test set-up steps (ip netns, sysctl, ...).
ProcessOutput run_shell(const std::string& command_line);

}  // namespace tavrune::test
