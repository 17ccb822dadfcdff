/*
 * Builds probe targets, runs a probe inside a network namespace and checks the shape of probe
 * results for the probe tests. probe_in turns a TargetConfig into the JSON that probe_helper
 * reads, runs PROBE_HELPER through ns.exec, and parses the JSON it prints back into a ProbeResult.
 * When the helper exits nonzero, the test fails and the returned result carries only the helper's
 * standard error as its error. expect_failure and expect_success check results from probe_in and
 * from probe_target alike.
 */
#pragma once

// Targets and a namespace runner shared by the probe tests.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "records/app_config.h"
#include "records/probe_result.h"
#include "support/netns.h"

namespace tavrune::probe_test {

// Every target gets id "target-1", a 5 s interval and is enabled, so tests vary only type,
// address, port and url; the TCP test checks that id in the result.
inline records::TargetConfig target(std::string probe_type, std::string address,
                                    std::optional<std::uint16_t> port = std::nullopt,
                                    std::optional<std::string> url = std::nullopt) {
    records::TargetConfig t;
    t.id = "target-1";
    t.address = std::move(address);
    t.probe_type = std::move(probe_type);
    t.port = port;
    t.url = std::move(url);
    t.interval_secs = 5;
    t.enabled = true;
    return t;
}

// Runs the probe in a child process inside `ns`, where the namespace's resolver files apply.
inline records::ProbeResult probe_in(const test::Netns& ns, const records::TargetConfig& t,
                                     std::uint64_t timeout_ms) {
    // Only the keys probe_helper reads are sent, and port and url only when set, since the helper
    // leaves a target field unset when its key is absent.
    nlohmann::json json = {{"id", t.id}, {"address", t.address}, {"probe_type", t.probe_type}};
    if (t.port)
        json["port"] = *t.port;
    if (t.url)
        json["url"] = *t.url;
    const auto output = ns.exec({PROBE_HELPER, json.dump(), std::to_string(timeout_ms)});
    // EXPECT rather than ASSERT because the function returns a value; the failing result built
    // below also makes the caller's expect_success or expect_failure fail, with the helper's
    // standard error in the text.
    EXPECT_EQ(output.exit_code, 0) << output.err;
    records::ProbeResult result;
    if (output.exit_code != 0) {
        result.error = "probe_helper failed: " + output.err;
        return result;
    }
    const auto parsed = nlohmann::json::parse(output.out);
    result.target_id = parsed.at("target_id").get<std::string>();
    result.success = parsed.at("success").get<bool>();
    // A null latency or error in the JSON leaves the optional empty, matching results that come
    // straight from probe_target.
    if (!parsed.at("latency_ms").is_null())
        result.latency_ms = parsed.at("latency_ms").get<double>();
    result.timestamp = parsed.at("timestamp").get<std::uint64_t>();
    if (!parsed.at("error").is_null())
        result.error = parsed.at("error").get<std::string>();
    return result;
}

// A failure carries its text and no latency; a success a latency and no text.
inline void expect_failure(const records::ProbeResult& result, const std::string& error) {
    EXPECT_FALSE(result.success);
    EXPECT_FALSE(result.latency_ms.has_value());
    // value_or gives a missing error a printable text, so the comparison still fails and the
    // message shows that no error was set.
    EXPECT_EQ(result.error.value_or("<none>"), error);
}

inline void expect_success(const records::ProbeResult& result) {
    EXPECT_TRUE(result.success) << result.error.value_or("");
    EXPECT_TRUE(result.latency_ms.has_value());
    EXPECT_FALSE(result.error.has_value());
}

}  // namespace tavrune::probe_test
