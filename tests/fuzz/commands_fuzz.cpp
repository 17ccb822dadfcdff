// The command dispatcher over the commands that need no display, in a temporary data folder.
//
// An input is one call per line (the first 16 lines count): the command name, then optionally a
// blank and the argument text. Argument text that is no JSON is handed over as a raw byte payload. Each input
// starts from the default configuration and no "config.json". After every call:
//  - a known name is answered exactly once, any other name is declined without an answer;
//  - every answer is UTF-8, and an ok answer is JSON;
//  - a change that succeeded left on disk exactly the pretty text of the new current
//    configuration, which is what the command asked for; a change that failed, and every
//    other command, changed neither the configuration nor the file.
// Commands that start the probe thread, the trace thread or the registry tool are not called, and
// no child process is started at all: the start-at-logon step of `save_config` meets a registry
// tool that cannot be started (see posix_spawn below). The probe and the trace are called with
// their target moved to 127.0.0.1 (a port bound there that does not listen).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands/invoke_handler.h"
#include "commands/setup_steps.h"
#include "config/app_state.h"
#include "config/config_file.h"
#include "config/data_dir.h"
#include "fuzz_check.h"
#include "platform/files.h"
#include "records/config_json.h"
#include "storage/db_state.h"
#include "text/utf8.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tavrune;

