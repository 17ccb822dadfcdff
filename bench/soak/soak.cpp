// Soak: the command interface monitoring loopback targets for a given time.
//
//   soak [SECONDS [TARGETS]]      default 300 s and 50 targets
//
// The headless command driver runs in a temporary data folder and monitors TCP targets on
// 127.0.0.1 (interval 1 s); every 5 s a tenth of them change state, so they fail and recover.
// Every 10 s the driver's resident memory, open descriptors, threads, rows and database size are
// printed. At the end it says whether any of them grew beyond what SQLite's page cache accounts
// for: memory by more than the cache's limit, descriptors or threads at all. Rows and the file
// grow by design.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;
using tavrune::platform::UniqueFd;

namespace {

// Samples are ten seconds apart and flips five, so two rounds of state changes fall between
// samples.
constexpr auto sample_every = std::chrono::seconds(10);
constexpr auto flip_every = std::chrono::seconds(5);

// Loopback ports that accept and drop every connection while open, and refuse while closed (the
// port stays bound, not listening). One thread owns every socket.
class Targets {
public:
    // Each port is bound to port 0 so the kernel picks a free one, which is read back before
    // listening; every target starts open.
    explicit Targets(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            m_ports.push_back(Port{bind_port(0), 0, true});
            m_ports.back().port = bound_port(m_ports.back().fd.get());
            listen_on(m_ports.back());
        }
        // The serving thread starts only after every port is listening, since it walks m_ports and
        // the vector must not reallocate under it.
        m_thread = std::thread([this] { serve(); });
    }
    ~Targets() {
        // The thread sees the flag within one 100 ms poll timeout, so the join waits about that
        // long plus at most one round of accepting.
        m_stop = true;
        m_thread.join();
    }
    // A flip rebinds the same number, so this list stays valid for the whole run.
    std::vector<std::uint16_t> ports() const {
        std::vector<std::uint16_t> all;
        for (const auto& p : m_ports) all.push_back(p.port);
        return all;
    }

private:
    // fd is a listening socket while open is true, and a bound socket that does not listen while
    // it is false.
    struct Port {
        UniqueFd fd;
        std::uint16_t port;
        bool open;
    };

    // Port 0 asks for a free port; a nonzero one rebinds a closed target's number. The socket is
    // nonblocking, so the accept loop ends when the queue is empty instead of blocking.
    static UniqueFd bind_port(std::uint16_t port) {
        UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        const int on = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed socket call is caught here through the fd's validity, together with a failed
        // bind.
        if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("cannot bind a loopback port");
        }
        return fd;
    }
    static std::uint16_t bound_port(int fd) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }
    static void listen_on(Port& p) {
        if (::listen(p.fd.get(), SOMAXCONN) != 0) {
            throw std::runtime_error("cannot listen");
        }
    }

    // Closing the listener drops any connections still waiting in its queue; the fresh socket
    // keeps the number reserved, so connects are refused until it listens again.
    void flip(Port& p) {
        if (p.open) {
            // A listening socket cannot stop listening: bind the port afresh.
            p.fd.reset();
            p.fd = bind_port(p.port);
        } else {
            listen_on(p);
        }
        p.open = !p.open;
    }

    // The seed is fixed, so each run flips the same sequence of ports.
    void serve() {
        std::mt19937 random(7);
        auto next_flip = std::chrono::steady_clock::now() + flip_every;
        while (!m_stop) {
            // Only open ports are polled; closed ones have nothing to accept.
            std::vector<pollfd> polled;
            for (const auto& p : m_ports) {
                if (p.open)
                    polled.push_back({p.fd.get(), POLLIN, 0});
            }
            ::poll(polled.data(), polled.size(), 100);
            for (const auto& entry : polled) {
                if ((entry.revents & POLLIN) != 0) {
                    // Accepts until the nonblocking accept fails, which empties the queue; each
                    // connection is closed at once, so a probe sees only its connect succeed.
                    while (true) {
                        const int accepted = ::accept4(entry.fd, nullptr, nullptr, SOCK_CLOEXEC);
                        if (accepted < 0)
                            break;
                        ::close(accepted);
                    }
                }
            }
            if (std::chrono::steady_clock::now() >= next_flip) {
                // Advancing from the previous deadline rather than from now keeps flips on a
                // steady five-second grid even when a round runs late.
                next_flip += flip_every;
                // A tenth of the targets changes state: some go down, others come back.
                for (std::size_t i = 0; i < std::max<std::size_t>(1, m_ports.size() / 10); ++i) {
                    flip(m_ports[random() % m_ports.size()]);
                }
            }
        }
    }

    std::vector<Port> m_ports;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The driver as a child: requests written one per line, output read and dropped but for answers.
