// The bridge's road without a display: request texts of a page through the router as the shell
// wires it (the program's description, its permission check, its event and description command
// sets), native answers and events, and the reply scripts the road hands to the page.
//
// An input is lines (the first 16 count). The first byte chooses the caller (bit 0: a page of
// another origin, bit 1: a window other than "main"); the rest of the first line is the page's
// token. Every further line is
//  - a request text of the page, unless it starts with "!": then "!NAME PAYLOAD" is a native event
//    sent through the shell's event sink with PAYLOAD as its JSON text;
//  - and, besides, the JSON text of a native answer and the text of a native refusal.
// The program's own commands are stood in for by "echo", which answers its payload, and
// "refuse", which refuses with its payload's text; every other name is unknown to it. Checked:
//  - every script handed to the page is __tavruneReply("<token>","<text>") holding no character
//    that could end a script or a literal early (<, >, &, controls, U+2028, U+2029), and its two
//    literals read, as JSON strings, the page's token and {"id": .., "payload": ..}; bytes that
//    are not UTF-8 arrive as U+FFFD, everything else as it was sent;
//  - a request text that is no envelope gets no answer, and every envelope exactly one: its
//    callback's with the answer's value, or its error's with a JSON string; the envelope's fields
//    are those a JSON reader finds in the text;
//  - an event reaches each subscriber of its name once, as {"event": name, "id": event id,
//    "payload": the payload}; an event under a name outside the rule reaches no one.

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "fuzz_check.h"
#include "records/event_name.h"
#include "shell/description_settings.h"
#include "shell/envelope.h"
#include "shell/page_road.h"
#include "shell/reply_script.h"
#include "shell/request_router.h"
#include "shell/shell_commands.h"
#include "text/utf8.h"

using nlohmann::json;
using namespace tavrune;
using namespace tavrune::shell;

