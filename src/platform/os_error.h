#pragma once

#include <string>

namespace tavrune::platform {

// "{system message} (os error {code})", the form every operating-system failure is reported in.
std::string os_error_text(int code);

// The same for the calling thread's current errno.
std::string last_os_error_text();

}  // namespace tavrune::platform
