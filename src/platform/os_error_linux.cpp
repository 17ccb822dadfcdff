#include "platform/os_error.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace tavrune::platform {

std::string os_error_text(int code) {
    char buffer[256] = {};
    // The GNU strerror_r returns a pointer that may or may not be the buffer.
    const char* message = strerror_r(code, buffer, sizeof buffer);
    return std::string(message) + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error_text() {
    return os_error_text(errno);
}

}  // namespace tavrune::platform
