#include "client_core/session/xmpp/call/states/vemba_session_manager_state_machine.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client_core/session/xmpp/call/states/call_state_test_support.h"

namespace vemba {
namespace {

using testing::machine_driver;
using testing::qualified;
using testing::table_row;
using Strings = std::vector<std::string>;

const std::string kConnected = "CALLER_STATE_JABBER_CONNECTED";
const std::string kDisconnected = "CALLER_STATE_JABBER_DISCONNECTED";
const std::string kConnecting = "CALLER_STATE_JABBER_CONNECTING";
const std::string kResolving = "CALLER_STATE_CONTACT_FILTER_REQ_SENT";
const std::string kCalling = "CALLER_STATE_CALLING";

const std::string kP2pStart = "action_start_p2p_state_machine(1,false)";

class SessionManagerMachineTest : public testing::call_machine_test {
  protected:
    void make(int32_t start_value) {
        on_thread([&] {
            machine_ = vemba_session_manager_state_machine::create(thread_, target_, start_value);
        });
    }
    void release_machines() override { machine_.reset(); }

    std::string current_name() {
        std::string name = "None";
        on_thread([&] {
            if (auto s = machine_->get_current_state()) name = s->name();
        });
        return name;
    }

    machine_driver driver() {
        using S =
            std::function<std::shared_ptr<caller_session_manager_state>(vemba_call_state_machine&)>;
        static const std::map<std::string, S> states = {
            {kConnected,
             [](auto& m) { return std::make_shared<caller_state_jabber_connected>(m); }},
            {kDisconnected,
             [](auto& m) { return std::make_shared<caller_state_jabber_disconnected>(m); }},
            {kConnecting,
             [](auto& m) { return std::make_shared<caller_state_jabber_connecting>(m); }},
            {kResolving,
             [](auto& m) { return std::make_shared<caller_state_contact_filter_req_sent>(m); }},
            {kCalling, [](auto& m) { return std::make_shared<caller_state_calling>(m); }},
        };
        using M = vemba_session_manager_state_machine;
        static const std::map<std::string, std::function<void(M&)>> events = {
            {"connected", [](M& m) { m.event_jabber_server_connected(); }},
            {"disconnected", [](M& m) { m.event_jabber_server_disconnected(); }},
            {"make_call", [](M& m) { m.event_user_make_call(); }},
            {"resolver_reply", [](M& m) { m.event_xmpp_stanza_contact_resolver_reply(); }},
            {"resolver_error", [](M& m) { m.event_xmpp_stanza_contact_resolver_reply_error(); }},
            {"end_call", [](M& m) { m.event_user_end_call(); }},
            {"cands_succ", [](M& m) { m.event_p2p_cands_succ(); }},
            {"cands_fail", [](M& m) { m.event_p2p_cands_fail(); }},
            {"cands_udp_fail", [](M& m) { m.event_p2p_cands_udp_fail(); }},
            {"negotiation_succ", [](M& m) { m.event_p2p_negotiation_succ(); }},
            {"negotiation_fail", [](M& m) { m.event_p2p_negotiation_fail(); }},
            // As the state's timer calls it: on the state itself.
            {"timeout", [](M& m) { m.get_current_state()->event_state_timeout(); }},
        };
        return {"Session Manager",
                [this](const std::string& s) { machine_->set_state(states.at(s)(*machine_)); },
                [this](const std::string& e) { events.at(e)(*machine_); },
                [this] {
                    auto s = machine_->get_current_state();
                    return std::string(s ? s->name() : "None");
                },
                [this] { return machine_->get_current_state(); }};
    }

