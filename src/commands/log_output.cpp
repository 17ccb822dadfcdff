/*
 * Keeps one process-wide output that install_log_output fills once with a standard-output sink,
 * its UTC line pattern and the directive filter; log_enabled and log_record then consult that
 * filter under the same mutex. Each passing record goes to a logger per target, created on first
 * use and named after the target. Before a successful install every record is dropped.
 */
#include "commands/log_output.h"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tavrune::commands {

namespace {

// The level in capitals, right-aligned to five characters.
class LevelNameFlag final : public spdlog::custom_flag_formatter {
public:
    // Any level besides the four named ones falls to ERROR; the leading spaces keep every name
    // five characters wide, so the columns after it line up.
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view name;
        switch (msg.level) {
            case spdlog::level::trace:
                name = "TRACE";
                break;
            case spdlog::level::debug:
                name = "DEBUG";
                break;
            case spdlog::level::info:
                name = " INFO";
                break;
            case spdlog::level::warn:
                name = " WARN";
                break;
            default:
                name = "ERROR";
                break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelNameFlag>();
    }
};

// The return after the switch covers values outside the enumeration.
spdlog::level::level_enum to_spdlog(LogLevel level) {
    switch (level) {
        case LogLevel::trace:
            return spdlog::level::trace;
        case LogLevel::debug:
            return spdlog::level::debug;
        case LogLevel::info:
            return spdlog::level::info;
        case LogLevel::warn:
            return spdlog::level::warn;
        case LogLevel::error:
            return spdlog::level::err;
    }
    return spdlog::level::err;
}

// mutex guards every member; sink and filter are set only by the install that turns installed on.
struct LogOutput {
    std::mutex mutex;
    bool installed = false;
    LogFilter filter;
    std::shared_ptr<spdlog::sinks::ansicolor_stdout_sink_mt> sink;
    // std::less<> lets logger_for look up a string_view without building a string first.
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

    std::shared_ptr<spdlog::logger> logger_for(std::string_view target) {
        if (auto found = loggers.find(target); found != loggers.end()) {
            return found->second;
        }
        auto logger = std::make_shared<spdlog::logger>(std::string(target), sink);
        logger->set_level(spdlog::level::trace);  // the directive filter decides before this
        loggers.emplace(std::string(target), logger);
        return logger;
    }
};

LogOutput& output() {
    // Never destroyed: records may still be written while the process ends.
    static auto* instance = new LogOutput();
    return *instance;
}

}  // namespace

LogOutputSettings log_settings_from_environment(std::FILE* warnings) {
    LogOutputSettings settings;
    // Any non-empty NO_COLOR turns colours off; unset or empty leaves them on.
    const char* no_color = std::getenv("NO_COLOR");
    settings.colours = no_color == nullptr || no_color[0] == '\0';
    const char* directives = std::getenv(log_filter_variable);
    auto parsed = parse_log_filter(directives == nullptr ? "" : directives);
    for (const auto& bad : parsed.invalid) {
        std::fprintf(warnings, "warning: ignoring invalid %s directive `%s`: %s\n", log_filter_variable,
                     bad.text.c_str(), bad.reason.c_str());
    }
    // Flushed so the warnings appear before any later output.
    std::fflush(warnings);
    settings.filter = std::move(parsed.filter);
    return settings;
}

platform::Status install_log_output(LogOutputSettings settings) {
    auto& out = output();
    std::lock_guard lock(out.mutex);
    if (out.installed) {
        return platform::fail(std::string("the log output is already installed"));
    }
    // Colours are forced either way: whether standard output is a terminal is not asked.
    auto sink = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(
        settings.colours ? spdlog::color_mode::always : spdlog::color_mode::never);
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    // Time in UTC with microseconds and a trailing Z, then the custom level flag inside the colour
    // range, then the logger name, which is the target, and the message, as in " INFO tavrune_lib:
    // Tavrune started" after the time stamp.
    formatter->add_flag<LevelNameFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v");
    sink->set_formatter(std::move(formatter));
    out.sink = std::move(sink);
    out.filter = std::move(settings.filter);
    // Set last under the lock, so any reader that sees installed also sees the sink and filter.
    out.installed = true;
    return {};
}

platform::Status install_log_output_from_environment() {
    return install_log_output(log_settings_from_environment());
}

bool log_enabled(std::string_view target, LogLevel level) {
    auto& out = output();
    std::lock_guard lock(out.mutex);
    return out.installed && out.filter.enabled(target, level);
}

void log_record(std::string_view target, LogLevel level, std::string_view message) {
    auto& out = output();
    std::shared_ptr<spdlog::logger> logger;
    {
        std::lock_guard lock(out.mutex);
        if (!out.installed || !out.filter.enabled(target, level)) {
            return;
        }
        // The logger is taken under the lock but used after it is released; the sink is spdlog's
        // multi-threaded kind with its own lock, so writes do not hold the output's mutex.
        logger = out.logger_for(target);
    }
    logger->log(to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
}

}  // namespace tavrune::commands
