#pragma once

// The directive filter of the log output: which records of which target are written.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrune::commands {

enum class LogLevel { trace, debug, info, warn, error };

// The most verbose level a directive lets through; `off` lets nothing through.
enum class LevelFilter { trace, debug, info, warn, error, off };

struct LogDirective {
    std::optional<std::string> target;  // none: every target
    LevelFilter level = LevelFilter::error;

    bool operator==(const LogDirective&) const = default;
};

struct InvalidDirective {
    std::string text;
    std::string reason;
};

class LogFilter {
public:
    // The filter of one directive: level error for every target.
    LogFilter();
    explicit LogFilter(std::vector<LogDirective> directives);

    // Whether a record of `level` from `target` passes. The directive whose target is the
    // longest prefix of `target` (on a "::" boundary) decides; a directive without target
    // decides for every target no targeted directive names. Nothing passes when none applies.
    bool enabled(std::string_view target, LogLevel level) const;

    // The most verbose level that passes for `target`.
    LevelFilter level_for(std::string_view target) const;

    const std::vector<LogDirective>& directives() const { return m_directives; }

private:
    std::vector<LogDirective> m_directives;
};

struct ParsedLogFilter {
    LogFilter filter;
    std::vector<InvalidDirective> invalid;
};

// Reads a comma-separated list of directives, each a level alone ("info") or a target with a
// level ("tavrune_lib=debug"). Empty pieces are skipped; invalid ones are reported and skipped.
// When no valid directive remains, the filter is level error for every target.
ParsedLogFilter parse_log_filter(std::string_view text);

std::optional<LevelFilter> parse_level_filter(std::string_view text);

}  // namespace tavrune::commands
