/*
 * Prints an unrecoverable error to standard error, flushes it, then aborts the process.
 */
#include "commands/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace tavrune::commands {

void fatal(std::string_view message) {
    // %.*s prints exactly the view's length, since a string_view need not end in a null character.
    std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace tavrune::commands
