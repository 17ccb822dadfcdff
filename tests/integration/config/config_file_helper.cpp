// Runs from a copy in a test's temporary folder, so the folder beside the executable is the test's.
//   config_file_helper path               prints the configuration file's path
//   config_file_helper load               prints the loaded configuration, compact
//   config_file_helper save [SIZE_LIMIT [die]]
//       saves the compact configuration read from standard input and prints "ok" or the failure
//       text; with SIZE_LIMIT, files may not grow beyond that many bytes, and a write past it
//       fails, or with "die" ends the process there, as a save killed halfway would
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "config/config_file.h"
#include "records/config_json.h"

namespace {

int save(const char* size_limit, bool die) {
    const std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    auto config = tavrune::records::app_config_from_json(text);
    if (!config) {
        std::printf("bad input: %s", config.error().c_str());
        return 2;
    }
    if (size_limit != nullptr) {
        if (die) {
            const rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
        } else {
            // Past the limit a write fails with EFBIG instead of the process being killed.
            std::signal(SIGXFSZ, SIG_IGN);
        }
        const rlim_t limit = std::strtoull(size_limit, nullptr, 10);
        const rlimit bounds{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &bounds) != 0) {
            std::printf("setrlimit failed");
            return 2;
        }
    }
    const auto saved = tavrune::config::save_config_file(*config);
    std::printf("%s", saved ? "ok" : saved.error().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "path") == 0) {
        std::printf("%s", tavrune::config::config_path().c_str());
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "load") == 0) {
        std::printf("%s", tavrune::records::app_config_to_json(tavrune::config::load_config_file()).c_str());
        return 0;
    }
    if ((argc >= 2 && argc <= 4) && std::strcmp(argv[1], "save") == 0) {
        return save(argc >= 3 ? argv[2] : nullptr, argc == 4 && std::strcmp(argv[3], "die") == 0);
    }
    return 2;
}
