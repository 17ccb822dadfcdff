// Runs from a copy in a test's temporary folder, so the folder beside the executable is the test's.
//   startup_files_helper data_dir      prints the portable data folder, or "none"
//   startup_files_helper log MESSAGE   appends MESSAGE to the start-up trace file
#include <cstdio>
#include <cstring>

#include "config/data_dir.h"
#include "config/debug_log.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "data_dir") == 0) {
        auto dir = tavrune::config::data_dir();
        std::printf("%s", dir ? dir->c_str() : "none");
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "log") == 0) {
        tavrune::config::debug_log(argv[2]);
        return 0;
    }
    return 2;
}
