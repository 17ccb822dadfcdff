/*
 * Flushes all C output streams with fflush(nullptr), then calls _exit.
 */
#include "platform/process_exit.h"

#include <unistd.h>

#include <cstdio>

namespace tavrune::platform {

void exit_process(int code) {
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace tavrune::platform
