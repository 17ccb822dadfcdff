/*
 * Wraps commands in setpriv so they run as nobody:nogroup, and checks once per process that the
 * switch really takes effect.
 */
#include "support/unprivileged.h"

#include <unistd.h>

#include "support/run_process.h"

namespace tavrune::test {

std::vector<std::string> as_nobody(std::vector<std::string> argv) {
    // setpriv sets the real and effective user and group and clears supplementary groups before it
    // starts the rest of argv.
    argv.insert(argv.begin(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    return argv;
}

std::optional<std::string> nobody_unavailable_reason() {
    static const std::optional<std::string> reason = []() -> std::optional<std::string> {
        if (::geteuid() != 0) {
            return "needs root to run a program as the user nobody";
        }
        const ProcessOutput output = run_process(as_nobody({"id", "-u"}));
        if (output.exit_code != 0) {
            return "cannot run a program as nobody with setpriv: " + output.err;
        }
        // A successful exit is not enough: id must print a nonzero uid, so "0\n" or no output at
        // all counts as still being root.
        if (output.out == "0\n" || output.out.empty()) {
            return "setpriv did not leave the root user (id -u says \"" + output.out + "\")";
        }
        return std::nullopt;
    }();
    return reason;
}

}  // namespace tavrune::test
