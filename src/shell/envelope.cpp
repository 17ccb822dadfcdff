#include "shell/envelope.h"

#include <limits>

namespace tavrune::shell {

namespace {

std::optional<std::int64_t> whole_number(const nlohmann::json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(number);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<Envelope> parse_envelope(std::string_view text) {
    auto root = nlohmann::json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        return std::nullopt;
    }
    const auto cmd = root.find("cmd");
    const auto callback = root.find("callback");
    const auto error = root.find("error");
    if (cmd == root.end() || !cmd->is_string() || callback == root.end() || error == root.end()) {
        return std::nullopt;
    }
    const auto callback_id = whole_number(*callback);
    const auto error_id = whole_number(*error);
    if (!callback_id || !error_id) {
        return std::nullopt;
    }
    Envelope envelope;
    envelope.cmd = std::move(cmd->get_ref<std::string&>());
    envelope.callback = *callback_id;
    envelope.error = *error_id;
    if (const auto payload = root.find("payload"); payload != root.end()) {
        envelope.payload = std::move(*payload);
    }
    return envelope;
}

}  // namespace tavrune::shell
