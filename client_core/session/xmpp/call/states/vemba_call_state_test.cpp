#include "include/vemba/vemba_call_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "client_core/session/xmpp/call/states/call_state_test_support.h"
#include "client_core/session/xmpp/call/states/vemba_session_manager_state_machine.h"

namespace vemba {
namespace {

using Strings = std::vector<std::string>;

// A state that counts its time-outs.
class probe_state : public vemba_call_state {
  public:
    probe_state(vemba_call_state_machine& machine, int32_t id, bool busy, int32_t timeout_ms,
                std::atomic<int>& timeouts)
        : vemba_call_state(id, machine, busy, timeout_ms), timeouts_(timeouts) {}
    void event_state_timeout() override { ++timeouts_; }

  private:
    std::atomic<int>& timeouts_;
};

// Implements one action, as the session classes do.
class one_action_target final : public vemba_session_action {
  public:
    one_action_target() : vemba_session_action("CalleR") {}
    void action_caller_xmpp_stanza_send_initiate() override {
        log_action("vemba::vemba_caller_session::action_caller_xmpp_stanza_send_initiate");
    }
};

class CallStateFrameworkTest : public testing::call_machine_test {
  protected:
    void SetUp() override {
        call_machine_test::SetUp();
        on_thread([&] {
            machine_ = std::make_shared<vemba_call_state_machine>("Test", thread_, target_);
        });
    }
    void release_machines() override { machine_.reset(); }

    std::shared_ptr<probe_state> probe(int32_t id, bool busy, int32_t timeout_ms) {
        return std::make_shared<probe_state>(*machine_, id, busy, timeout_ms, timeouts_);
    }

