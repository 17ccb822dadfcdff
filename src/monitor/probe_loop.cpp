/*
 * Runs the probe thread's cycles until a shared stop flag is set. Each cycle takes a fresh copy of
 * the configuration, probes every enabled target in turn, stores each result, and keeps per-target
 * status in a map that lives only as long as the loop. A change between online and offline emits a
 * status and an alert and stores an event; every probe then emits a probe event and the status.
 * Between cycles the sleep callback runs once per second of the pause, with the flag checked
 * before each call.
 */
#include "monitor/probe_loop.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "monitor/emit.h"
#include "monitor/probe_target.h"
#include "storage/inserts.h"

namespace tavrune::monitor {

namespace {

// Caps a probe's time-out: a target probed every 60 s gets 30000 ms, one probed every 5 s gets
// 5000 ms.
constexpr std::uint64_t max_timeout_secs = 30;
constexpr std::uint64_t pause_without_targets_secs = 5;

enum class Transition { none, down, up };

// Pauses for the smallest interval among enabled targets, so the most frequent target is not
// delayed; intervals 10 and 0 give 1 s, since 0 is raised to 1, and no enabled target gives 5 s.
std::uint64_t pause_secs(const records::AppConfig& config) {
    std::optional<std::uint64_t> smallest;
    for (const auto& target : config.targets) {
        if (target.enabled) {
            smallest = std::min(smallest.value_or(target.interval_secs), target.interval_secs);
        }
    }
    if (!smallest) {
        return pause_without_targets_secs;
    }
    return *smallest == 0 ? 1 : *smallest;
}

records::TargetStatus new_status(const records::TargetConfig& target) {
    records::TargetStatus status;
    status.target_id = target.id;
    status.address = target.address;
    status.probe_type = target.probe_type;
    return status;
}

// Records the result on the status and reports a transition. A success resets the failure count;
// with a threshold of 3, failures one and two change nothing and the third marks an online target
// down, while later failures keep counting without another down.
Transition decide(records::TargetStatus& status, const records::ProbeResult& result,
                  std::uint32_t fail_threshold) {
    status.last_probe_ts = result.timestamp;
    status.last_latency_ms = result.latency_ms;
    status.last_error = result.error;
    if (result.success) {
        status.fail_count = 0;
        if (!status.online) {
            status.online = true;
            return Transition::up;
        }
        return Transition::none;
    }
    ++status.fail_count;
    if (status.online && status.fail_count >= fail_threshold) {
        status.online = false;
        return Transition::down;
    }
    return Transition::none;
}

// The status event goes out before the alert; the down message and the stored event detail both
// name the threshold.
void report_transition(storage::DbState& db, records::EventSink& sink, const records::TargetConfig& target,
                       const records::TargetStatus& status, const records::ProbeResult& result,
                       Transition transition, std::uint32_t fail_threshold) {
    const bool up = transition == Transition::up;
    const std::string event_type = up ? "up" : "down";
    const std::string threshold = std::to_string(fail_threshold);
    (void)emit_target_status(sink, status);
    records::AlertPayload alert;
    alert.target_id = target.id;
    alert.target_address = target.address;
    alert.event_type = event_type;
    alert.latency_ms = result.latency_ms;
    alert.timestamp = result.timestamp;
    alert.message = up ? "目标 " + target.address + " 已恢复"
                       : "目标 " + target.address + " 连续 " + threshold + " 次探测失败";
    (void)emit_alert(sink, alert);
    storage::insert_event(db, target.id, event_type, result.timestamp,
                          up ? "自动恢复" : "连续 " + threshold + " 次失败");
}

void run_cycles(config::AppState& app, storage::DbState& db, records::EventSink& sink,
                const std::atomic<bool>& stop, const SleepOneSecond& sleep) {
    if (stop.load()) {
        return;
    }
    std::map<std::string, records::TargetStatus> status_map;
    for (;;) {
        const records::AppConfig config = app.copy();
        const std::uint32_t fail_threshold = config.general.fail_threshold;
        for (const auto& target : config.targets) {
            if (!target.enabled) {
                continue;
            }
            if (stop.load()) {
                return;
            }
            const records::ProbeResult result =
                probe_target(target, std::min(target.interval_secs, max_timeout_secs) * 1000);
            storage::insert_probe_result(db, result);
            auto entry = status_map.find(target.id);
            if (entry == status_map.end()) {
                entry = status_map.emplace(target.id, new_status(target)).first;
            }
            records::TargetStatus& status = entry->second;
            const Transition transition = decide(status, result, fail_threshold);
            if (transition != Transition::none) {
                report_transition(db, sink, target, status, result, transition, fail_threshold);
            }
            emit_probe_event(sink, result.target_id, result.success, result.latency_ms, result.timestamp);
            (void)emit_target_status(sink, status);
        }
        for (std::uint64_t second = pause_secs(config); second > 0; --second) {
            if (stop.load()) {
                return;
            }
            sleep();
        }
        // Checked again after the pause, so a stop set during the last sleep ends the loop before
        // another cycle.
        if (stop.load()) {
            return;
        }
    }
}

}  // namespace

void sleep_one_second() {
    std::this_thread::sleep_for(std::chrono::seconds(1));
}

void probe_loop(config::AppState& app, storage::DbState& db, records::EventSink& sink,
                std::shared_ptr<std::atomic<bool>> stop_flag, const SleepOneSecond& sleep) {
    // Without a stop flag nothing is probed.
    if (stop_flag) {
        run_cycles(app, db, sink, *stop_flag, sleep);
    }
}

}  // namespace tavrune::monitor
