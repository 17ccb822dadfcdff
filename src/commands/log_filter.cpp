/*
 * Parses and applies a comma-separated log filter such as "warn,net=debug,net::dns=off". Each
 * piece is either a bare level, which sets the default, or target=level. Pieces that fail are
 * collected with a reason instead of stopping the parse. level_for picks the longest matching
 * target prefix on :: boundaries, else the last bare level, else off, and enabled compares an
 * event's level against that choice. When no piece is valid, the default filter of error for every
 * target is used.
 */
#include "commands/log_filter.h"

#include <algorithm>
#include <cctype>

namespace tavrune::commands {

namespace {

std::string_view trim(std::string_view text) {
    // Only these four ASCII blanks are trimmed; other whitespace stays and later makes a target
    // invalid.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

bool valid_target(std::string_view target) {
    if (target.empty()) {
        return false;
    }
    return std::none_of(target.begin(), target.end(), [](char c) {
        // For example, "my target" and "x[1]" are rejected, while "net::dns" passes.
        return std::isspace(static_cast<unsigned char>(c)) != 0 || c == '=' || c == '[' || c == ']' ||
               c == '{' || c == '}' || c == ',';
    });
}

// Whether `prefix` names `target` or a module above it.
bool target_matches(std::string_view prefix, std::string_view target) {
    // With prefix "net", the targets "net" and "net::dns" match but "network" does not.
    if (target.size() < prefix.size() || target.substr(0, prefix.size()) != prefix) {
        return false;
    }
    return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

bool passes(LevelFilter filter, LogLevel level) {
    // off blocks every level; otherwise an event passes when its level's ordinal is at least the
    // filter's.
    return filter != LevelFilter::off && static_cast<int>(level) >= static_cast<int>(filter);
}

}  // namespace

std::optional<LevelFilter> parse_level_filter(std::string_view text) {
    // Matching ignores case, so "WARN" reads as warn.
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "trace")
        return LevelFilter::trace;
    if (lower == "debug")
        return LevelFilter::debug;
    if (lower == "info")
        return LevelFilter::info;
    if (lower == "warn")
        return LevelFilter::warn;
    if (lower == "error")
        return LevelFilter::error;
    if (lower == "off")
        return LevelFilter::off;
    return std::nullopt;
}

// With no directives given, every target is filtered at error.
LogFilter::LogFilter() : m_directives{LogDirective{std::nullopt, LevelFilter::error}} {}

LogFilter::LogFilter(std::vector<LogDirective> directives) : m_directives(std::move(directives)) {}

LevelFilter LogFilter::level_for(std::string_view target) const {
    // best tracks the longest matching target, and fallback tracks the last bare level.
    const LogDirective* best = nullptr;
    const LogDirective* fallback = nullptr;
    for (const auto& directive : m_directives) {
        if (!directive.target) {
            fallback = &directive;  // the last one given wins
            continue;
        }
        // Among equally specific directives the later one wins, so a list reads left to right.
        if (target_matches(*directive.target, target) &&
            (best == nullptr || directive.target->size() >= best->target->size())) {
            best = &directive;
        }
    }
    if (best != nullptr)
        return best->level;
    if (fallback != nullptr)
        return fallback->level;
    // No targeted match and no bare level means off, so a filter such as "net=debug" silences
    // every other target.
    return LevelFilter::off;
}

bool LogFilter::enabled(std::string_view target, LogLevel level) const {
    return passes(level_for(target), level);
}

ParsedLogFilter parse_log_filter(std::string_view text) {
    std::vector<LogDirective> directives;
    std::vector<InvalidDirective> invalid;
    while (true) {
        const auto comma = text.find(',');
        // With no comma left, substr takes the rest of the text as the last piece.
        const std::string_view raw = text.substr(0, comma);
        const std::string_view piece = trim(raw);
        // Empty pieces, as in "warn,,info" or after a trailing comma, are skipped without any
        // message.
        if (!piece.empty()) {
            const auto eq = piece.find('=');
            if (eq == std::string_view::npos) {
                if (auto level = parse_level_filter(piece)) {
                    directives.push_back({std::nullopt, *level});
                } else {
                    invalid.push_back(
                        {std::string(piece), "not a level (trace, debug, info, warn, error, off)"});
                }
            } else {
                // The split is at the first '='. The target is not trimmed, so "net = debug" gives
                // the target "net " with its space and is reported as an invalid target.
                const auto target = piece.substr(0, eq);
                const auto level_text = piece.substr(eq + 1);
                auto level = parse_level_filter(level_text);
                // The target is checked before the level, so a piece bad in both is reported only
                // as an invalid target.
                if (!valid_target(target)) {
                    invalid.push_back({std::string(piece), "invalid target"});
                } else if (!level) {
                    invalid.push_back(
                        {std::string(piece), "unknown level `" + std::string(level_text) + "`"});
                } else {
                    directives.push_back({std::string(target), *level});
                }
            }
        }
        if (comma == std::string_view::npos) {
            break;
        }
        // Skips past the comma just handled; the loop ends once the last piece has no comma after
        // it.
        text.remove_prefix(comma + 1);
    }
    if (directives.empty()) {
        // With no valid directive, the default error filter is used, and the invalid pieces are
        // still returned.
        return {LogFilter(), std::move(invalid)};
    }
    return {LogFilter(std::move(directives)), std::move(invalid)};
}

}  // namespace tavrune::commands
