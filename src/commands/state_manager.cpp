/*
 * Turns type information into a readable name for the fatal message of a state used before it was
 * managed.
 */
#include "commands/state_manager.h"

#include <cxxabi.h>

#include <cstdlib>

#include "commands/fatal.h"

namespace tavrune::commands {

std::string type_name(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled != nullptr) ? demangled : type.name();
    // The runtime allocates the demangled buffer with malloc; on failure it is null, which free
    // accepts.
    std::free(demangled);
    return name;
}

void StateManager::missing_state(const std::type_info& type) {
    fatal("state() called before manage() for " + type_name(type));
}

}  // namespace tavrune::commands
