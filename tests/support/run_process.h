#pragma once

#include <map>
#include <string>
#include <vector>

namespace tavrune::test {

struct ProcessOutput {
    int exit_code = -1;  // -1 when the child did not exit normally
    std::string out;
    std::string err;
};

// Runs `argv` (argv[0] looked up on PATH), feeds it `input`, waits for it and captures both
// output streams. `env` entries are added to (or replace) the inherited environment.
ProcessOutput run_process(const std::vector<std::string>& argv, const std::string& input = {},
                          const std::map<std::string, std::string>& env = {});

// Runs a shell command line with /bin/sh -c; for test set-up steps (ip netns, sysctl, ...).
ProcessOutput run_shell(const std::string& command_line);

}  // namespace tavrune::test
