/*
 * Maps each command name to a handler that gathers the managed states and arguments its body
 * needs, then runs the body from commands.h. invoke_handler scans the table for an exact name
 * match, builds the argument reader over the JSON payload, runs the handler and passes ok or error
 * to respond. dispatch follows the same path but returns the answer. States come from the
 * StateManager through try_state, so an unmanaged state becomes an error answer instead of running
 * the body. Each handler stops at its first failing read, and later arguments are not read.
 */
#include "commands/invoke_handler.h"

#include <array>
#include <string_view>

#include "commands/commands.h"
#include "records/config_json.h"
#include "text/command_args.h"

namespace tavrune::commands {

namespace {

using text::CommandArgs;

using Handler = BodyResult (*)(const AppHandle& app, const CommandArgs& args, std::string_view name);

// A state that a command takes as an argument; when it is not managed the call is answered
// with an error text instead of running the body.
template <typename T>
platform::Result<std::shared_ptr<T>> state_argument(const AppHandle& app, std::string_view name) {
    // An empty pointer from try_state marks a state that is not managed.
    auto state = app.states->try_state<T>();
    if (!state) {
        // For example, get_events without a DbState answers "state not managed for field `state`
        // on command `get_events`. You must call `.manage()` before using this command".
        return platform::fail("state not managed for field `state` on command `" + std::string(name) +
                              "`. You must call `.manage()` before using this command");
    }
    return state;
}

// Unwraps an argument or returns its error from the enclosing handler.
#define TAVRUNE_ARG(var, expr)                                \
    auto var##_read = (expr);                                 \
    if (!var##_read)                                          \
        return platform::fail(std::move(var##_read).error()); \
    auto var = std::move(var##_read).value()

BodyResult run_get_config(const AppHandle& app, const CommandArgs&, std::string_view name) {
    TAVRUNE_ARG(state, state_argument<config::AppState>(app, name));
    return get_config(*state);
}

BodyResult run_save_config(const AppHandle& app, const CommandArgs& args, std::string_view) {
    // save_config receives the whole handle and looks up its state itself, so no state argument is
    // checked here.
    TAVRUNE_ARG(next, args.required("config", records::app_config_from_value));
    return save_config(app, std::move(next));
}

BodyResult run_add_target(const AppHandle& app, const CommandArgs& args, std::string_view) {
    TAVRUNE_ARG(target, args.required("target", records::target_config_from_value));
    return add_target(app, std::move(target));
}

BodyResult run_update_target(const AppHandle& app, const CommandArgs& args, std::string_view) {
    TAVRUNE_ARG(target, args.required("target", records::target_config_from_value));
    return update_target(app, std::move(target));
}

BodyResult run_remove_target(const AppHandle& app, const CommandArgs& args, std::string_view) {
    TAVRUNE_ARG(target_id, args.required_text("targetId"));
    return remove_target(app, target_id);
}

BodyResult run_list_targets(const AppHandle& app, const CommandArgs&, std::string_view name) {
    TAVRUNE_ARG(state, state_argument<config::AppState>(app, name));
    return list_targets(*state);
}

BodyResult run_update_target_status(const AppHandle& app, const CommandArgs& args, std::string_view name) {
    TAVRUNE_ARG(state, state_argument<config::AppState>(app, name));
    // The statuses are read and checked even though the body keeps nothing, so malformed statuses
    // still produce an error answer.
    TAVRUNE_ARG(statuses, args.required("statuses", records::target_status_list_from_value));
    return update_target_status(*state, std::move(statuses));
}

BodyResult run_test_probe(const AppHandle&, const CommandArgs& args, std::string_view) {
    TAVRUNE_ARG(target, args.required("target", records::target_config_from_value));
    // The probe needs only the target, so the handle is not used.
    return test_probe(target);
}

BodyResult run_start_monitoring(const AppHandle& app, const CommandArgs&, std::string_view) {
    return start_monitoring(app);
}

BodyResult run_stop_monitoring(const AppHandle& app, const CommandArgs&, std::string_view) {
    return stop_monitoring(app);
}

BodyResult run_is_monitoring(const AppHandle& app, const CommandArgs&, std::string_view) {
    return is_monitoring(app);
}

BodyResult run_run_trace_once(const AppHandle&, const CommandArgs& args, std::string_view) {
    TAVRUNE_ARG(target, args.required("target", records::target_config_from_value));
    TAVRUNE_ARG(max_hops, args.optional_u8("maxHops"));
    // An absent maxHops runs with default_max_hops, 15.
    return run_trace_once(target, max_hops.value_or(default_max_hops));
}

BodyResult run_start_trace(const AppHandle& app, const CommandArgs& args, std::string_view) {
    TAVRUNE_ARG(target, args.required("target", records::target_config_from_value));
    TAVRUNE_ARG(max_hops, args.optional_u8("maxHops"));
    return start_trace(app, std::move(target), max_hops.value_or(default_max_hops));
}

BodyResult run_stop_trace(const AppHandle& app, const CommandArgs&, std::string_view) {
    return stop_trace(app);
}

BodyResult run_get_events(const AppHandle& app, const CommandArgs& args, std::string_view name) {
    // The database state is checked first, then targetId, then limit; the first failure is the
    // answer.
    TAVRUNE_ARG(db, state_argument<storage::DbState>(app, name));
    TAVRUNE_ARG(target_id, args.optional_text("targetId"));
    TAVRUNE_ARG(limit, args.optional_u32("limit"));
    // An absent limit reads 100 events; an absent targetId leaves the query unfiltered.
    return get_events(*db, target_id, limit.value_or(default_event_limit));
}

BodyResult run_get_probe_results(const AppHandle& app, const CommandArgs& args, std::string_view name) {
    TAVRUNE_ARG(db, state_argument<storage::DbState>(app, name));
    TAVRUNE_ARG(target_id, args.required_text("targetId"));
    TAVRUNE_ARG(limit, args.optional_u32("limit"));
    // Here targetId is required, and an absent limit reads 200 results.
    return get_probe_results(*db, target_id, limit.value_or(default_probe_result_limit));
}

BodyResult run_enable_autostart(const AppHandle&, const CommandArgs&, std::string_view) {
    return enable_autostart_command();
}

BodyResult run_disable_autostart(const AppHandle&, const CommandArgs&, std::string_view) {
    return disable_autostart_command();
}

BodyResult run_is_autostart_enabled(const AppHandle&, const CommandArgs&, std::string_view) {
    return is_autostart_enabled_command();
}

#undef TAVRUNE_ARG

// One table entry; name is both the match key and the command name used in argument errors.
struct Command {
    std::string_view name;
    Handler handler;
};

// Searched in order, so a name listed twice would only ever reach its first entry.
constexpr std::array commands{
    Command{"get_config", run_get_config},
    Command{"save_config", run_save_config},
    Command{"add_target", run_add_target},
    Command{"update_target", run_update_target},
    Command{"remove_target", run_remove_target},
    Command{"list_targets", run_list_targets},
    Command{"update_target_status", run_update_target_status},
    Command{"test_probe", run_test_probe},
    Command{"start_monitoring", run_start_monitoring},
    Command{"stop_monitoring", run_stop_monitoring},
    Command{"is_monitoring", run_is_monitoring},
    Command{"run_trace_once", run_run_trace_once},
    Command{"start_trace", run_start_trace},
    Command{"stop_trace", run_stop_trace},
    Command{"get_events", run_get_events},
    Command{"get_probe_results", run_get_probe_results},
    Command{"enable_autostart", run_enable_autostart},
    Command{"disable_autostart", run_disable_autostart},
    Command{"is_autostart_enabled", run_is_autostart_enabled},
};

}  // namespace

bool invoke_handler(const AppHandle& app, const CommandRequest& request, const Responder& respond) {
    for (const auto& command : commands) {
        // Byte for byte: a name that differs only in letter case is not ours.
        if (command.name != request.name) {
            continue;
        }
        // std::get_if yields a null pointer for a byte payload. The name comes from the table
        // rather than the request, so the view points at storage that outlives the call.
        const CommandArgs args(command.name, std::get_if<nlohmann::json>(&request.payload));
        auto result = command.handler(app, args, command.name);
        // Every handled call answers exactly once, with either the body's JSON text or its error
        // text.
        respond(result ? CommandAnswer::ok(std::move(result).value())
                       : CommandAnswer::error(std::move(result).error()));
        return true;
    }
    // No table name matched; respond has not been called.
    return false;
}

std::optional<CommandAnswer> dispatch(const AppHandle& app, const CommandRequest& request) {
    std::optional<CommandAnswer> answer;
    const bool handled =
        invoke_handler(app, request, [&](CommandAnswer given) { answer = std::move(given); });
    if (!handled) {
        // Only a declined call gives none; a handled call always has its answer set.
        return std::nullopt;
    }
    return answer;
}

}  // namespace tavrune::commands
