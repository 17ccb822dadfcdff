/*
 * Registers the page's listen and unlisten commands on top of an EventHub. Each handler checks its
 * payload through CommandArgs: an event name that records::is_valid_event_name accepts, and an
 * integer id that must fit its target type. The first failing check rejects the call with its
 * error text. On success, listen answers with the new event id and unlisten answers with null.
 */
#include <limits>

#include "records/event_name.h"
#include "shell/shell_commands.h"
#include "text/command_args.h"
#include "text/json_writer.h"

namespace tavrune::shell {

namespace {

// A whole number in [min, max] under `key`, or the error text of the call.
template <typename T>
platform::Result<T> whole_number(const text::CommandArgs& args, std::string_view key) {
    const auto value = args.required_value(key);
    if (!value) {
        return platform::fail(value.error());
    }
    const nlohmann::json* found = *value;
    // Non-negative numbers may be stored unsigned; they fit when they are not above T's maximum.
    // Example: for std::uint32_t, 4294967296 is refused.
    if (found->is_number_unsigned() && found->get<std::uint64_t>() <= std::numeric_limits<T>::max()) {
        return static_cast<T>(found->get<std::uint64_t>());
    }
    if (found->is_number_integer() && !found->is_number_unsigned()) {
        const auto number = found->get<std::int64_t>();
        // For an unsigned T the minimum is 0, so -1 already fails this first test.
        if (number >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
            static_cast<std::uint64_t>(number) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
            return static_cast<T>(number);
        }
    }
    // Floats, strings, booleans and out-of-range numbers all end here with the same message.
    return platform::fail(args.error(key, "invalid type or value, expected an integer"));
}

platform::Result<std::string> event_name(const text::CommandArgs& args) {
    const auto value = args.required_value("event");
    if (!value) {
        return platform::fail(value.error());
    }
    const nlohmann::json* found = *value;
    if (!found->is_string()) {
        return platform::fail(args.error("event", "invalid type, expected a string"));
    }
    const auto& name = found->get_ref<const std::string&>();
    // The name is checked here, so a listen and its later unlisten are checked by the same rule
    // before the hub sees them.
    if (!records::is_valid_event_name(name)) {
        return platform::fail(args.error(
            "event", "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
    }
    return name;
}

}  // namespace

void add_event_commands(CommandSets& sets, EventHub& hub) {
    sets.add("plugin:event|listen", [&hub](nlohmann::json payload, const PendingCall& call) {
        const text::CommandArgs args("listen", payload);
        auto name = event_name(args);
        if (!name) {
            call.reject(name.error());
            return;
        }
        auto handler = whole_number<std::int64_t>(args, "handler");
        if (!handler) {
            call.reject(handler.error());
            return;
        }
        std::string answer;
        // The hub stores the calling page's token, so this page's handler hears the event later.
        // The new id is written as a bare decimal JSON number.
        text::write_u64(answer, hub.listen(std::move(name).value(), call.page(), *handler));
        call.resolve(std::move(answer));
    });
    sets.add("plugin:event|unlisten", [&hub](nlohmann::json payload, const PendingCall& call) {
        const text::CommandArgs args("unlisten", payload);
        auto name = event_name(args);
        if (!name) {
            call.reject(name.error());
            return;
        }
        // `eventId` must fit std::uint32_t, the type of the ids that listen hands out.
        auto event_id = whole_number<std::uint32_t>(args, "eventId");
        if (!event_id) {
            call.reject(event_id.error());
            return;
        }
        // An id with no matching subscription still resolves with null, because unlisten then
        // removes nothing.
        hub.unlisten(*name, *event_id);
        call.resolve("null");
    });
}

}  // namespace tavrune::shell
