#pragma once

#include "platform/handle.h"

namespace tavrune::platform {

// Closes a file descriptor; failures are not reported.
void close_descriptor(int fd) noexcept;

// Owns one file descriptor and closes it when it goes away.
using UniqueFd = Handle<int, &close_descriptor, -1>;

}  // namespace tavrune::platform
