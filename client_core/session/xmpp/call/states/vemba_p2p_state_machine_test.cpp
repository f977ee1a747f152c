#include "client_core/session/xmpp/call/states/vemba_p2p_state_machine.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "client_core/session/xmpp/call/states/call_state_test_support.h"

namespace vemba {
namespace {

using testing::machine_driver;
using testing::qualified;
using testing::table_row;
using Strings = std::vector<std::string>;

// The P2P states read their machine's own settings, so they can only be built
// with a P2P machine.
static_assert(!std::is_constructible_v<p2p_state_start, vemba_call_state_machine&>);
static_assert(std::is_constructible_v<p2p_state_start, vemba_p2p_state_machine&>);

const std::string kStart = "P2P_STATE_START";
const std::string kDynConf = "P2P_STATE_DYN_CONF_REQ_SENT";
const std::string kUdp = "P2P_STATE_CANDS_REQ_SENT";
const std::string kTcp = "P2P_STATE_CANDS_TCP_REQ_SENT";
const std::string kReady = "P2P_STATE_CANDS_READY";

class P2pMachineTest : public testing::call_machine_test {
  protected:
    void make(bool request_turn_only) {
        on_thread([&] {
            machine_ = vemba_p2p_state_machine::create(thread_, target_, CALL_ROLE_DEFAULT,
                                                       request_turn_only);
        });
        settle();
    }
    void release_machines() override { machine_.reset(); }

    std::string current_name() {
        std::string name = "None";
        on_thread([&] {
            if (auto s = machine_->get_current_state()) name = s->name();
        });
        return name;
    }
    void deliver(const std::string& event) {
        on_thread([&] { driver().deliver(event); });
        settle();
    }

    machine_driver driver() {
        using M = vemba_p2p_state_machine;
        static const std::map<std::string, std::function<std::shared_ptr<p2p_state>(M&)>> states = {
            {kStart, [](M& m) { return std::make_shared<p2p_state_start>(m); }},
            {kDynConf, [](M& m) { return std::make_shared<p2p_state_dyn_conf_req_sent>(m); }},
            {kUdp, [](M& m) { return std::make_shared<p2p_state_cands_req_sent>(m); }},
            {kTcp, [](M& m) { return std::make_shared<p2p_state_cands_tcp_req_sent>(m); }},
            {kReady, [](M& m) { return std::make_shared<p2p_state_cands_ready>(m); }},
        };
        static const std::map<std::string, std::function<void(M&)>> events = {
            // Only start() delivers it, straight to the state.
            {"make_call",
             [](M& m) {
                 std::static_pointer_cast<p2p_state>(m.get_current_state())->event_user_make_call();
             }},
            {"dyn_conf_reply", [](M& m) { m.event_xmpp_stanza_dynamic_conf_reply(); }},
            {"dyn_conf_reply_udp_blocked",
             [](M& m) { m.event_xmpp_stanza_dynamic_conf_reply_and_udp_blocked(); }},
            {"turn_reply", [](M& m) { m.event_xmpp_stanza_turn_server_reply(); }},
            {"turn_reply_udp_blocked",
             [](M& m) { m.event_xmpp_stanza_turn_server_reply_and_udp_blocked(); }},
            {"cands_succ", [](M& m) { m.event_p2p_cands_succ(); }},
            {"cands_fail", [](M& m) { m.event_p2p_cands_fail(); }},
            {"cands_udp_fail", [](M& m) { m.event_p2p_cands_udp_fail(); }},
            {"negotiation_succ", [](M& m) { m.event_p2p_negotiation_succ(); }},
            {"negotiation_fail", [](M& m) { m.event_p2p_negotiation_fail(); }},
            {"end_call", [](M& m) { m.event_user_end_call(); }},
            {"timeout", [](M& m) { m.get_current_state()->event_state_timeout(); }},
        };
        return {"P2P",
                [this](const std::string& s) { machine_->set_state(states.at(s)(*machine_)); },
                [this](const std::string& e) { events.at(e)(*machine_); },
                [this] {
                    auto s = machine_->get_current_state();
                    return std::string(s ? s->name() : "None");
                },
                [this] { return machine_->get_current_state(); }};
    }

