// Runs one platform call in a process of its own, for the tests that must watch a process end.
//   platform_helper exit CODE   writes "buffered" without a line end, then ends with CODE

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/process_exit.h"

namespace {

// Its destructor would run on an ordinary exit.
struct Witness {
    ~Witness() { std::printf(" destructor ran"); }
} witness;

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "exit") {
        std::printf("buffered");
        tavrune::platform::exit_process(std::atoi(argv[2]));
    }
    std::fprintf(stderr, "usage: platform_helper exit CODE\n");
    return 2;
}
