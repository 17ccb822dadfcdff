/*
 * Checks that trace_result_to_json appends a TraceResult as compact JSON to a string it does not
 * clear. Keys come in a fixed order: target_id, target_address, hops (each with ttl, address,
 * latency_ms, timeout) and timestamp. An absent or infinite latency is written as null, and a
 * whole latency keeps its .0. The timestamp is written in full, up to the largest 64-bit unsigned
 * value. Texts are JSON-escaped, with non-ASCII left as UTF-8.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "records/trace_result.h"

using tavrune::records::TraceHop;
using tavrune::records::TraceResult;

namespace {

struct JsonCase {
    const char* name;
    TraceResult result;
    const char* json;
};

// Results are brace-initialised as id, address, hops and timestamp. Hops are brace-initialised as
// ttl, address, optional latency and timeout flag.
const JsonCase json_cases[] = {
    {"silent third hop",
     {"t1", "10.0.0.9", {{3, "***", std::nullopt, true}}, 1700000000123},
     R"({"target_id":"t1","target_address":"10.0.0.9","hops":[{"ttl":3,"address":"***","latency_ms":null,"timeout":true}],"timestamp":1700000000123})"},
    {"no hops",
     {"t2", "example.test", {}, 0},
     R"({"target_id":"t2","target_address":"example.test","hops":[],"timestamp":0})"},
    {"answered hops in order, whole-millisecond latencies",
     {"t3",
      "10.0.0.9",
      {{1, "10.0.0.1", 0.0, false}, {2, "***", std::nullopt, true}, {255, "10.0.0.9", 12.0, false}},
      18446744073709551615ULL},
     R"({"target_id":"t3","target_address":"10.0.0.9","hops":[{"ttl":1,"address":"10.0.0.1","latency_ms":0.0,"timeout":false},{"ttl":2,"address":"***","latency_ms":null,"timeout":true},{"ttl":255,"address":"10.0.0.9","latency_ms":12.0,"timeout":false}],"timestamp":18446744073709551615})"},
    {"not-finite latency written as null",
     {"t4", "h", {{1, "10.0.0.1", std::numeric_limits<double>::infinity(), false}}, 5},
     R"({"target_id":"t4","target_address":"h","hops":[{"ttl":1,"address":"10.0.0.1","latency_ms":null,"timeout":false}],"timestamp":5})"},
    {"texts escaped",
     {"id \"q\" \\ \n", "名字\t.test", {}, 1},
     R"({"target_id":"id \"q\" \\ \n","target_address":"名字\t.test","hops":[],"timestamp":1})"},
};

TEST(TraceResultJson, WritesKeysInDeclarationOrder) {
    for (const auto& c : json_cases) {
        // Starting with text shows that the JSON is appended after the existing contents, not
        // written over them.
        std::string out = "prefix:";
        trace_result_to_json(c.result, out);
        EXPECT_EQ(out, std::string("prefix:") + c.json) << c.name;
    }
}

}  // namespace
