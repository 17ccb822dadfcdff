// Runs one platform call in a process of its own, for the tests that must watch a process end.
//   platform_helper exit CODE   writes "buffered" without a line end, then ends with CODE
//   platform_helper start-after-exit PROGRAM ARGS...
//                               starts PROGRAM with ARGS once this process has ended, writes the
//                               child's pid and a line end, and ends when its input ends
//   platform_helper record FILE ARGS...
//                               writes ARGS, each followed by "|", and whether descriptor 3 is
//                               a pipe to FILE (through FILE.part)

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process_exit.h"
#include "platform/spawn.h"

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
    if (argc >= 3 && std::string(argv[1]) == "start-after-exit") {
        const std::vector<std::string> args(argv + 3, argv + argc);
        const auto started = tavrune::platform::spawn_program_after_exit(argv[2], args);
        if (!started) {
            std::printf("error %s\n", started.error().c_str());
            tavrune::platform::exit_process(1);
        }
        std::printf("%d\n", static_cast<int>(*started));
        std::fflush(stdout);
        char byte = 0;
        while (::read(0, &byte, 1) > 0) {
        }
        tavrune::platform::exit_process(0);
    }
    if (argc >= 3 && std::string(argv[1]) == "record") {
        const std::string file = argv[2];
        {
            std::ofstream out(file + ".part");
            for (int i = 3; i < argc; ++i) {
                out << argv[i] << '|';
            }
            std::error_code none;
            const auto three = std::filesystem::read_symlink("/proc/self/fd/3", none).string();
            out << (three.rfind("pipe:", 0) == 0 ? " a pipe on 3" : " no pipe on 3");
        }
        std::filesystem::rename(file + ".part", file);
        tavrune::platform::exit_process(0);
    }
    std::fprintf(
        stderr,
        "usage: platform_helper exit CODE | start-after-exit PROGRAM ARGS... | record FILE ARGS...\n");
    return 2;
}
