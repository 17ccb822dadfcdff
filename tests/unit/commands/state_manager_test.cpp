/*
 * Tests StateManager, which keeps at most one state object per type and hands it back by type:
 * manage builds one, manage_shared adopts a shared_ptr, try_state returns null for a type not yet
 * managed and state dies with a message naming the type. Commands run through invoke_handler take
 * their state from the manager in the AppHandle and answer with a fixed error text when it is
 * missing, while dispatch returns nullopt for a name it does not know. random_uuid is checked for
 * the version 4 form and for uniqueness.
 */
#include "commands/state_manager.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "commands/invoke_handler.h"
#include "commands/target_id.h"
#include "config/app_state.h"
#include "storage/db_state.h"
#include "support/recording_sink.h"

using namespace tavrune;

TEST(StateManager, OneStatePerTypeFoundByItsType) {
    commands::StateManager states;
    EXPECT_EQ(states.try_state<config::AppState>(), nullptr);
    EXPECT_TRUE(states.manage<config::AppState>());
    // try_state points at the managed object itself, so the theme set through it is what state
    // reads back later.
    auto first = states.try_state<config::AppState>();
    ASSERT_NE(first, nullptr);
    first->config.general.theme = "light";
    // A second registration of the same type is refused and changes nothing.
    EXPECT_FALSE(states.manage<config::AppState>());
    EXPECT_EQ(states.state<config::AppState>().config.general.theme, "light");
    EXPECT_EQ(states.try_state<storage::DbState>(), nullptr);
    // manage_shared takes an object built outside the manager.
    EXPECT_TRUE(states.manage_shared(std::make_shared<storage::DbState>()));
    EXPECT_NE(states.try_state<storage::DbState>(), nullptr);
}

TEST(StateManagerDeathTest, StateBehindTheHandleMustBeManaged) {
    commands::StateManager states;
    // EXPECT_DEATH treats the expected message as a regular expression, hence the escaped
    // parentheses.
    EXPECT_DEATH(states.state<config::AppState>(),
                 "state\\(\\) called before manage\\(\\) for tavrune::config::AppState");
}

TEST(Dispatcher, StateArgumentsThatAreNotManagedAnswerAnErrorText) {
    commands::StateManager states;
    // No state is managed, so every command that takes state must fail the same way.
    const commands::AppHandle app{&states, std::make_shared<test::RecordingSink>()};
    const struct {
        const char* command;
        nlohmann::json args;
    } cases[] = {
        {"get_config", nlohmann::json::object()},
        {"list_targets", nlohmann::json::object()},
        // The state is taken before any argument is read.
        {"update_target_status", nlohmann::json::object()},
        {"get_events", {{"limit", -1}}},
        {"get_probe_results", nlohmann::json::object()},
    };
    for (const auto& c : cases) {
        int answers = 0;
        commands::CommandAnswer answer;
        const bool handled =
            commands::invoke_handler(app, {c.command, c.args}, [&](commands::CommandAnswer given) {
                ++answers;
                answer = std::move(given);
            });
        EXPECT_TRUE(handled) << c.command;
        EXPECT_EQ(answers, 1) << c.command;
        EXPECT_EQ(answer, commands::CommandAnswer::error(
                              std::string("state not managed for field `state` on command `") + c.command +
                              "`. You must call `.manage()` before using this command"))
            << c.command;
    }
    // Command names match with case, so a different case is an unknown command and gets no answer
    // at all.
    EXPECT_EQ(commands::dispatch(app, {"Get_config", nlohmann::json::object()}), std::nullopt);
}

TEST(TargetIds, RandomVersionFourUuids) {
    // Lowercase hex, a version digit of 4 and a variant digit of 8, 9, a or b.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const auto id = commands::random_uuid();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    // A thousand draws with no repeat.
    EXPECT_EQ(seen.size(), 1000u);
}
