// One route trace over a chain of three routers to a target four hops away, against
// `traceroute -I -n -q 1 -N 1` (one ICMP probe at a time, as ours) over the same chain.
// Run as root: trace_bench [benchmark flags]. Prints the time ratios at the end.
//
// Measurements:
//   trace_route/in_process   the trace alone, on a thread inside the host namespace
//   trace_route/process      this program started as `ip netns exec HOST trace_bench --trace-once`
//   traceroute/process       `ip netns exec HOST traceroute ...`, the same start-up road
// Process start-up (several milliseconds) dominates both process figures; the in-process
// figure is the trace itself.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "records/app_config.h"
#include "support/netns.h"
#include "support/router_chain.h"
#include "support/run_process.h"
#include "trace/trace_route.h"

using tavrune::test::RouterChain;
using tavrune::test::run_process;

namespace {

constexpr const char* trace_once_flag = "--trace-once";
constexpr int iterations = 100;

tavrune::records::TargetConfig target_at(const std::string& address) {
    tavrune::records::TargetConfig target;
    target.id = "bench";
    target.address = address;
    target.probe_type = "icmp";
    return target;
}

std::size_t trace_hops(const std::string& address) {
    return tavrune::trace::trace_route(target_at(address), 15).hops.size();
}

struct Setup {
    const RouterChain& chain;
    std::string target;
    std::string self;
};

void trace_in_process(benchmark::State& state, const Setup& setup) {
    for (auto _ : state) {
        double seconds = 0;
        std::size_t hops = 0;
        setup.chain.host().enter([&] {
            const auto start = std::chrono::steady_clock::now();
            hops = trace_hops(setup.target);
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        });
        state.SetIterationTime(seconds);
        if (hops != 4) {
            state.SkipWithError("the trace did not end on the fourth hop");
            break;
        }
    }
}

void trace_in_child(benchmark::State& state, const Setup& setup) {
    for (auto _ : state) {
        const auto run = run_process(
            {"ip", "netns", "exec", setup.chain.host().name(), setup.self, trace_once_flag, setup.target});
        if (run.exit_code != 4) {
            state.SkipWithError("the trace did not end on the fourth hop");
            break;
        }
    }
}

void traceroute_in_child(benchmark::State& state, const Setup& setup) {
    for (auto _ : state) {
        const auto run = run_process({"ip", "netns", "exec", setup.chain.host().name(), "traceroute", "-I",
                                      "-n", "-q", "1", "-N", "1", setup.target});
        if (run.exit_code != 0 || run.out.find(" 4  " + setup.target) == std::string::npos) {
            state.SkipWithError(("traceroute did not reach the target: " + run.err + run.out).c_str());
            break;
        }
    }
}

// Keeps every run's mean real time per iteration, in milliseconds (the unit of every run).
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    RecordingReporter() : ConsoleReporter(OO_None) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                // "name/iterations:N/manual_time" is kept under "name".
                const std::string name = run.benchmark_name();
                mean_ms[name.substr(0, name.find("/iterations"))] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> mean_ms;
};

}  // namespace

int main(int argc, char** argv) {
    // The child mode: one trace, its hop count as the exit status.
    if (argc == 3 && std::string(argv[1]) == trace_once_flag) {
        return static_cast<int>(trace_hops(argv[2]));
    }
    if (const auto why = tavrune::test::netns_unavailable_reason()) {
        std::fprintf(stderr, "trace_bench skipped: %s\n", why->c_str());
        return 0;
    }
    const RouterChain chain(3, "tb");
    const Setup setup{chain, chain.target_address(), "/proc/" + std::to_string(::getpid()) + "/exe"};

    benchmark::RegisterBenchmark("trace_route/in_process", trace_in_process, setup)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(iterations);
    benchmark::RegisterBenchmark("trace_route/process", trace_in_child, setup)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(iterations);
    benchmark::RegisterBenchmark("traceroute/process", traceroute_in_child, setup)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(iterations);

    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& mean = reporter.mean_ms;
    const auto ratio = [&](const char* ours, const char* theirs) {
        if (mean.count(ours) != 0 && mean.count(theirs) != 0 && mean.at(theirs) > 0) {
            std::printf("%s / %s = %.3f\n", ours, theirs, mean.at(ours) / mean.at(theirs));
        }
    };
    ratio("trace_route/process", "traceroute/process");
    ratio("trace_route/in_process", "traceroute/process");
    return 0;
}