namespace {

constexpr int max_lines = 16;
constexpr std::int64_t answer_id = 41;
constexpr std::int64_t refusal_id = -42;

struct World {
    ShellSettings settings;
    EventHub hub;
    CommandSets sets;
    std::deque<std::function<void()>> tasks;
    std::vector<std::string> delivered;
    std::shared_ptr<PageRoad> road;
};

World* world = nullptr;

// One reply as the page's reply function receives it.
struct Reply {
    std::string token;
    std::string text;
};

// The value of a JSON text as a part of another: none for a text holding a NUL byte, which the
// JSON reader takes for the end of the text, or starting with a byte-order mark, which it skips.
json value_of(std::string_view text) {
    if (text.find('\0') != std::string_view::npos || text.starts_with("\xEF\xBB\xBF")) {
        return json(json::value_t::discarded);
    }
    return json::parse(text, nullptr, false);
}

std::string as_json_string(std::string_view text) {
    return json(text::utf8_lossy(text)).dump();
}

// The literal that starts at `pos`, read as a JSON string; `pos` moves past it.
std::string read_literal(const std::string& script, std::size_t& pos) {
    FUZZ_CHECK(pos < script.size() && script[pos] == '"', script);
    std::size_t end = pos + 1;
    while (end < script.size() && script[end] != '"') {
        end += script[end] == '\\' ? 2 : 1;
    }
    FUZZ_CHECK(end < script.size(), script);
    const auto value = json::parse(script.substr(pos, end + 1 - pos), nullptr, false);
    FUZZ_CHECK(value.is_string(), script);
    pos = end + 1;
    return value.get<std::string>();
}

Reply read_script(const std::string& script) {
    FUZZ_CHECK(text::is_valid_utf8(script), script);
    for (std::size_t i = 0; i < script.size(); ++i) {
        const auto byte = static_cast<unsigned char>(script[i]);
        FUZZ_CHECK(byte >= 0x20 && byte != 0x7F && byte != '<' && byte != '>' && byte != '&', script);
        const bool line_separator = byte == 0xE2 && i + 2 < script.size() && script[i + 1] == '\x80' &&
                                    (script[i + 2] == '\xA8' || script[i + 2] == '\xA9');
        FUZZ_CHECK(!line_separator, script);
    }
    const std::string head = std::string(reply_function) + "(";
    FUZZ_CHECK(script.starts_with(head), script);
    std::size_t pos = head.size();
    Reply reply;
    reply.token = read_literal(script, pos);
    FUZZ_CHECK(pos < script.size() && script[pos] == ',', script);
    ++pos;
    reply.text = read_literal(script, pos);
    FUZZ_CHECK(pos + 1 == script.size() && script[pos] == ')', script);
    return reply;
}

// Runs what the road scheduled, its timers as if their time had passed, and reads every script
// it handed to the page meanwhile.
std::vector<Reply> replies(std::string_view token) {
    while (!world->tasks.empty()) {
        auto task = std::move(world->tasks.front());
        world->tasks.pop_front();
        task();
    }
    std::vector<Reply> read;
    // Events in a row arrive as one script, their replies joined by ";\n"; a reply itself holds
    // no control character, so the joints are exactly where the script splits.
    for (const auto& delivered : world->delivered) {
        std::size_t start = 0;
        for (;;) {
            const auto joint = delivered.find(";\n", start);
            const auto script = delivered.substr(start, joint == std::string::npos ? joint : joint - start);
            read.push_back(read_script(script));
            FUZZ_CHECK(read.back().token == text::utf8_lossy(token), script);
            if (joint == std::string::npos) {
                break;
            }
            start = joint + 2;
        }
    }
    world->delivered.clear();
    return read;
}

// The one reply of a call: its id, and its payload's JSON text as the page reads it.
std::pair<std::int64_t, json> only_reply(std::string_view token, const std::string& context) {
    const auto read = replies(token);
    FUZZ_CHECK(read.size() == 1, context + ": " + std::to_string(read.size()) + " replies");
    const auto message = json::parse(read[0].text, nullptr, false);
    FUZZ_CHECK(message.is_object() && message.size() == 2 && message.contains("id") &&
                   message["id"].is_number_integer() && message.contains("payload"),
               read[0].text);
    return {message["id"].get<std::int64_t>(), message["payload"]};
}

// A native answer and a native refusal of `text`: the page reads the same text, and the same
// value where the text is JSON.
void check_native_answers(std::string_view token, std::string_view text) {
    const PendingCall call(world->road, std::string(token), answer_id, refusal_id);
    call.resolve(std::string(text));
    const auto read = replies(token);
    FUZZ_CHECK(read.size() == 1, "one answer");
    const std::string sent = text::utf8_lossy(text);
    FUZZ_CHECK(read[0].text == "{\"id\":" + std::to_string(answer_id) + ",\"payload\":" + sent + "}",
               read[0].text);
    if (const auto value = value_of(sent); !value.is_discarded()) {
        const auto message = json::parse(read[0].text, nullptr, false);
        FUZZ_CHECK(!message.is_discarded() && message["payload"] == value, read[0].text);
    }

    call.reject(text);
    const auto [id, payload] = only_reply(token, "refusal");
    FUZZ_CHECK(id == refusal_id && payload == json(sent), payload.dump());
}

// "!NAME PAYLOAD": a native event.
void check_event(std::string_view token, std::string_view line) {
    const auto blank = line.find(' ');
    const std::string name(line.substr(1, blank == std::string_view::npos ? blank : blank - 1));
    const std::string payload(blank == std::string_view::npos ? std::string_view("null")
                                                              : line.substr(blank + 1));
    const auto subscribers = world->hub.subscribers(name);
    PageEventSink sink(world->road);
    const bool sent = sink.emit(name, payload).ok();
    FUZZ_CHECK(sent == records::is_valid_event_name(name), name);
    const auto read = replies(token);
    FUZZ_CHECK(read.size() == (sent ? subscribers.size() : 0), name);
    const std::string lossy = text::utf8_lossy(payload);
    const auto value = value_of(lossy);
    for (std::size_t i = 0; i < read.size(); ++i) {
        const auto& subscription = subscribers[i];
        FUZZ_CHECK(read[i].text == "{\"id\":" + std::to_string(subscription.handler) +
                                       ",\"payload\":{\"event\":" + as_json_string(name) + ",\"id\":" +
                                       std::to_string(subscription.event_id) + ",\"payload\":" + lossy + "}}",
                   read[i].text);
        if (!value.is_discarded()) {
            const auto message = json::parse(read[i].text, nullptr, false);
            FUZZ_CHECK(!message.is_discarded() && message["payload"]["payload"] == value, read[i].text);
        }
    }
}

std::optional<std::int64_t> whole_number(const json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(number);
        }
        return std::nullopt;
    }
    return value.is_number_integer() ? std::optional(value.get<std::int64_t>()) : std::nullopt;
}

// What a JSON reader finds in a request text: the envelope's fields, or none.
struct Expected {
    std::string cmd;
    std::int64_t callback = 0;
    std::int64_t error = 0;
    json payload = json::object();
};

std::optional<Expected> expected_envelope(std::string_view text) {
    auto root = json::parse(text, nullptr, false);
    if (!root.is_object() || !root.contains("cmd") || !root["cmd"].is_string() ||
        !root.contains("callback") || !root.contains("error")) {
        return std::nullopt;
    }
    const auto callback = whole_number(root["callback"]);
    const auto error = whole_number(root["error"]);
    if (!callback || !error) {
        return std::nullopt;
    }
    Expected expected{root["cmd"].get<std::string>(), *callback, *error};
    if (root.contains("payload")) {
        expected.payload = std::move(root["payload"]);
    }
    return expected;
}

