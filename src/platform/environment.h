#pragma once

// The process environment.

#include <string>

#include "platform/result.h"

namespace tavrune::platform {

// Sets (or replaces) the variable `name` to `value` for this process and the children it starts
// from now on. Fails with the system's reason, for instance for a name holding "=".
Status set_environment_variable(const std::string& name, const std::string& value);

}  // namespace tavrune::platform
