// Runs one route trace and prints its JSON, for cases that need the name lookups of a
// namespace's own /etc files (started with `ip netns exec`).
//   trace_helper ID ADDRESS PROBE_TYPE MAX_HOPS

#include <cstdio>
#include <string>

#include "records/app_config.h"
#include "records/trace_result.h"
#include "trace/trace_route.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: trace_helper ID ADDRESS PROBE_TYPE MAX_HOPS\n");
        return 2;
    }
    tavrune::records::TargetConfig target;
    target.id = argv[1];
    target.address = argv[2];
    target.probe_type = argv[3];
    const unsigned long max_hops = std::stoul(argv[4]);
    if (max_hops > 255) {
        std::fprintf(stderr, "MAX_HOPS must fit in 8 bits\n");
        return 2;
    }
    std::string out;
    tavrune::records::trace_result_to_json(
        tavrune::trace::trace_route(target, static_cast<std::uint8_t>(max_hops)), out);
    std::fputs(out.c_str(), stdout);
    return 0;
}