    std::atomic<int> timeouts_{0};
    std::shared_ptr<vemba_call_state_machine> machine_;
};

TEST_F(CallStateFrameworkTest, StateNamesComeFromTheIdAndUnknownIdsAreIncorrect) {
    struct Case {
        int32_t id;
        const char* name;
    };
    const Case cases[] = {
        {0, "CALLER_SESSION_STATE_START"},
        {1, "CALLER_SESSION_MANAGER_STATE_START"},
        {7, "CALLER_STATE_ESTABLISHED"},
        {13, "CALLEE_STATE_START"},
        {17, "CALLEE_STATE_JABBER_CONNECTING_USER_ACCEPTED"},
        {28, "P2P_STATE_START"},
        {32, "P2P_STATE_CANDS_READY"},
        {33, "CALL_STATE_INCORRECT"},
        {40, "CALL_STATE_INCORRECT"},
        {-1, "CALL_STATE_INCORRECT"},
        {INT_MIN, "CALL_STATE_INCORRECT"},
    };
    for (const auto& c : cases) EXPECT_STREQ(call_state_name(c.id), c.name) << c.id;

    on_thread([&] {
        machine_->change_state(probe(40, false, -1));
        machine_->change_state(probe(-1, false, -1));
    });
    EXPECT_EQ(transitions(), (Strings{"Test State Transition: None -> CALL_STATE_INCORRECT",
                                      "Test State Transition: CALL_STATE_INCORRECT -> "
                                      "CALL_STATE_INCORRECT"}));
}

TEST_F(CallStateFrameworkTest, BusyFollowsTheCurrentState) {
    on_thread([&] {
        EXPECT_FALSE(machine_->is_busy());
        machine_->change_state(probe(4, true, -1));
        EXPECT_TRUE(machine_->is_busy());
        machine_->change_state(probe(2, false, -1));
        EXPECT_FALSE(machine_->is_busy());
    });
}

TEST_F(CallStateFrameworkTest, ReinstallingTheCurrentStateKeepsItsTimeout) {
    on_thread([&] { machine_->change_state(probe(4, true, 1000)); });
    settle();  // the timer is scheduled
    advance(500);
    on_thread([&] { machine_->change_state(machine_->get_current_state()); });
    EXPECT_EQ(transitions().back(),
              "Test State Transition: CALLER_STATE_JABBER_CONNECTING -> "
              "CALLER_STATE_JABBER_CONNECTING");
    advance(499);
    EXPECT_EQ(timeouts_, 0);
    advance(1);
    EXPECT_EQ(timeouts_, 1);
    advance(10000);
    EXPECT_EQ(timeouts_, 1);
    on_thread([&] { EXPECT_EQ(machine_->get_current_state()->timer_id(), -1); });
}

TEST_F(CallStateFrameworkTest, ATimeoutNeverRunsOnAReplacedOrDestroyedState) {
    // Replaced (or destroyed) while its firing is already due and queued
    // behind the closure that replaces it.
    on_thread([&] { machine_->change_state(probe(4, true, 100)); });
    on_thread([&] {
        clock_.advance(100);
        machine_->change_state(probe(2, false, -1));
    });
    settle();
    std::shared_ptr<probe_state> loose;
    on_thread([&] { loose = probe(5, true, 100); });
    on_thread([&] {
        clock_.advance(100);
        loose.reset();
    });
    advance(1000);
    EXPECT_EQ(timeouts_, 0);
    EXPECT_EQ(scheduled_timers(), 0u);
}

TEST_F(CallStateFrameworkTest, ActionsATargetLacksLogAnErrorWithTheTargetsName) {
    auto manager = std::make_shared<one_action_target>();
    struct Case {
        std::shared_ptr<vemba_session_action> target;
        void (vemba_session_action::*action)();
        std::string line;
    };
    const Case cases[] = {
        {manager, &vemba_session_action::action_pipeline_start,
         "ERROR|call_state|CalleR Action: vemba::vemba_session_action::action_pipeline_start NOT "
         "implemented !!!"},
        {manager, &vemba_session_action::action_caller_xmpp_stanza_send_initiate,
         "INFO|call_state|CalleR Action: "
         "vemba::vemba_caller_session::action_caller_xmpp_stanza_send_initiate"},
    };
    for (const auto& c : cases) {
        clear_log();
        on_thread([&] { ((*c.target).*c.action)(); });
        EXPECT_EQ(log_->lines(), Strings{c.line});
    }
    clear_log();
    on_thread([&] { manager->action_start_p2p_state_machine(CALL_ROLE_DEFAULT, true); });
    EXPECT_EQ(log_texts("ERROR", "call_state"),
              Strings{"CalleR Action: vemba::vemba_session_action::action_start_p2p_state_machine "
                      "NOT implemented !!!"});
}

// A handler run off the machine's message thread breaks its contract.
class CallMachineDeathTest : public testing::call_machine_test {};

TEST_F(CallMachineDeathTest, AnEventDeliveredOffTheMessageThreadAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct bare_target final : vemba_session_action {
        bare_target() : vemba_session_action("Session Manager") {}
    };
    auto bare = std::make_shared<bare_target>();
    std::shared_ptr<vemba_session_manager_state_machine> machine;
    on_thread([&] { machine = vemba_session_manager_state_machine::create(thread_, bare, 0); });
    EXPECT_DEATH(machine->event_user_make_call(), "thread check failed");
    on_thread([&] { machine.reset(); });
}

// A default of the interface reached through a machine: nothing else happens.
class DefaultActionsTest : public testing::call_machine_test {};

TEST_F(DefaultActionsTest, EveryDefaultOnlyLogs) {
    struct bare_target final : vemba_session_action {
        bare_target() : vemba_session_action("Session Manager") {}
    };
    auto bare = std::make_shared<bare_target>();
    std::shared_ptr<vemba_session_manager_state_machine> machine;
    on_thread([&] {
        machine = vemba_session_manager_state_machine::create(thread_, bare, 0);
        machine->event_user_make_call();
    });
    settle();
    const std::string prefix = "Session Manager Action: vemba::vemba_session_action::";
    EXPECT_EQ(log_texts("ERROR", "call_state"),
              (Strings{prefix + "action_sound_ringback NOT implemented !!!",
                       prefix + "action_lock_network NOT implemented !!!",
                       prefix + "action_stats_caller_start NOT implemented !!!",
                       prefix + "action_start_p2p_state_machine NOT implemented !!!",
                       prefix + "action_caller_ui_dialing NOT implemented !!!",
                       prefix + "action_caller_xmpp_stanza_request_contact_resolver NOT "
                                "implemented !!!"}));
    on_thread([&] { machine.reset(); });
}

// Nothing keeps a finished session, its machine and its last state alive but
// the actions still queued, which hold their target until they have run.
TEST_F(DefaultActionsTest, AFinishedSessionIsFreedOnceItsActionsHaveRun) {
    std::weak_ptr<vemba_session_action> target;
    std::weak_ptr<vemba_session_manager_state_machine> machine;
    std::weak_ptr<state<vemba_session_action>> last_state;
    on_thread([&] {
        auto session = std::make_shared<testing::recording_action_target>();
        auto owned = vemba_session_manager_state_machine::create(thread_, session, 0);
        owned->event_user_make_call();  // six actions queued, a 10000 ms time-out armed
        target = session;
        machine = owned;
        last_state = owned->get_current_state();
        // The owner lets go while the actions wait.
    });
    EXPECT_TRUE(machine.expired());
    EXPECT_TRUE(last_state.expired());
    settle();
    EXPECT_TRUE(target.expired());
    advance(20000);  // the freed state's time-out never runs
    EXPECT_EQ(scheduled_timers(), 0u);
}

TEST_F(DefaultActionsTest, ActionsForATargetThatIsGoneAreDroppedWithAWarning) {
    auto session = std::make_shared<testing::recording_action_target>();
    std::shared_ptr<vemba_session_manager_state_machine> machine;
    on_thread([&] { machine = vemba_session_manager_state_machine::create(thread_, session, 1); });
    session.reset();
    on_thread([&] { machine->event_user_make_call(); });
    settle();
    EXPECT_EQ(log_texts("WARN", "call_state").size(), 5u);
    on_thread([&] {
        EXPECT_STREQ(machine->get_current_state()->name(), "CALLER_STATE_JABBER_CONNECTING");
        machine.reset();
    });
}

}  // namespace
}  // namespace vemba
