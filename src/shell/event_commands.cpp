#include <limits>

#include "records/event_name.h"
#include "shell/shell_commands.h"
#include "text/json_writer.h"

namespace tavrune::shell {

namespace {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(reason);
}

// A whole number in [min, max] under `key`, or the error text of the call.
template <typename T>
Result<T> whole_number(const nlohmann::json& payload, std::string_view key, std::string_view command) {
    const auto found = payload.is_object() ? payload.find(key) : payload.end();
    if (!payload.is_object() || found == payload.end()) {
        return fail(invalid_args(
            key, command, "command " + std::string(command) + " missing required key " + std::string(key)));
    }
    if (found->is_number_unsigned() && found->get<std::uint64_t>() <= std::numeric_limits<T>::max()) {
        return static_cast<T>(found->get<std::uint64_t>());
    }
    if (found->is_number_integer() && !found->is_number_unsigned()) {
        const auto number = found->get<std::int64_t>();
        if (number >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
            static_cast<std::uint64_t>(number) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
            return static_cast<T>(number);
        }
    }
    return fail(invalid_args(key, command, "invalid type or value, expected an integer"));
}

Result<std::string> event_name(const nlohmann::json& payload, std::string_view command) {
    const auto found = payload.is_object() ? payload.find("event") : payload.end();
    if (!payload.is_object() || found == payload.end()) {
        return fail(invalid_args("event", command,
                                 "command " + std::string(command) + " missing required key event"));
    }
    if (!found->is_string()) {
        return fail(invalid_args("event", command, "invalid type, expected a string"));
    }
    const auto& name = found->get_ref<const std::string&>();
    if (!records::is_valid_event_name(name)) {
        return fail(
            invalid_args("event", command,
                         "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
    }
    return name;
}

}  // namespace

void add_event_commands(CommandSets& sets, EventHub& hub) {
    sets.add("plugin:event|listen", [&hub](nlohmann::json payload, const PendingCall& call) {
        auto name = event_name(payload, "listen");
        if (!name) {
            call.reject(name.error());
            return;
        }
        auto handler = whole_number<std::int64_t>(payload, "handler", "listen");
        if (!handler) {
            call.reject(handler.error());
            return;
        }
        std::string answer;
        text::write_u64(answer, hub.listen(std::move(name).value(), call.page(), *handler));
        call.resolve(std::move(answer));
    });
    sets.add("plugin:event|unlisten", [&hub](nlohmann::json payload, const PendingCall& call) {
        auto name = event_name(payload, "unlisten");
        if (!name) {
            call.reject(name.error());
            return;
        }
        auto event_id = whole_number<std::uint32_t>(payload, "eventId", "unlisten");
        if (!event_id) {
            call.reject(event_id.error());
            return;
        }
        hub.unlisten(*name, *event_id);
        call.resolve("null");
    });
}

}  // namespace tavrune::shell
