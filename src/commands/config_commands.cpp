/*
 * Command bodies that read and change the configuration held in AppState. Every change is made on
 * a copy. save_and_replace first writes that copy to the configuration file and only then swaps it
 * into the state. A failed write therefore leaves the configuration in memory untouched, and its
 * error becomes the command's answer. Reads answer JSON made from a copy of the state.
 */
#include <algorithm>

#include "commands/autostart.h"
#include "commands/commands.h"
#include "commands/target_id.h"
#include "config/config_file.h"
#include "records/config_json.h"

namespace tavrune::commands {

namespace {

// Writes `next` to the configuration file and, only once it is written, makes it current.
platform::Status save_and_replace(config::AppState& state, const records::AppConfig& next) {
    // Writing comes first; if it fails, state.replace is never reached.
    if (auto saved = config::save_config_file(next); !saved) {
        return saved;
    }
    // The state takes the configuration only after the file write has succeeded.
    state.replace(next);
    return {};
}

bool id_in_use(const records::AppConfig& config, const std::string& id) {
    return std::any_of(config.targets.begin(), config.targets.end(),
                       [&](const records::TargetConfig& target) { return target.id == id; });
}

}  // namespace

BodyResult get_config(config::AppState& state) {
    // The answer is built from a copy, so it reflects one consistent configuration even if another
    // call replaces it.
    return records::app_config_to_json(state.copy());
}

BodyResult save_config(const AppHandle& app, records::AppConfig next) {
    auto& state = app.states->state<config::AppState>();
    if (auto saved = save_and_replace(state, next); !saved) {
        return platform::fail(saved.error());
    }
    // The start-at-logon entry follows the saved setting; its failure is not the save's.
    [[maybe_unused]] const platform::Status applied =
        next.general.auto_start ? enable_autostart() : disable_autostart();
    return std::string("null");
}

BodyResult add_target(const AppHandle& app, records::TargetConfig target) {
    auto& state = app.states->state<config::AppState>();
    auto next = state.copy();
    // Every target keeps an id of its own: an empty id or one already taken is replaced.
    if (target.id.empty() || id_in_use(next, target.id)) {
        // Draws ids until one is unused; for example, adding a second target with id "a" gives it
        // a fresh uuid.
        do {
            target.id = random_uuid();
        } while (id_in_use(next, target.id));
    }
    next.targets.push_back(target);
    if (auto saved = save_and_replace(state, next); !saved) {
        return platform::fail(saved.error());
    }
    // The answer carries the target with its final id, which may differ from the one sent.
    return records::target_config_to_json(target);
}

BodyResult update_target(const AppHandle& app, records::TargetConfig target) {
    auto& state = app.states->state<config::AppState>();
    auto next = state.copy();
    const auto found =
        std::find_if(next.targets.begin(), next.targets.end(),
                     [&](const records::TargetConfig& stored) { return stored.id == target.id; });
    // An unknown id replaces nothing, yet the unchanged copy is still saved and the answer is
    // null.
    if (found != next.targets.end()) {
        *found = std::move(target);
    }
    if (auto saved = save_and_replace(state, next); !saved) {
        return platform::fail(saved.error());
    }
    return std::string("null");
}

BodyResult remove_target(const AppHandle& app, const std::string& target_id) {
    auto& state = app.states->state<config::AppState>();
    auto next = state.copy();
    // Every target with this id is removed; an unknown id removes none, but the copy is still
    // written.
    std::erase_if(next.targets, [&](const records::TargetConfig& stored) { return stored.id == target_id; });
    if (auto saved = save_and_replace(state, next); !saved) {
        return platform::fail(saved.error());
    }
    return std::string("null");
}

BodyResult list_targets(config::AppState& state) {
    return records::target_list_to_json(state.copy().targets);
}

// Both arguments are ignored; the call always succeeds.
BodyResult update_target_status(config::AppState&, std::vector<records::TargetStatus>) {
    return std::string("null");
}

}  // namespace tavrune::commands
