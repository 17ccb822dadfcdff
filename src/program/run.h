#pragma once

namespace tavrune::program {

// The program from its first instruction to the end of its event loop. Returns only after the
// application could not be built; otherwise ends the process with the loop's exit code.
void run(int argc, char** argv);

}  // namespace tavrune::program
