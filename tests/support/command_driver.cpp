// The command interface without a display: the setup steps that need none, then one request
// per line on standard input and one line per answer on standard output.
//
//   in:  {"cmd": name, "args": value}   or   {"cmd": name, "bytes": base64}
//   out: {"ok": value} | {"err": text} | {"declined": true} | {"driver_error": text}
//   events, as they are sent: {"event": name, "payload": value}
//
// The data folder is found by the program's own rules, so XDG_DATA_HOME (or a "tavrune-data"
// folder beside a copy of this driver) decides where the files go. At the end of the input
// the driver stops monitoring and the repeated trace, then exits.

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "commands/commands.h"
#include "commands/invoke_handler.h"
#include "commands/log_output.h"
#include "commands/setup_steps.h"
#include "config/app_state.h"
#include "records/event_sink.h"
#include "text/json_writer.h"

namespace {

using namespace tavrune;

// Every line goes out whole, whichever thread writes it.
class LineWriter {
public:
    void write(const std::string& line) {
        std::lock_guard lock(m_mutex);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    std::mutex m_mutex;
};

class LineSink final : public records::EventSink {
public:
    explicit LineSink(LineWriter& writer) : m_writer(writer) {}
    platform::Status emit(std::string_view name, std::string json_text) override {
        std::string line = "{\"event\":";
        text::write_string(line, name);
        line += ",\"payload\":" + json_text + "}";
        m_writer.write(line);
        return {};
    }

private:
    LineWriter& m_writer;
};

std::optional<std::string> base64_decode(std::string_view text) {
    auto value_of = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    std::string bytes;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        const int value = value_of(c);
        if (value < 0)
            return std::nullopt;
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return bytes;
}

std::string error_line(std::string_view key, std::string_view text) {
    std::string line = "{";
    text::write_string(line, key);
    line.push_back(':');
    text::write_string(line, text);
    line.push_back('}');
    return line;
}

// The request of one input line, or the reason it is none.
std::optional<commands::CommandRequest> parse_request(const std::string& line, std::string& problem) {
    // Parsed without recursion; copying the value would recurse, so its parts are moved out.
    auto value = nlohmann::json::parse(line, nullptr, false);
    if (value.is_discarded() || !value.is_object() || !value.contains("cmd") || !value["cmd"].is_string()) {
        problem = "a request is an object with a text \"cmd\"";
        return std::nullopt;
    }
    commands::CommandRequest request;
    request.name = value["cmd"].get<std::string>();
    if (const auto bytes = value.find("bytes"); bytes != value.end()) {
        auto decoded =
            bytes->is_string() ? base64_decode(bytes->get_ref<const std::string&>()) : std::nullopt;
        if (!decoded) {
            problem = "\"bytes\" must be base64 text";
            return std::nullopt;
        }
        request.payload = commands::RawPayload{std::move(*decoded)};
    } else if (const auto args = value.find("args"); args != value.end()) {
        request.payload = std::move(*args);
    } else {
        request.payload = nlohmann::json::object();
    }
    return request;
}

}  // namespace

int main() {
    if (auto installed = commands::install_log_output_from_environment(); !installed) {
        std::fprintf(stderr, "cannot install the log output: %s\n", installed.error().c_str());
        return 1;
    }
    commands::StateManager states;
    commands::manage_startup_states(states);
    commands::load_configuration(states.state<config::AppState>());
    commands::open_database_state(states);
    commands::log_started();

    LineWriter writer;
    const commands::AppHandle app{&states, std::make_shared<LineSink>(writer)};

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty())
            continue;
        std::string problem;
        auto request = parse_request(line, problem);
        if (!request) {
            writer.write(error_line("driver_error", problem));
            continue;
        }
        const bool handled = commands::invoke_handler(app, *request, [&](commands::CommandAnswer answer) {
            writer.write(answer.is_ok() ? "{\"ok\":" + answer.text + "}" : error_line("err", answer.text));
        });
        if (!handled) {
            writer.write("{\"declined\":true}");
        }
    }

    // Nothing the driver started outlives it.
    [[maybe_unused]] const auto monitoring = commands::stop_monitoring(app);
    [[maybe_unused]] const auto tracing = commands::stop_trace(app);
    commands::log_exited();
    return 0;
}
