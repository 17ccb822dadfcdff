#pragma once

// A session bus of the test's own: a dbus-daemon started by the test, with no services to
// activate, ended by its pid when the test is done.

#include <sys/types.h>

#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace tavrune::test {

class PrivateBus {
public:
    // Why no bus can be started here (dbus-daemon missing); nothing when one can.
    static std::optional<std::string> unavailable();

    // Starts the daemon and waits for its address; throws when it does not come up.
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return m_address; }

private:
    void stop();

    TempDir m_dir;
    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    std::string m_address;
};

}  // namespace tavrune::test