class Driver {
public:
    // HOME and both XDG folders point into the temporary folder, so the driver's data and
    // configuration live there and are removed with it.
    Driver(const fs::path& folder) {
        const auto env = tavrune::test::environment_with({{"XDG_DATA_HOME", (folder / "data").string()},
                                                          {"XDG_CONFIG_HOME", (folder / "config").string()},
                                                          {"HOME", folder.string()}});
        auto clean = env;
        clean.erase("TAVRUNE_LOG");
        const auto child = tavrune::test::spawn_with_pipes({COMMAND_DRIVER}, clean);
        m_pid = child.pid;
        m_in = UniqueFd(child.in);
        m_out = UniqueFd(child.out);
        ::close(child.err);
        // The reader runs for the driver's whole life and queues answers while call waits.
        m_reader = std::thread([this] { read(); });
    }
    ~Driver() {
        // Closing the request pipe gives the child end of input; the reader returns only once the
        // child's output closes, so the join follows the reset, and waitpid then reaps the child.
        m_in.reset();
        m_reader.join();
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    pid_t pid() const { return m_pid; }

    // Answers are paired with requests only by order, so one request may be in flight at a time;
    // each call takes the oldest queued answer.
    std::string call(const json& request) {
        const std::string line = request.dump() + "\n";
        // A short write counts as failure too; with SIGPIPE ignored in main, writing to a driver
        // that is gone fails here instead of ending the soak.
        if (::write(m_in.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            throw std::runtime_error("cannot write to the driver");
        }
        std::unique_lock lock(m_mutex);
        // Waits until an answer is queued or the reader has seen the output end.
        m_changed.wait(lock, [&] { return !m_answers.empty() || m_closed; });
        if (m_answers.empty())
            throw std::runtime_error("the driver ended");
        auto answer = m_answers.front();
        m_answers.erase(m_answers.begin());
        return answer;
    }

private:
    // Bytes gather in pending until a full line exists; a line split across two reads waits there
    // for its rest.
    void read() {
        std::string pending;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(m_out.get(), buffer, sizeof buffer);
            // End of output or a read error ends the loop; waiting callers are then woken with
            // m_closed set.
            if (n <= 0)
                break;
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                // Only lines that open with an ok or err object are answers; every other line is
                // dropped.
                if (pending.starts_with("{\"ok\"") || pending.starts_with("{\"err\"")) {
                    std::lock_guard lock(m_mutex);
                    m_answers.push_back(pending.substr(0, end));
                    m_changed.notify_all();
                }
                pending.erase(0, end + 1);
            }
        }
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }

    pid_t m_pid = -1;
    UniqueFd m_in;
    UniqueFd m_out;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_answers;
    bool m_closed = false;
};

// rss_kb and threads are -1 when the status file lacks their key; row counts are -1 when a query
// fails and stay 0 when the database cannot be opened.
struct Sample {
    double seconds = 0;
    long rss_kb = 0;
    long fds = 0;
    long threads = 0;
    long long probe_rows = 0;
    long long event_rows = 0;
    long long db_bytes = 0;
};

// Reads a "key: value" line of /proc/PID/status; atol skips the spaces after the colon and stops
// at the unit, so "VmRSS:    12345 kB" gives 12345. It returns -1 when the key is absent, as when
// the process is gone.
long status_field(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(key + ":"))
            return std::atol(line.c_str() + key.size() + 1);
    }
    return -1;
}

// Counts the entries that can be read; a folder that cannot be opened gives 0.
long entries(const fs::path& folder) {
    std::error_code error;
    long count = 0;
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        ++count;
    }
    return count;
}

// Returns the first column of the first row, or -1 when preparing fails or no row comes back.
long long scalar(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    long long value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        value = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    return value;
}

Sample take_sample(pid_t pid, const fs::path& db_path, double seconds) {
    Sample s;
    s.seconds = seconds;
    s.rss_kb = status_field(pid, "VmRSS");
    s.threads = status_field(pid, "Threads");
    s.fds = entries("/proc/" + std::to_string(pid) + "/fd");
    sqlite3* db = nullptr;
    // Each sample opens its own read-only connection; the busy timeout waits up to 5 s for the
    // driver's writes to release the file.
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        s.probe_rows = scalar(db, "SELECT count(*) FROM probe_results");
        s.event_rows = scalar(db, "SELECT count(*) FROM events");
    }
    // Closing a null handle is a no-op in SQLite, so this also holds after a failed open.
    sqlite3_close(db);
    std::error_code error;
    // On error, file_size returns its all-ones value, which the cast turns into -1.
    s.db_bytes = static_cast<long long>(fs::file_size(db_path, error));
    return s;
}

