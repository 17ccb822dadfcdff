/*
 * Sets the variable with setenv, replacing any existing value, and turns a failure into "cannot
 * set NAME: " plus the system's text.
 */
#include "platform/environment.h"

#include <cstdlib>

#include "platform/os_error.h"

namespace tavrune::platform {

Status set_environment_variable(const std::string& name, const std::string& value) {
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
        return fail("cannot set " + name + ": " + last_os_error_text());
    }
    return {};
}

}  // namespace tavrune::platform