    std::shared_ptr<vemba_p2p_state_machine> machine_;
};

std::string family(const std::string& event) { return qualified("p2p_state", event); }

TEST_F(P2pMachineTest, EveryEventInEveryState) {
    make(false);
    const Strings states = {kStart, kDynConf, kUdp, kTcp, kReady};
    const std::vector<std::pair<std::string, std::string>> events = {
        {"make_call", family("event_user_make_call")},
        {"dyn_conf_reply", family("event_xmpp_stanza_dynamic_conf_reply")},
        {"dyn_conf_reply_udp_blocked",
         family("event_xmpp_stanza_dynamic_conf_reply_and_udp_blocked")},
        {"turn_reply", family("event_xmpp_stanza_turn_server_reply")},
        {"turn_reply_udp_blocked", family("event_xmpp_stanza_turn_server_reply_and_udp_blocked")},
        {"cands_succ", family("event_p2p_cands_succ")},
        {"cands_fail", family("event_p2p_cands_fail")},
        {"cands_udp_fail", family("event_p2p_cands_udp_fail")},
        {"negotiation_succ", "vemba::vemba_call_state::event_p2p_negotiation_succ"},
        {"negotiation_fail", "vemba::vemba_call_state::event_p2p_negotiation_fail"},
        {"end_call", "vemba::vemba_call_state::event_user_end_call"},
        {"timeout", "vemba::state<class vemba::vemba_session_action>::event_state_timeout"},
    };
    const std::string start = "p2p_state_start";
    const std::string dyn = "p2p_state_dyn_conf_req_sent";
    const std::string udp = "p2p_state_cands_req_sent";
    const std::string tcp = "p2p_state_cands_tcp_req_sent";
    const Strings cand_fail = {"action_ui_call_error_p2p_cand_fail", "action_cleanup_all"};
    const std::vector<table_row> handled = {
        {kStart,
         "make_call",
         {qualified(start, "event_user_make_call")},
         {"action_xmpp_stanza_send_dynamic_conf_request"},
         kDynConf},

        {kDynConf,
         "timeout",
         {qualified(dyn, "event_state_timeout")},
         {"action_caller_ui_call_error_dyn_conf_timeout", "action_cleanup_all"},
         kStart},
        {kDynConf,
         "dyn_conf_reply",
         {qualified(dyn, "event_xmpp_stanza_dynamic_conf_reply")},
         {"action_p2p_get_candidates"},
         kUdp},
        {kDynConf,
         "dyn_conf_reply_udp_blocked",
         {qualified(dyn, "event_xmpp_stanza_dynamic_conf_reply_and_udp_blocked")},
         {"action_p2p_get_tcp_candidates"},
         kTcp},
        {kDynConf,
         "turn_reply",
         {qualified(dyn, "event_xmpp_stanza_turn_server_reply"),
          qualified(dyn, "event_xmpp_stanza_dynamic_conf_reply")},
         {"action_p2p_get_candidates"},
         kUdp},
        {kDynConf,
         "turn_reply_udp_blocked",
         {qualified(dyn, "event_xmpp_stanza_turn_server_reply_and_udp_blocked"),
          qualified(dyn, "event_xmpp_stanza_dynamic_conf_reply_and_udp_blocked")},
         {"action_p2p_get_tcp_candidates"},
         kTcp},

        {kUdp,
         "timeout",
         {qualified(udp, "event_state_timeout")},
         {"action_p2p_get_tcp_candidates"},
         kTcp},
        {kUdp, "cands_succ", {qualified(udp, "event_p2p_cands_succ")}, {}, kReady},
        {kUdp, "cands_fail", {qualified(udp, "event_p2p_cands_fail")}, cand_fail, kStart},
        {kUdp,
         "cands_udp_fail",
         {qualified(udp, "event_p2p_cands_udp_fail")},
         {"action_p2p_get_tcp_candidates"},
         kTcp},

        {kTcp,
         "timeout",
         {qualified(tcp, "event_state_timeout"), qualified(tcp, "event_p2p_cands_fail")},
         cand_fail,
         kStart},
        {kTcp, "cands_succ", {qualified(tcp, "event_p2p_cands_succ")}, {}, kReady},
        {kTcp, "cands_fail", {qualified(tcp, "event_p2p_cands_fail")}, cand_fail, kStart},
        {kTcp,
         "cands_udp_fail",
         {qualified(tcp, "event_p2p_cands_udp_fail"), qualified(tcp, "event_p2p_cands_fail")},
         cand_fail,
         kStart},
    };
    check_table(driver(), states, events, handled);
}

TEST_F(P2pMachineTest, CreateStartsAndAsksForTheRelaySettingsTheCallerChose) {
    struct Case {
        bool request_turn_only;
        std::string request;
    };
    const Case cases[] = {
        {false, "action_xmpp_stanza_send_dynamic_conf_request"},
        {true, "action_xmpp_stanza_send_get_turn_server_request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request_turn_only);
        clear_log();
        make(c.request_turn_only);
        EXPECT_EQ(target_->take(), Strings{c.request});
        EXPECT_EQ(transitions(), (Strings{"P2P State Transition: None -> " + kStart,
                                          "P2P State Transition: " + kStart + " -> " + kDynConf}));
        EXPECT_EQ(handled_events(),
                  Strings{"State " + kStart +
                          ": handle event vemba::p2p_state_start::event_user_make_call"});
        on_thread([&] {
            EXPECT_EQ(machine_->role(), CALL_ROLE_DEFAULT);
            EXPECT_TRUE(machine_->is_busy());
        });
        // Whichever reply comes first moves it on.
        deliver("dyn_conf_reply");
        EXPECT_EQ(target_->take(), Strings{"action_p2p_get_candidates"});
        EXPECT_EQ(current_name(), kUdp);
        deliver("turn_reply");  // a second reply is too late
        EXPECT_TRUE(target_->take().empty());
        EXPECT_EQ(current_name(), kUdp);
        on_thread([&] { machine_.reset(); });
    }
}

TEST_F(P2pMachineTest, EachPreparationStepHasItsOwnTimeout) {
    make(false);
    target_->take();
    advance(9999);
    EXPECT_EQ(current_name(), kDynConf);
    deliver("dyn_conf_reply");  // 1 ms before: the time-out is cancelled
    EXPECT_EQ(target_->take(), Strings{"action_p2p_get_candidates"});
    advance(1);
    EXPECT_TRUE(target_->take().empty());
    advance(7998);
    EXPECT_EQ(current_name(), kUdp);
    advance(1);
    EXPECT_EQ(target_->take(), Strings{"action_p2p_get_tcp_candidates"});
    EXPECT_EQ(current_name(), kTcp);
    advance(7999);
    EXPECT_TRUE(target_->take().empty());
    advance(1);
    EXPECT_EQ(target_->take(),
              (Strings{"action_ui_call_error_p2p_cand_fail", "action_cleanup_all"}));
    EXPECT_EQ(current_name(), kStart);
    advance(100000);
    EXPECT_TRUE(target_->take().empty());

    // Without any reply: the relay settings time out after 10000 ms.
    on_thread([&] { machine_.reset(); });
    make(true);
    target_->take();
    advance(9999);
    EXPECT_TRUE(target_->take().empty());
    advance(1);
    EXPECT_EQ(target_->take(),
              (Strings{"action_caller_ui_call_error_dyn_conf_timeout", "action_cleanup_all"}));
    EXPECT_EQ(current_name(), kStart);
}

TEST_F(P2pMachineTest, StopDropsTheStateAndItsTimeoutWithoutATransition) {
    make(false);
    deliver("dyn_conf_reply");
    target_->take();
    clear_log();
    on_thread([&] { machine_->stop(); });
    EXPECT_TRUE(transitions().empty());
    EXPECT_EQ(current_name(), "None");
    EXPECT_EQ(scheduled_timers(), 0u);
    for (const char* event : {"cands_succ", "cands_fail", "cands_udp_fail", "dyn_conf_reply",
                              "turn_reply_udp_blocked", "end_call"}) {
        deliver(event);
    }
    advance(100000);
    EXPECT_TRUE(target_->take().empty());
    EXPECT_TRUE(handled_events().empty());
    EXPECT_TRUE(not_handled_events().empty());
    on_thread([&] { EXPECT_FALSE(machine_->is_busy()); });
}

}  // namespace
}  // namespace vemba
