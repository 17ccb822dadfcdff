#pragma once

// Runs a program as a child process and waits for it: the way the start-at-logon commands run
// their registry tool.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace tavrune::platform {

struct ChildOutput {
    // The exit code; a child ended by a signal reports 128 + the signal number, as shells do.
    int exit_code = 0;
    std::string out;  // the bytes of standard output
    std::string err;  // the bytes of standard error
};

// Starts `program` (a path; never looked up on PATH) with `args`, standard input empty and
// both output streams captured, and waits for it to exit, without a time-out. Fails with the
// system's description of why the child could not be started; a program or argument holding a
// NUL byte is an invalid argument and starts nothing.
Result<ChildOutput> run_child(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace tavrune::platform