namespace {

constexpr int max_lines = 16;

constexpr std::array known_commands{
    "get_config",       "save_config",       "add_target",           "update_target",
    "remove_target",    "list_targets",      "update_target_status", "test_probe",
    "start_monitoring", "stop_monitoring",   "is_monitoring",        "run_trace_once",
    "start_trace",      "stop_trace",        "get_events",           "get_probe_results",
    "enable_autostart", "disable_autostart", "is_autostart_enabled",
};

// Left out: they start the probe thread, the trace thread or the registry tool.
constexpr std::array left_out{"start_monitoring", "start_trace", "enable_autostart", "disable_autostart",
                              "is_autostart_enabled"};

class NullSink final : public records::EventSink {
public:
    platform::Status emit(std::string_view, std::string) override { return {}; }
};

struct World {
    fs::path root;
    commands::StateManager states;
    commands::AppHandle app;
    std::uint16_t closed_port = 0;
    int closed_fd = -1;
};

World* world = nullptr;

template <std::size_t N>
bool among(const std::array<const char*, N>& names, std::string_view name) {
    return std::any_of(names.begin(), names.end(), [&](const char* known) { return name == known; });
}

fs::path scratch_parent() {
    if (const char* dir = std::getenv("TMPDIR"); dir != nullptr && dir[0] == '/') {
        return dir;
    }
    // A memory file system makes each save's flushes cheap.
    if (::access("/dev/shm", W_OK) == 0) {
        return "/dev/shm";
    }
    return fs::temp_directory_path();
}

// A port on 127.0.0.1 that is bound and never listens: every connect to it is refused.
void bind_closed_port(World& w) {
    w.closed_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    FUZZ_CHECK(w.closed_fd >= 0 && ::bind(w.closed_fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                   ::getsockname(w.closed_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0,
               std::strerror(errno));
    w.closed_port = ntohs(address.sin_port);
}

// History rows for the two queries, some of which do not map.
void seed_history(storage::DbState& db) {
    std::lock_guard lock(db.mutex);
    FUZZ_CHECK(db.connection.has_value(), "no database");
    const char* rows = R"sql(
        INSERT INTO events (target_id, event_type, start_ts, end_ts, duration_secs, detail) VALUES
          ('a', 'down', 1700000000000, NULL, NULL, '连续 3 次失败'),
          ('a', 'up', 1700000005000, NULL, NULL, '自动恢复'),
          ('', 'down', 1700000001000, 5, 7, NULL),
          ('b', 'down', 'later', NULL, NULL, 'text in start_ts'),
          ('b', 'up', 1700000009000, 2.5, NULL, 'real in end_ts'),
          (CAST(X'C328' AS TEXT), 'up', 1700000002000, NULL, NULL, 'invalid UTF-8 id'),
          ('b', 'down', 1700000003000, NULL, NULL, X'00FF');
        INSERT INTO probe_results (target_id, success, latency_ms, timestamp, error) VALUES
          ('a', 1, 12.5, 1700000000000, NULL),
          ('a', 0, NULL, 1700000001000, 'connection refused'),
          ('a', 'yes', 3.0, 1700000002000, NULL),
          ('a', 4294967296, 1.0, 1700000003000, NULL),
          ('a', 1, 7, 1700000004000, NULL),
          ('a', 1, 'fast', 1700000005000, NULL),
          ('a', 0, NULL, 1700000006000, CAST(X'FF' AS TEXT)),
          ('', 1, 1.5, -1, NULL);
    )sql";
    char* message = nullptr;
    const int rc = sqlite3_exec(db.connection->handle(), rows, nullptr, nullptr, &message);
    FUZZ_CHECK(rc == SQLITE_OK, message ? message : "seed failed");
}

void remove_scratch() {
    if (world != nullptr) {
        std::error_code ignored;
        fs::remove_all(world->root, ignored);
    }
}

std::optional<std::string> file_text() {
    auto text = platform::read_whole_file(config::config_path());
    return text ? std::optional<std::string>(std::move(*text)) : std::nullopt;
}

// Moves the target of a probe or a trace to the closed loopback port, in either record form.
void point_at_loopback(json& args, std::uint16_t port) {
    if (!args.is_object() || !args.contains("target")) {
        return;
    }
    auto& target = args["target"];
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    if (target.is_object()) {
        target["address"] = "127.0.0.1";
        target["port"] = port;
        target["url"] = url;
    } else if (target.is_array() && target.size() >= 5) {
        target[1] = "127.0.0.1";
        target[3] = port;
        target[4] = url;
    }
}

commands::CommandRequest request_of(std::string_view line) {
    commands::CommandRequest request;
    const auto blank = line.find(' ');
    request.name = std::string(line.substr(0, blank));
    if (blank == std::string_view::npos) {
        return request;
    }
    const auto rest = line.substr(blank + 1);
    auto args = json::parse(rest, nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded()) {
        request.payload = commands::RawPayload{std::string(rest)};
        return request;
    }
    if (request.name == "test_probe" || request.name == "run_trace_once") {
        point_at_loopback(args, world->closed_port);
    }
    request.payload = std::move(args);
    return request;
}

const json* argument(const commands::CommandRequest& request, const char* key) {
    const auto* args = std::get_if<json>(&request.payload);
    if (args == nullptr || !args->is_object()) {
        return nullptr;
    }
    const auto found = args->find(key);
    return found == args->end() ? nullptr : &*found;
}

// The configuration that a successful change must have made current.
records::AppConfig expected_after(const commands::CommandRequest& request, const records::AppConfig& before,
                                  const std::string& answer) {
    auto next = before;
    if (request.name == "save_config") {
        const auto read = records::app_config_from_value(*argument(request, "config"));
        FUZZ_CHECK(read.ok(), read.error());
        next = *read;
    } else if (request.name == "add_target") {
        const auto received = records::target_config_from_value(*argument(request, "target"));
        const auto answered = records::target_config_from_value(json::parse(answer));
        FUZZ_CHECK(received.ok() && answered.ok(), answer);
        // The target as received; only an empty or taken id is replaced, by one not in use.
        auto expected = *received;
        const auto id_taken = [&](const std::string& id) {
            return std::any_of(before.targets.begin(), before.targets.end(),
                               [&](const records::TargetConfig& t) { return t.id == id; });
        };
        if (expected.id.empty() || id_taken(expected.id)) {
            FUZZ_CHECK(!answered->id.empty() && !id_taken(answered->id), answer);
            expected.id = answered->id;
        }
        FUZZ_CHECK(*answered == expected, answer);
        next.targets.push_back(expected);
    } else if (request.name == "update_target") {
        const auto target = records::target_config_from_value(*argument(request, "target"));
        FUZZ_CHECK(target.ok(), target.error());
        const auto found = std::find_if(next.targets.begin(), next.targets.end(),
                                        [&](const records::TargetConfig& t) { return t.id == target->id; });
        if (found != next.targets.end()) {
            *found = *target;
        }
    } else if (request.name == "remove_target") {
        const auto id = argument(request, "targetId")->get<std::string>();
        std::erase_if(next.targets, [&](const records::TargetConfig& t) { return t.id == id; });
    }
    return next;
}

bool is_change(std::string_view name) {
    return name == "save_config" || name == "add_target" || name == "update_target" ||
           name == "remove_target";
}

void run_line(std::string_view line) {
    const auto request = request_of(line);
    if (among(left_out, request.name)) {
        return;
    }
    auto& state = world->states.state<config::AppState>();
    const auto before = state.copy();
    const auto file_before = file_text();

    int answers = 0;
    commands::CommandAnswer answer;
    const bool handled = commands::invoke_handler(world->app, request, [&](commands::CommandAnswer given) {
        ++answers;
        answer = std::move(given);
    });
    FUZZ_CHECK(handled == among(known_commands, request.name), request.name);
    FUZZ_CHECK(answers == (handled ? 1 : 0), request.name);
    if (!handled) {
        return;
    }
    FUZZ_CHECK(text::is_valid_utf8(answer.text), answer.text);
    const auto answered = answer.is_ok() ? json::parse(answer.text, nullptr, false) : json();
    FUZZ_CHECK(!answered.is_discarded(), answer.text);

    const auto after = state.copy();
    const auto file_after = file_text();
    if (is_change(request.name) && answer.is_ok()) {
        const auto expected = expected_after(request, before, answer.text);
        FUZZ_CHECK(after == expected, records::app_config_to_json(after));
        FUZZ_CHECK(file_after && *file_after == records::app_config_to_pretty_json(after),
                   file_after.value_or("no file"));
        const auto reread = records::app_config_from_json(*file_after);
        FUZZ_CHECK(reread && *reread == after, reread ? *file_after : reread.error());
        return;
    }
    FUZZ_CHECK(after == before, request.name + ": " + answer.text);
    FUZZ_CHECK(file_after == file_before, request.name + ": the file changed");
    if (request.name == "get_config") {
        const auto read = records::app_config_from_value(answered);
        FUZZ_CHECK(read && *read == after, answer.text);
    } else if (request.name == "list_targets") {
        const auto read = records::target_list_from_value(answered);
        FUZZ_CHECK(read && *read == after.targets, answer.text);
    } else if (answer.is_ok() && (request.name == "get_events" || request.name == "get_probe_results")) {
        FUZZ_CHECK(answered.is_array(), answer.text);
    }
}

}  // namespace

// This program starts no child: every spawn fails as for a program that is not there. It takes
// the place of the C library's function for this program only.
extern "C" int posix_spawn(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                           char* const*, char* const*) {
    return ENOENT;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A portable folder beside this program would take the place of the temporary one.
    FUZZ_CHECK(!config::data_dir(), "a \"tavrune-data\" entry lies beside the fuzz target");
    static World instance;
    world = &instance;
    std::string pattern = (scratch_parent() / "tavrune-fuzz-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr, std::strerror(errno));
    world->root = pattern;
    std::atexit(remove_scratch);
    for (const char* folder : {"data", "config", "home"}) {
        fs::create_directories(world->root / folder);
    }
    ::setenv("XDG_DATA_HOME", (world->root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (world->root / "config").c_str(), 1);
    ::setenv("HOME", (world->root / "home").c_str(), 1);
    bind_closed_port(*world);

    commands::manage_startup_states(world->states);
    commands::open_database_state(world->states);
    seed_history(world->states.state<storage::DbState>());
    world->app = {&world->states, std::make_shared<NullSink>()};
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    world->states.state<config::AppState>().replace(records::default_config());
    std::error_code ignored;
    fs::remove(config::config_path(), ignored);

    std::string_view input = fuzz::as_text(data, size);
    for (int lines = 0; lines < max_lines && !input.empty(); ++lines) {
        const auto end = input.find('\n');
        run_line(input.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        input.remove_prefix(end + 1);
    }
    return 0;
}
