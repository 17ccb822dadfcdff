/*
 * Sends every structured GLib log record to the program's log output, with the record's domain as
 * the target and its level mapped from GLib's flags.
 */
#include "shell/toolkit_log.h"

#include <glib.h>

#include <cstring>
#include <string_view>

#include "commands/log_output.h"

namespace tavrune::shell {

namespace {

// The most severe flag set wins. Error and critical map to error, warning to warn, and message and
// info to info. Debug or any other flag maps to debug.
commands::LogLevel level_of(GLogLevelFlags flags) {
    if ((flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0) {
        return commands::LogLevel::error;
    }
    if ((flags & G_LOG_LEVEL_WARNING) != 0) {
        return commands::LogLevel::warn;
    }
    if ((flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) != 0) {
        return commands::LogLevel::info;
    }
    return commands::LogLevel::debug;
}

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
    std::string_view domain = "glib";
    std::string_view message;
    for (gsize i = 0; i < count; ++i) {
        const auto& field = fields[i];
        // A negative field length means the value is NUL-terminated. A record without a domain
        // uses glib, and one without a message logs an empty text.
        const auto length = field.length < 0 ? std::strlen(static_cast<const char*>(field.value))
                                             : static_cast<std::size_t>(field.length);
        const std::string_view value(static_cast<const char*>(field.value), length);
        if (std::strcmp(field.key, "GLIB_DOMAIN") == 0) {
            domain = value;
        } else if (std::strcmp(field.key, "MESSAGE") == 0) {
            message = value;
        }
    }
    commands::log_record(domain, level_of(flags), message);
    // Reporting the record as handled keeps GLib from writing it again itself.
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_toolkit_logs() {
    // GLib accepts only one writer function per process, so this is meant to be called once.
    g_log_set_writer_func(write_record, nullptr, nullptr);
}

}  // namespace tavrune::shell
