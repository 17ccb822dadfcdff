// The registry tool stand-in: `reg add|delete|query` on the per-user Run key, carried out on
// XDG autostart entries. Installed beside the program, which runs it from there only.

#include <iostream>
#include <string>
#include <vector>

#include "reg_standin/run_key.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const auto outcome = tavrune::reg_standin::run_reg(args, std::cin);
    std::cout << outcome.out << std::flush;
    std::cerr << outcome.err << std::flush;
    return outcome.exit_code;
}
