// One route trace over a chain of three routers to a target four hops away, against
// `traceroute -I -n -q 1 -N 1` (one ICMP probe at a time, as ours) over the same chain.
// Run as root: trace_bench [benchmark flags]. Prints the time ratios at the end.
//
// Measurements:
//   trace_route/in_process   the trace alone, on a thread inside the host namespace
//   trace_route/process      this program started as `ip netns exec HOST trace_bench --trace-once`
//   traceroute/process       `ip netns exec HOST traceroute ...`: same start-up road as the above
//   trace_route/startup      the first again with a maximum of 0 hops: start-up and exit only
//   traceroute/startup       `traceroute --version` the same way
// The last ratio compares the traces with each program's start-up taken off.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "support/netns.h"
#include "support/router_chain.h"
#include "support/run_process.h"
#include "trace/trace_route.h"

using tavrune::test::RouterChain;
using tavrune::test::run_process;

namespace {

constexpr const char* trace_once_flag = "--trace-once";

tavrune::config::TargetConfig target_at(const std::string& address) {
    tavrune::config::TargetConfig target;
    target.id = "bench";
    target.address = address;
    target.probe_type = "icmp";
    return target;
}

// The child mode: one trace, its hop count as the exit status.
int trace_once(const std::string& address, std::uint8_t max_hops) {
    return static_cast<int>(tavrune::trace::trace_route(target_at(address), max_hops).hops.size());
}

// Keeps every run's mean real time per iteration, in milliseconds (the unit of every run).
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    RecordingReporter() : ConsoleReporter(OO_None) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                // "name/iterations:20/manual_time" is kept under "name".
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
    if (argc == 4 && std::string(argv[1]) == trace_once_flag) {
        return trace_once(argv[2], std::string(argv[3]) == "0" ? 0 : 15);
    }
    if (const auto why = tavrune::test::netns_unavailable_reason()) {
        std::fprintf(stderr, "trace_bench skipped: %s\n", why->c_str());
        return 0;
    }
    const RouterChain chain(3, "tb");
    const std::string target = chain.target_address();
    const std::string host = chain.host().name();
    const std::string self = "/proc/" + std::to_string(::getpid()) + "/exe";

    benchmark::RegisterBenchmark(
        "trace_route/in_process",
        [&](benchmark::State& state) {
            for (auto _ : state) {
                double seconds = 0;
                std::size_t hops = 0;
                chain.host().enter([&] {
                    const auto start = std::chrono::steady_clock::now();
                    hops = tavrune::trace::trace_route(target_at(target), 15).hops.size();
                    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                });
                state.SetIterationTime(seconds);
                if (hops != 4) {
                    state.SkipWithError("the trace did not end on the fourth hop");
                    break;
                }
            }
        })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(20);

    benchmark::RegisterBenchmark("trace_route/process",
                                 [&](benchmark::State& state) {
                                     for (auto _ : state) {
                                         const auto run = run_process({"ip", "netns", "exec", host, self,
                                                                       trace_once_flag, target, "15"});
                                         if (run.exit_code != 4) {
                                             state.SkipWithError("the trace did not end on the fourth hop");
                                             break;
                                         }
                                     }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(20);

    benchmark::RegisterBenchmark("trace_route/startup",
                                 [&](benchmark::State& state) {
                                     for (auto _ : state) {
                                         const auto run = run_process({"ip", "netns", "exec", host, self,
                                                                       trace_once_flag, target, "0"});
                                         if (run.exit_code != 0) {
                                             state.SkipWithError("the empty trace failed");
                                             break;
                                         }
                                     }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(20);

    benchmark::RegisterBenchmark(
        "traceroute/process",
        [&](benchmark::State& state) {
            for (auto _ : state) {
                const auto run = run_process(
                    {"ip", "netns", "exec", host, "traceroute", "-I", "-n", "-q", "1", "-N", "1", target});
                if (run.exit_code != 0 || run.out.find(" 4  " + target) == std::string::npos) {
                    state.SkipWithError(
                        ("traceroute did not reach the target: " + run.err + run.out).c_str());
                    break;
                }
            }
        })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(20);

    benchmark::RegisterBenchmark(
        "traceroute/startup",
        [&](benchmark::State& state) {
            for (auto _ : state) {
                const auto run = run_process({"ip", "netns", "exec", host, "traceroute", "--version"});
                if (run.exit_code != 0) {
                    state.SkipWithError("traceroute --version failed");
                    break;
                }
            }
        })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(20);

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
    ratio("trace_route/in_process", "traceroute/process");
    ratio("trace_route/process", "traceroute/process");
    const char* keys[] = {"trace_route/process", "trace_route/startup", "traceroute/process",
                          "traceroute/startup"};
    bool all = true;
    for (const char* key : keys) {
        all = all && mean.count(key) != 0;
    }
    if (all) {
        const double ours = mean.at(keys[0]) - mean.at(keys[1]);
        const double theirs = mean.at(keys[2]) - mean.at(keys[3]);
        std::printf("trace without start-up: ours %.3f ms, traceroute %.3f ms, ratio %.3f\n", ours, theirs,
                    theirs > 0 ? ours / theirs : 0.0);
    }
    return 0;
}
