/*
 * Creates and drives Linux network namespaces for tests by running the ip tool through /bin/sh and
 * checking exit codes. Names combine a label, the process id and a shared atomic counter, so
 * parallel test processes and repeated instances do not clash. Commands reach a namespace in one
 * of three ways: as "ip -n NAME", as "ip netns exec NAME" (which also overlays /etc/netns/NAME
 * files), or, for in-process code, through a worker thread that joins it with setns. The
 * destructor removes the namespace and its /etc folder, ignoring failures.
 */
#include "support/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/unique_fd.h"

namespace tavrune::test {

namespace {

// Shared by unique_suffix and connect_veth; atomic so that threads taking names at the same time
// each get a distinct number.
std::atomic<unsigned> name_counter{0};

std::string unique_suffix() {
    // For example pid 4242 and counter value 7 give "4242-7".
    return std::to_string(::getpid()) + "-" + std::to_string(name_counter.fetch_add(1));
}

std::filesystem::path etc_folder(const std::string& name) {
    return std::filesystem::path("/etc/netns") / name;
}

// Single-quotes `text` for /bin/sh.
std::string shell_quoted(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            // A quote cannot appear inside single quotes, so it closes the quoting, adds an
            // escaped quote and reopens: it's becomes 'it'\''s'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

}  // namespace

void run_checked(const std::string& command_line) {
    const ProcessOutput output = run_shell(command_line);
    if (output.exit_code != 0) {
        throw std::runtime_error("`" + command_line + "` failed (" + std::to_string(output.exit_code) +
                                 "): " + output.err + output.out);
    }
}

std::optional<std::string> netns_unavailable_reason() {
    // The lambda runs on the first call only; every later call returns the same cached answer.
    static const std::optional<std::string> reason = []() -> std::optional<std::string> {
        if (::geteuid() != 0) {
            return "needs root to create network namespaces";
        }
        if (run_shell("ip -V").exit_code != 0) {
            return "needs the ip tool (iproute2) to create network namespaces";
        }
        // A throwaway namespace proves that creation is actually permitted, not just that the tool
        // exists; it is deleted straight after.
        const std::string name = "tvr-check-" + unique_suffix();
        const ProcessOutput added = run_shell("ip netns add " + name);
        if (added.exit_code != 0) {
            return "cannot create network namespaces here: " + added.err;
        }
        run_shell("ip netns del " + name);
        return std::nullopt;
    }();
    return reason;
}

Netns::Netns(std::string_view label) : m_name("tvr-" + std::string(label) + "-" + unique_suffix()) {
    run_checked("ip netns add " + m_name);
    // A constructor that throws never runs the destructor, so the namespace is removed here before
    // the error is passed on.
    try {
        ip("link set lo up");
    } catch (...) {
        run_shell("ip netns del " + m_name);
        throw;
    }
}

Netns::~Netns() {
    run_shell("ip netns del " + m_name);
    std::error_code ignored;
    // The error-code overload keeps cleanup from throwing out of the destructor when the folder
    // was never made.
    std::filesystem::remove_all(etc_folder(m_name), ignored);
}

void Netns::write_etc_file(std::string_view file, std::string_view text) const {
    const auto folder = etc_folder(m_name);
    std::filesystem::create_directories(folder);
    // trunc replaces whatever an earlier call wrote to the same file.
    std::ofstream out(folder / std::string(file), std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + (folder / std::string(file)).string());
    }
}

void Netns::set_resolv_conf(std::string_view nameserver) const {
    write_etc_file("resolv.conf", "nameserver " + std::string(nameserver) + "\n");
}

void Netns::set_hosts(std::string_view text) const {
    write_etc_file("hosts", text);
}

void Netns::ip(const std::string& args) const {
    run_checked("ip -n " + m_name + " " + args);
}

void Netns::sysctl(std::string_view key, std::string_view value) const {
    // The key=value pair becomes one quoted shell word, because the whole line is parsed by
    // /bin/sh.
    run_checked("ip netns exec " + m_name + " sysctl -q -w " +
                shell_quoted(std::string(key) + "=" + std::string(value)));
}

void Netns::shell(const std::string& command_line) const {
    // The command line is passed as a single argument to sh -c, so its own quoting, pipes and
    // operators survive intact inside the namespace.
    run_checked("ip netns exec " + m_name + " /bin/sh -c " + shell_quoted(command_line));
}

ProcessOutput Netns::exec(const std::vector<std::string>& argv, const std::string& input) const {
    std::vector<std::string> full{"ip", "netns", "exec", m_name};
    full.insert(full.end(), argv.begin(), argv.end());
    // Unlike the other commands, this runs without a shell and returns the result without checking
    // the exit code.
    return run_process(full, input);
}

void Netns::run_inside(const std::function<void()>& body) const {
    std::exception_ptr failure;
    // setns changes only the calling thread's namespace, so a fresh thread enters it and the
    // caller's thread stays where it was.
    std::thread worker([&] {
        try {
            // The file opened here is the namespace handle that ip netns add creates under
            // /run/netns.
            platform::UniqueFd handle(::open(("/run/netns/" + m_name).c_str(), O_RDONLY | O_CLOEXEC));
            if (!handle || ::setns(handle.get(), CLONE_NEWNET) != 0) {
                throw std::runtime_error("cannot enter network namespace " + m_name + ": " +
                                         std::strerror(errno));
            }
            body();
        } catch (...) {
            // Exceptions cannot cross the thread boundary, so the exception is stored and rethrown
            // on the caller's thread after join.
            failure = std::current_exception();
        }
    });
    worker.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

VethPair connect_veth(const Netns* a, std::string_view a_address, const Netns* b,
                      std::string_view b_address) {
    // Both ends are made here first, so their names must be unique on the host: pid and
    // counter, within the 15 characters an interface name may have.
    const std::string suffix =
        std::to_string(::getpid() % 10000000) + "x" + std::to_string(name_counter.fetch_add(1) % 10000);
    // For example pid 12345678 % 10000000 = 2345678 and counter 10123 % 10000 = 123 give
    // ta2345678x123, 13 characters; the longest possible name is 14.
    VethPair pair{"ta" + suffix, "tb" + suffix};
    run_checked("ip link add " + pair.a_name + " type veth peer name " + pair.b_name);

    auto place = [](const Netns* ns, const std::string& device, std::string_view address) {
        // A null namespace means this process's own, so plain ip is used and the device is never
        // moved.
        const std::string prefix = ns != nullptr ? "ip -n " + ns->name() + " " : std::string("ip ");
        if (ns != nullptr) {
            // The device has to be moved into the namespace first, because the address and link
            // commands after it run there.
            run_checked("ip link set " + device + " netns " + ns->name());
        }
        if (!address.empty()) {
            run_checked(prefix + "addr add " + std::string(address) + " dev " + device);
        }
        run_checked(prefix + "link set " + device + " up");
    };
    try {
        place(a, pair.a_name, a_address);
        place(b, pair.b_name, b_address);
    } catch (...) {
        // Deleting either end removes the pair, wherever it went.
        run_shell("ip link del " + pair.a_name + " 2>/dev/null");
        if (a != nullptr) {
            // If the a end was already moved into namespace a, it is no longer visible on the
            // host, so it is deleted there too.
            run_shell("ip -n " + a->name() + " link del " + pair.a_name + " 2>/dev/null");
        }
        throw;
    }
    return pair;
}

}  // namespace tavrune::test