bool has_surrogate_escape(std::string_view text) {
    for (std::size_t at = text.find("\\u"); at != std::string_view::npos; at = text.find("\\u", at + 1)) {
        if (at + 3 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D') &&
            std::string_view("89abcdefABCDEF").find(text[at + 3]) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

void check_request(const RequestRouter& router, std::string_view token, bool own_page, std::string_view label,
                   std::string_view line) {
    auto expected = expected_envelope(line);
    const auto envelope = parse_envelope(line);
    if (expected) {
        FUZZ_CHECK(envelope && envelope->cmd == expected->cmd && envelope->callback == expected->callback &&
                       envelope->error == expected->error && envelope->payload == expected->payload,
                   std::string(line));
    } else if (envelope) {
        // A JSON reader refuses lone surrogate escapes, which the envelope reads as U+FFFD.
        FUZZ_CHECK(has_surrogate_escape(line), std::string(line));
        expected = Expected{envelope->cmd, envelope->callback, envelope->error, envelope->payload};
    }
    const std::string address = own_page ? world->settings.origin + "/" : "https://example.invalid/";
    const auto subscriptions = world->hub.size();
    router.handle(std::string(token), line, address);
    if (!expected) {
        FUZZ_CHECK(replies(token).empty(), std::string(line));
        return;
    }
    const auto reply = only_reply(token, std::string(line));
    const auto id = reply.first;
    const json& payload = reply.second;
    // Where both ids are one, only the payload tells an answer from a refusal.
    const bool to_callback = id == expected->callback;
    const bool to_error = id == expected->error && payload.is_string();
    FUZZ_CHECK(to_callback || to_error, std::string(line) + " answered " + payload.dump());
    const auto& cmd = expected->cmd;
    const auto refused = [&](const std::string& text) {
        FUZZ_CHECK(to_error && payload == json(text), payload.dump());
    };

    if (cmd.starts_with("plugin:")) {
        if (const auto refusal = world->settings.check_access(cmd, label, own_page)) {
            refused(*refusal);
        } else if (cmd == "plugin:event|listen" && to_callback && !to_error) {
            // The page now hears the event under the id it was given.
            const auto& event = expected->payload.at("event").get_ref<const std::string&>();
            const auto listening = world->hub.subscribers(event);
            FUZZ_CHECK(payload.is_number_unsigned() && world->hub.size() == subscriptions + 1 &&
                           std::any_of(listening.begin(), listening.end(),
                                       [&](const Subscription& s) {
                                           return s.event_id == payload.get<std::uint32_t>() &&
                                                  s.page == token &&
                                                  json(s.handler) == expected->payload.at("handler");
                                       }),
                       payload.dump());
        }
        return;
    }
    if (!own_page || label != command_window) {
        refused(not_allowed(cmd));
    } else if (cmd == "echo") {
        FUZZ_CHECK(to_callback && payload == expected->payload, payload.dump());
    } else if (cmd == "refuse") {
        refused(expected->payload.is_string() ? expected->payload.get<std::string>()
                                              : expected->payload.dump());
    } else {
        refused(command_not_found(cmd));
    }
}

// The program's commands, stood in for.
bool program_commands(commands::CommandRequest request, const PendingCall& call) {
    auto* payload = std::get_if<json>(&request.payload);
    FUZZ_CHECK(payload != nullptr, request.name);
    if (request.name == "echo") {
        call.resolve(payload->dump());
        return true;
    }
    if (request.name == "refuse") {
        call.reject(payload->is_string() ? payload->get<std::string>() : payload->dump());
        return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static World instance;
    world = &instance;
    world->settings = settings_from_description(
        std::make_shared<const app::AppContext>(app::build_app_context(app::embedded_page_table())));
    world->road = PageRoad::create([](const std::string& script) { world->delivered.push_back(script); },
                                   [](std::chrono::milliseconds, std::function<void()> task) {
                                       world->tasks.push_back(std::move(task));
                                   },
                                   world->hub);
    add_description_commands(world->sets, {"plugin:app|version", "plugin:app|shell_version"},
                             world->settings.description_commands);
    add_event_commands(world->sets, world->hub);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool own_page = (data[0] & 1) == 0;
    const std::string label = (data[0] & 2) == 0 ? "main" : "other";
    std::string_view input = fuzz::as_text(data + 1, size - 1);
    const auto first_end = input.find('\n');
    const std::string token(input.substr(0, first_end));
    input = first_end == std::string_view::npos ? std::string_view() : input.substr(first_end + 1);

    // A new page: the subscriptions of the last one are gone.
    world->hub.clear();
    const RequestRouter router(RouterConfig{label, world->settings.origin, program_commands,
                                            world->settings.check_access, &world->sets, world->road});
    for (int lines = 1; lines < max_lines && !input.empty(); ++lines) {
        const auto end = input.find('\n');
        const auto line = input.substr(0, end);
        if (line.starts_with('!')) {
            check_event(token, line);
        } else {
            check_request(router, token, own_page, label, line);
        }
        check_native_answers(token, line);
        if (end == std::string_view::npos) {
            break;
        }
        input.remove_prefix(end + 1);
    }
    return 0;
}
