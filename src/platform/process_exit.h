#pragma once

// Ending the process.

namespace tavrune::platform {

// Flushes the C standard streams, then ends the process at once with `code`: no destructor,
// no exit handler runs and no thread is waited for.
[[noreturn]] void exit_process(int code);

}  // namespace tavrune::platform
