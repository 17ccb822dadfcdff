#pragma once

// Starting a program that outlives its parent, and one that starts only once its parent has
// ended: the way a restart starts the new program.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace tavrune::platform {

// Starts `program` (a path; never looked up on PATH) with `args` and does not wait for it. The
// child runs in a session of its own; it inherits the environment, the current folder and the three
// standard streams, and no other file descriptor; its signal mask is empty and every signal has its
// default action. Answers the
// child's process id (a caller that lives on may reap it), or the system's text of why the
// program could not be started.
Result<pid_t> spawn_program(const std::filesystem::path& program, const std::vector<std::string>& args);

// As `spawn_program`, but the program itself starts only once this process has ended: until then
// the child is a shell that waits for the end of a pipe whose writing end only this process
// holds (close-on-exec), which the system closes after everything else of this process is gone.
// A restart thus never meets what the old process still holds while it ends (a listening port, its
// connections). Answers the child's process id, which becomes the program's.
Result<pid_t> spawn_program_after_exit(const std::filesystem::path& program,
                                       const std::vector<std::string>& args);

// Whether `program` is a regular file that the caller may execute, or the system's text of why not.
Status check_executable(const std::filesystem::path& program);

}  // namespace tavrune::platform
