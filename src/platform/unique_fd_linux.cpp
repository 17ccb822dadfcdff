/*
 * Closes the descriptors that UniqueFd owns, using POSIX close.
 */
#include "platform/unique_fd.h"

#include <unistd.h>

namespace tavrune::platform {

void close_descriptor(int fd) noexcept {
    ::close(fd);
}

}  // namespace tavrune::platform
