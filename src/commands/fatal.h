#pragma once

#include <string_view>

namespace tavrune::commands {

// An internal error that no caller can handle: the message goes to standard error and the
// process ends abnormally.
[[noreturn]] void fatal(std::string_view message);

}  // namespace tavrune::commands
