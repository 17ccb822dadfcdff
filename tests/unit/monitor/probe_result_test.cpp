// The JSON form of probe results, and probe types that are not recognised (no network).

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "monitor/probe_target.h"
#include "records/probe_result.h"

namespace tavrune::monitor {
namespace {

// One named case: a result and the exact JSON text it must give.
struct JsonCase {
    const char* name;
    records::ProbeResult result;
    const char* json;
};

TEST(ProbeResultJson, WritesTheKeysInOrderWithNullsForAbsentValues) {
    // Keys come in field order, a whole latency keeps a fractional part (12.0, 0.0), other
    // fractions print as given, a non-finite latency becomes null, and texts are escaped as in
    // JSON.
    const JsonCase cases[] = {
        {"success with a whole latency",
         {"web", true, 12.0, 1700000000123, std::nullopt},
         R"({"target_id":"web","success":true,"latency_ms":12.0,"timestamp":1700000000123,"error":null})"},
        {"sub-millisecond echo",
         {"gw", true, 0.0, 5, std::nullopt},
         R"({"target_id":"gw","success":true,"latency_ms":0.0,"timestamp":5,"error":null})"},
        {"fractional latency",
         {"t", true, 1.234567, 7, std::nullopt},
         R"({"target_id":"t","success":true,"latency_ms":1.234567,"timestamp":7,"error":null})"},
        {"failure",
         {"gw", false, std::nullopt, 1700000000999, "ICMP 探测失败"},
         R"({"target_id":"gw","success":false,"latency_ms":null,"timestamp":1700000000999,"error":"ICMP 探测失败"})"},
        {"escaped texts",
         {"a\"b", false, std::nullopt, 0, "line\nnext \\ \x01"},
         R"({"target_id":"a\"b","success":false,"latency_ms":null,"timestamp":0,"error":"line\nnext \\ \u0001"})"},
        {"latency that is not finite",
         {"t", true, std::numeric_limits<double>::infinity(), 1, std::nullopt},
         R"({"target_id":"t","success":true,"latency_ms":null,"timestamp":1,"error":null})"},
    };
    for (const JsonCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting the buffer with "[" shows that probe_result_to_json appends to what it holds
        // instead of replacing it.
        std::string out = "[";
        probe_result_to_json(c.result, out);
        EXPECT_EQ(out, std::string("[") + c.json);
    }
}

// Wall-clock milliseconds since the epoch; the probe's timestamp must fall between two such
// readings, so it has to use the same clock and unit.
std::uint64_t now_ms() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

TEST(ProbeTargetSelection, UnknownProbeTypesFailAtOnceWithTheTimestampSet) {
    // Type names match exactly: other letter cases, a trailing blank, the empty name and an
    // unknown name are all unrecognised.
    for (const char* type : {"ICMP", "Tcp", "HTTP", "", "icmp ", "ping"}) {
        SCOPED_TRACE(type);
        records::TargetConfig target;
        target.id = "id-7";
        target.address = "127.0.0.1";
        target.probe_type = type;
        const std::uint64_t before = now_ms();
        const records::ProbeResult result = probe_target(target, 3000);
        const std::uint64_t after = now_ms();
        EXPECT_EQ(result.target_id, "id-7");
        EXPECT_FALSE(result.success);
        EXPECT_FALSE(result.latency_ms);
        // The error text is a fixed prefix followed by the type exactly as given.
        EXPECT_EQ(result.error.value_or(""), std::string("未知探测类型: ") + type);
        // Even a failure carries the time it was made.
        EXPECT_GE(result.timestamp, before);
        EXPECT_LE(result.timestamp, after);
    }
}

}  // namespace
}  // namespace tavrune::monitor