    std::shared_ptr<vemba_session_manager_state_machine> machine_;
};

std::string family(const std::string& event) {
    return qualified("caller_session_manager_state", event);
}

TEST_F(SessionManagerMachineTest, EveryEventInEveryState) {
    make(vemba_session_manager_state_machine::kStartConnected);
    const Strings states = {kConnected, kDisconnected, kConnecting, kResolving, kCalling};
    const std::vector<std::pair<std::string, std::string>> events = {
        {"connected", family("event_jabber_server_connected")},
        {"disconnected", family("event_jabber_server_disconnected")},
        {"make_call", family("event_user_make_call")},
        {"resolver_reply", family("event_xmpp_stanza_contact_resolver_reply")},
        {"resolver_error", family("event_xmpp_stanza_contact_resolver_reply_error")},
        {"end_call", family("event_user_end_call")},
        {"cands_succ", family("event_p2p_cands_succ")},
        {"cands_fail", family("event_p2p_cands_fail")},
        {"cands_udp_fail", "vemba::vemba_call_state::event_p2p_cands_udp_fail"},
        {"negotiation_succ", family("event_p2p_negotiation_succ")},
        {"negotiation_fail", family("event_p2p_negotiation_fail")},
        {"timeout", "vemba::state<class vemba::vemba_session_action>::event_state_timeout"},
    };
    const std::string connected = "caller_state_jabber_connected";
    const std::string disconnected = "caller_state_jabber_disconnected";
    const std::string connecting = "caller_state_jabber_connecting";
    const std::string resolving = "caller_state_contact_filter_req_sent";
    const std::string calling = "caller_state_calling";
    const std::vector<table_row> handled = {
        {kConnected,
         "make_call",
         {qualified(connected, "event_user_make_call")},
         {"action_sound_ringback", "action_lock_network", "action_stats_caller_start", kP2pStart,
          "action_caller_ui_dialing", "action_caller_xmpp_stanza_request_contact_resolver"},
         kResolving},
        {kConnected,
         "disconnected",
         {qualified(connected, "event_jabber_server_disconnected")},
         {},
         kDisconnected},

        {kDisconnected,
         "make_call",
         {qualified(disconnected, "event_user_make_call")},
         {"action_sound_ringback", "action_lock_network", "action_stats_caller_start",
          "action_caller_ui_dialing", "action_caller_jabber_server_connect"},
         kConnecting},
        {kDisconnected,
         "connected",
         {qualified(disconnected, "event_jabber_server_connected")},
         {},
         kConnected},

        {kConnecting,
         "connected",
         {qualified(connecting, "event_jabber_server_connected")},
         {kP2pStart, "action_caller_xmpp_stanza_request_contact_resolver"},
         kResolving},
        {kConnecting,
         "disconnected",
         {qualified(connecting, "event_jabber_server_disconnected")},
         {"action_caller_ui_call_error_jabber_connect_fail", "action_cleanup_all"},
         kDisconnected},
        {kConnecting,
         "timeout",
         {qualified(connecting, "event_state_timeout")},
         {"action_caller_ui_call_error_jabber_connect_fail",
          "action_caller_jabber_server_disconnect", "action_cleanup_all"},
         kDisconnected},
        {kConnecting,
         "end_call",
         {qualified(connecting, "event_user_end_call")},
         {"action_ui_end_call", "action_cleanup_all"},
         kDisconnected},

        {kResolving,
         "resolver_reply",
         {qualified(resolving, "event_xmpp_stanza_contact_resolver_reply")},
         {"action_caller_start_caller_sessions"},
         kCalling},
        {kResolving,
         "resolver_error",
         {qualified(resolving, "event_xmpp_stanza_contact_resolver_reply_error")},
         {"action_caller_ui_call_error_contact_resolver_reply_error", "action_cleanup_all"},
         kConnected},
        {kResolving,
         "timeout",
         {qualified(resolving, "event_state_timeout")},
         {"action_caller_ui_call_error_contact_resolver_timeout", "action_cleanup_all"},
         kConnected},
        {kResolving,
         "end_call",
         {qualified(resolving, "event_user_end_call")},
         {"action_ui_end_call", "action_cleanup_all"},
         kConnected},
        {kResolving,
         "disconnected",
         {qualified(resolving, "event_jabber_server_disconnected")},
         {"action_caller_ui_call_error_jabber_disconnected", "action_cleanup_all"},
         kDisconnected},

        {kCalling, "end_call", {qualified(calling, "event_user_end_call")}, {}, kConnected},
        {kCalling,
         "disconnected",
         {qualified(calling, "event_jabber_server_disconnected")},
         {"action_caller_ui_call_error_jabber_disconnected", "action_cleanup_all"},
         kDisconnected},
    };
    check_table(driver(), states, events, handled);
}

TEST_F(SessionManagerMachineTest, StartValueChoosesTheFirstState) {
    struct Case {
        int32_t start_value;
        std::string first;
        Strings transitions;
    };
    const Case cases[] = {
        {0, kConnected, {"Session Manager State Transition: None -> " + kConnected}},
        {1, kDisconnected, {"Session Manager State Transition: None -> " + kDisconnected}},
        {2, "None", {}},
        {-1, "None", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start_value);
        clear_log();
        make(c.start_value);
        EXPECT_EQ(current_name(), c.first);
        EXPECT_EQ(transitions(), c.transitions);
        on_thread([&] { machine_.reset(); });
    }
}

TEST_F(SessionManagerMachineTest, WithoutAStateEventsAreDroppedSilentlyAndResetInstallsConnected) {
    make(2);
    on_thread([&] {
        EXPECT_FALSE(machine_->is_busy());
        machine_->event_user_make_call();
        machine_->event_jabber_server_connected();
        machine_->event_user_end_call();
        machine_->event_p2p_cands_succ();
    });
    settle();
    EXPECT_TRUE(target_->take().empty());
    EXPECT_TRUE(log_texts("DEBUG", "state_machine").empty());
    EXPECT_TRUE(log_texts("INFO", "state_machine").empty());
    on_thread([&] { machine_->reset_state(); });
    EXPECT_EQ(transitions(), (Strings{"Reset state of session manager",
                                      "Session Manager State Transition: None -> " + kConnected}));
    EXPECT_EQ(current_name(), kConnected);
}

TEST_F(SessionManagerMachineTest, ResetStateOnlyLeavesACallState) {
    make(vemba_session_manager_state_machine::kStartConnected);
    auto d = driver();
    struct Case {
        std::string state;
        Strings lines;
    };
    const Case cases[] = {
        {kConnected, {}},
        {kDisconnected, {}},
        {kConnecting,
         {"Reset state of session manager",
          "Session Manager State Transition: " + kConnecting + " -> " + kConnected}},
        {kResolving,
         {"Reset state of session manager",
          "Session Manager State Transition: " + kResolving + " -> " + kConnected}},
        {kCalling,
         {"Reset state of session manager",
          "Session Manager State Transition: " + kCalling + " -> " + kConnected}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        on_thread([&] { d.install(c.state); });
        clear_log();
        on_thread([&] { machine_->reset_state(); });
        EXPECT_EQ(transitions(), c.lines);
        EXPECT_EQ(current_name(), c.lines.empty() ? c.state : kConnected);
        // The reset cancelled the old state's time-out.
        advance(20000);
        EXPECT_TRUE(target_->take().empty());
    }
}

TEST_F(SessionManagerMachineTest, BusyFromTheMakeCallUntilIdle) {
    make(vemba_session_manager_state_machine::kStartConnected);
    auto d = driver();
    const std::map<std::string, bool> busy = {{kConnected, false},
                                              {kDisconnected, false},
                                              {kConnecting, true},
                                              {kResolving, true},
                                              {kCalling, true}};
    for (const auto& [state, expected] : busy) {
        on_thread([&] {
            d.install(state);
            EXPECT_EQ(machine_->is_busy(), expected) << state;
        });
    }
}

TEST_F(SessionManagerMachineTest, ActionsRunAfterTheTransitionAndSeeTheNewState) {
    make(vemba_session_manager_state_machine::kStartDisconnected);
    std::string state_seen;
    bool busy_seen = false;
    // The first action delivers the connection: it must reach the connecting
    // state the make-call handler installed.
    target_->on("action_sound_ringback", [&] {
        state_seen = machine_->get_current_state()->name();
        busy_seen = machine_->is_busy();
        machine_->event_jabber_server_connected();
    });
    on_thread([&] { machine_->event_user_make_call(); });
    settle();
    EXPECT_EQ(state_seen, kConnecting);
    EXPECT_TRUE(busy_seen);
    EXPECT_EQ(target_->take(),
              (Strings{"action_sound_ringback", "action_lock_network", "action_stats_caller_start",
                       "action_caller_ui_dialing", "action_caller_jabber_server_connect", kP2pStart,
                       "action_caller_xmpp_stanza_request_contact_resolver"}));
    EXPECT_EQ(current_name(), kResolving);
}

TEST_F(SessionManagerMachineTest, TimeoutsFireOnceCountedFromTheStatesConstruction) {
    make(vemba_session_manager_state_machine::kStartConnected);
    auto d = driver();
    struct Case {
        std::string state;
        int64_t timeout_ms;
        Strings actions;
        std::string next;
    };
    const Case cases[] = {
        {kConnecting,
         15000,
         {"action_caller_ui_call_error_jabber_connect_fail",
          "action_caller_jabber_server_disconnect", "action_cleanup_all"},
         kDisconnected},
        {kResolving,
         10000,
         {"action_caller_ui_call_error_contact_resolver_timeout", "action_cleanup_all"},
         kConnected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        on_thread([&] { d.install(c.state); });
        settle();
        advance(c.timeout_ms - 1);
        EXPECT_TRUE(target_->take().empty());
        EXPECT_EQ(current_name(), c.state);
        advance(1);
        EXPECT_EQ(target_->take(), c.actions);
        EXPECT_EQ(current_name(), c.next);
        advance(100000);
        EXPECT_TRUE(target_->take().empty()) << "fired twice";
    }
    // A connection 1 ms before the time-out cancels it.
    on_thread([&] { d.install(kConnecting); });
    settle();
    advance(14999);
    on_thread([&] { machine_->event_jabber_server_connected(); });
    settle();
    EXPECT_EQ(target_->take(),
              (Strings{kP2pStart, "action_caller_xmpp_stanza_request_contact_resolver"}));
    advance(1);
    EXPECT_TRUE(target_->take().empty());
    EXPECT_EQ(current_name(), kResolving);
}

}  // namespace
}  // namespace vemba
