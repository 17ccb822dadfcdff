// The page's request path: the embedded page table answering an address as the web view hands it
// to the custom scheme. Each input is asked for as an address, and appended to the address of
// one of the table's files (chosen by its first byte). For any address:
//  - an answer comes, and it is one of the table's files: its key, that file's whole bytes, and
//    the content type of its extension;
//  - an HTML answer carries the security-policy header (the page's policy, then its script
//    directive), any other answer no header;
//  - an address outside the page's origin answers the document, without a fallback; so does
//    the origin with nothing after it;
//  - a file's own address, also with a query or a fragment, answers that file without a
//    fallback; at most three fallbacks are announced, and only the document ends three.

#include <map>
#include <string>
#include <vector>

#include "app/content_security_policy.h"
#include "app/page/page_origin.h"
#include "app/page/page_request.h"
#include "fuzz_check.h"

using namespace tavrune;

namespace {

struct World {
    app::PageTable table = app::embedded_page_table();
    std::string policy = app::page_security_policy().text();
    std::vector<std::string> keys;
    std::map<std::string, std::vector<std::uint8_t>, std::less<>> bodies;
};

World* world = nullptr;

std::string_view type_of(std::string_view key) {
    if (key.ends_with(".html")) {
        return "text/html";
    }
    if (key.ends_with(".css")) {
        return "text/css";
    }
    if (key.ends_with(".js")) {
        return "text/javascript";
    }
    if (key.ends_with(".svg")) {
        return "image/svg+xml";
    }
    return "application/octet-stream";
}

bool in_origin(std::string_view address) {
    const auto origin = app::page_origin;
    if (!address.starts_with(origin)) {
        return false;
    }
    const auto rest = address.substr(origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// Asks for `address`; `file` is the key it must answer without a fallback, if any.
void ask(std::string_view address, const std::string* file) {
    std::vector<std::string> lines;
    const auto answer = app::answer_page_request(world->table, world->policy, address,
                                                 [&](std::string_view line) { lines.emplace_back(line); });
    const std::string shown(address);
    FUZZ_CHECK(answer.has_value(), shown);
    const auto body = world->bodies.find(answer->key);
    FUZZ_CHECK(body != world->bodies.end(), answer->key);
    FUZZ_CHECK(answer->body == body->second, answer->key);
    FUZZ_CHECK(answer->content_type == type_of(answer->key), answer->key);

    if (answer->content_type == "text/html") {
        FUZZ_CHECK(answer->headers.size() == 1 && answer->headers[0].first == "Content-Security-Policy" &&
                       answer->headers[0].second.starts_with(world->policy + "; script-src 'self'"),
                   shown);
    } else {
        FUZZ_CHECK(answer->headers.empty(), shown);
    }

    FUZZ_CHECK(lines.size() <= 3, shown);
    for (const auto& line : lines) {
        FUZZ_CHECK(line.starts_with("Asset `") && line.find("` not found; fallback to ") != std::string::npos,
                   line);
    }
    if (lines.size() == 3) {
        FUZZ_CHECK(answer->key == "/index.html", shown);
    }
    if (!in_origin(address) || address == app::page_origin) {
        FUZZ_CHECK(answer->key == "/index.html" && lines.empty(), shown);
    }
    if (file != nullptr) {
        FUZZ_CHECK(answer->key == *file && lines.empty(), shown + " answered " + answer->key);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static World instance;
    world = &instance;
    for (const auto& file : world->table.files()) {
        const std::string key(file.key);
        auto body = world->table.get(key);
        FUZZ_CHECK(body.has_value(), key);
        world->keys.push_back(key);
        world->bodies.emplace(key, std::move(*body));
    }
    FUZZ_CHECK(world->bodies.contains("/index.html"), "the table holds no document");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);
    ask(text, nullptr);

    const auto& key = world->keys[size == 0 ? 0 : data[0] % world->keys.size()];
    const std::string address = std::string(app::page_origin) + key + std::string(text);
    const bool own = text.empty() || text.front() == '?' || text.front() == '#';
    ask(address, own ? &key : nullptr);
    return 0;
}
