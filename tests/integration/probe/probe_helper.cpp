// Runs one probe and prints its result as JSON: for probes that must run inside a test's
// network namespace with that namespace's resolver files (`ip netns exec NAME probe_helper`).
// Usage: probe_helper '{"id":..,"address":..,"probe_type":..,"port":..,"url":..}' TIMEOUT_MS

#include <cstdio>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "monitor/probe_target.h"
#include "records/probe_result.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: probe_helper TARGET_JSON TIMEOUT_MS\n");
        return 2;
    }
    try {
        const auto json = nlohmann::json::parse(argv[1]);
        tavrune::records::TargetConfig target;
        target.id = json.value("id", std::string("t"));
        target.address = json.value("address", std::string());
        target.probe_type = json.value("probe_type", std::string());
        if (json.contains("port")) {
            target.port = json.at("port").get<std::uint16_t>();
        }
        if (json.contains("url")) {
            target.url = json.at("url").get<std::string>();
        }
        const auto result = tavrune::monitor::probe_target(target, std::stoull(argv[2]));
        std::string out;
        tavrune::records::probe_result_to_json(result, out);
        std::printf("%s\n", out.c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "probe_helper: %s\n", error.what());
        return 2;
    }
}