struct PageCache {
    long limit_kb = 0;  // the page data the cache of one connection holds at most
    long page_size = 4096;
};

// SQLite's page cache of one connection with the default settings.
PageCache page_cache(const fs::path& db_path) {
    sqlite3* db = nullptr;
    PageCache cache;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // The page size is read from the file, which the driver may be writing just then.
        sqlite3_busy_timeout(db, 5000);
        // A negative cache_size counts KiB and a positive one counts pages: -2000 gives 2000 kB,
        // and 500 pages of 4096 bytes also give 2000 kB.
        const long long cache_size = scalar(db, "PRAGMA cache_size");
        cache.page_size = static_cast<long>(scalar(db, "PRAGMA page_size"));
        cache.limit_kb =
            static_cast<long>(cache_size < 0 ? -cache_size : cache_size * cache.page_size / 1024);
    }
    // Values that are not positive end the run with status 1, because the verdict needs both.
    if (cache.page_size <= 0 || cache.limit_kb <= 0) {
        std::fprintf(stderr, "cannot read the page cache settings: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
    sqlite3_close(db);
    return cache;
}

// Each cached page carries a header of a few hundred bytes beside its data, and the heap keeps
// some slack of its own.
constexpr long page_header_bytes = 256;
constexpr long heap_slack_kb = 256;

// Each target probes its own loopback port over TCP every second, and the ids soak-0, soak-1 and
// on follow the order of the ports.
json config_for(const std::vector<std::uint16_t>& ports) {
    json targets = json::array();
    for (std::size_t i = 0; i < ports.size(); ++i) {
        targets.push_back({{"id", "soak-" + std::to_string(i)},
                           {"address", "127.0.0.1"},
                           {"probe_type", "tcp"},
                           {"port", ports[i]},
                           {"url", nullptr},
                           {"interval_secs", 1},
                           {"enabled", true},
                           {"group", nullptr}});
    }
    return {
        {"general",
         {{"theme", "dark"},
          {"language", "zh-CN"},
          {"auto_start", false},
          {"probe_interval_secs", 5},
          {"fail_threshold", 3},
          {"recover_threshold", 2}}},
        {"targets", targets},
        {"alert",
         {{"desktop_notify", true}, {"sound", true}, {"webhook_url", nullptr}, {"webhook_type", "wecom"}}}};
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, which the check below rejects as a usage error.
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 300;
    const auto target_count = static_cast<std::size_t>(argc > 2 ? std::atoi(argv[2]) : 50);
    if (seconds <= 0 || target_count == 0) {
        std::fprintf(stderr, "usage: soak [SECONDS [TARGETS]]\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    tavrune::test::TempDir folder;
    const fs::path db_path = folder.path() / "data" / "com.vexlo.tavrune" / "tavrune.db";
    // The targets are listening before the driver starts, so the first probes find them open.
    Targets targets(target_count);
    Driver driver(folder.path());
    // Both answers must be exactly ok with null; the || short-circuits, so start_monitoring is
    // sent only after the configuration was saved.
    if (driver.call({{"cmd", "save_config"}, {"args", {{"config", config_for(targets.ports())}}}}) !=
            R"({"ok":null})" ||
        driver.call({{"cmd", "start_monitoring"}, {"args", json::object()}}) != R"({"ok":null})") {
        std::fprintf(stderr, "the driver did not start monitoring\n");
        return 1;
    }

    std::printf("%zu loopback targets for %d s; driver pid %d\n", target_count, seconds, driver.pid());
    std::printf("%8s %10s %6s %8s %12s %8s %12s\n", "time_s", "rss_kb", "fds", "threads", "probe_rows",
                "events", "db_bytes");
    const auto start = std::chrono::steady_clock::now();
    std::vector<Sample> samples;
    // Samples fall at 10 s, 20 s and on up to the run length: 300 s gives 30, while a run shorter
    // than 20 s gives fewer than two.
    for (auto next = start + sample_every; next <= start + std::chrono::seconds(seconds);
         next += sample_every) {
        std::this_thread::sleep_until(next);
        // The time is taken after waking, so a late sample carries its true time.
        const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        samples.push_back(take_sample(driver.pid(), db_path, at));
        const auto& s = samples.back();
        std::printf("%8.0f %10ld %6ld %8ld %12lld %8lld %12lld\n", s.seconds, s.rss_kb, s.fds, s.threads,
                    s.probe_rows, s.event_rows, s.db_bytes);
        // Flushing shows each row at once even when stdout is a pipe or a file.
        std::fflush(stdout);
    }
    if (samples.size() < 2) {
        std::printf("too short for a verdict: run at least %lld s\n",
                    static_cast<long long>(2 * sample_every.count()));
        return 0;
    }

    const auto& first = samples.front();
    const auto& last = samples.back();
    const PageCache cache = page_cache(db_path);
    // Adds each page's header to the cache limit: 2000 kB of 4096-byte pages gives 2000 × 4352 /
    // 4096 = 2125 kB.
    const long cache_kb = cache.limit_kb * (cache.page_size + page_header_bytes) / cache.page_size;
    const long rss_growth = last.rss_kb - first.rss_kb;
    // A probe's own socket comes and goes between samples; a leak raises the lowest count.
    const auto half = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
    // The pointer to member lets one helper scan any long field of Sample; it starts from the
    // first sample, so the range must not be empty.
    const auto lowest = [](auto from, auto to, long Sample::*field) {
        long value = (*from).*field;
        for (auto it = from; it != to; ++it) value = std::min(value, (*it).*field);
        return value;
    };
    const auto highest = [](auto from, auto to, long Sample::*field) {
        long value = (*from).*field;
        for (auto it = from; it != to; ++it) value = std::max(value, (*it).*field);
        return value;
    };
    const auto all_begin = samples.begin();
    const auto all_end = samples.end();
    // There are at least two samples ten seconds apart, so span is positive.
    const double span = last.seconds - first.seconds;
    std::printf("\nfrom %.0f s to %.0f s: rss %+ld kB (%ld..%ld kB), fds %ld..%ld, threads %ld..%ld\n",
                first.seconds, last.seconds, rss_growth, lowest(all_begin, all_end, &Sample::rss_kb),
                highest(all_begin, all_end, &Sample::rss_kb), lowest(all_begin, all_end, &Sample::fds),
                highest(all_begin, all_end, &Sample::fds), lowest(all_begin, all_end, &Sample::threads),
                highest(all_begin, all_end, &Sample::threads));
    std::printf("rows: %.1f probe rows/s, %lld events; database %.0f bytes per probe row\n",
                static_cast<double>(last.probe_rows - first.probe_rows) / span, last.event_rows,
                last.probe_rows > first.probe_rows
                    ? static_cast<double>(last.db_bytes - first.db_bytes) /
                          static_cast<double>(last.probe_rows - first.probe_rows)
                    : 0.0);
    // Once the file is larger than the cache, the cache is full and memory must stay level.
    const auto full = std::find_if(samples.begin(), samples.end(),
                                   [&](const Sample& s) { return s.db_bytes / 1024 > cache.limit_kb; });
    // If no sample outgrew the cache, this growth counts as zero.
    const long growth_once_full = full == samples.end() ? 0 : last.rss_kb - full->rss_kb;
    if (full != samples.end()) {
        std::printf("after the database outgrew the cache (%.0f s): rss %+ld kB\n", full->seconds,
                    growth_once_full);
    }
    // With the 2125 kB above, memory counts as grown when the whole rise exceeds 2381 kB, or when
    // the rise after the cache filled exceeds 256 kB.
    const bool memory_grew = rss_growth > cache_kb + heap_slack_kb || growth_once_full > heap_slack_kb;
    // Compares the lowest counts of the two halves, so a socket open at a single sample cannot
    // raise the result.
    const bool fds_grew = lowest(half, all_end, &Sample::fds) > lowest(all_begin, half, &Sample::fds);
    const bool threads_grew =
        lowest(half, all_end, &Sample::threads) > lowest(all_begin, half, &Sample::threads);
    std::printf("SQLite page cache: %ld kB of pages, %ld kB with their headers\n", cache.limit_kb, cache_kb);
    std::printf("memory: %s\n", memory_grew ? "GREW beyond the page cache" : "within the page cache");
    std::printf("descriptors: %s\n", fds_grew ? "GREW" : "flat");
    std::printf("threads: %s\n", threads_grew ? "GREW" : "flat");
    std::printf("verdict: %s\n", memory_grew || fds_grew || threads_grew
                                     ? "something grew"
                                     : "nothing grew beyond SQLite's page cache");
    return 0;
}
