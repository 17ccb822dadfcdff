#pragma once

// Starting a program that outlives this process, as a restart does.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace tavrune::platform {

// Starts `program` (a path; never looked up on PATH) with `args` after its own path, in a new
// session, with this process's environment and standard streams, and does not wait for it: the
// child is no child of ours, so it is never left behind unreaped. Fails with the system's
// reason when the program cannot be started.
Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace tavrune::platform
