#include "client_core/session/xmpp/call/states/vemba_caller_state_machine.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client_core/session/xmpp/call/states/call_state_test_support.h"
#include "client_core/session/xmpp/call/states/vemba_p2p_state_machine.h"

namespace vemba {
namespace {

using testing::machine_driver;
using testing::qualified;
using testing::recording_action_target;
using testing::table_row;
using Strings = std::vector<std::string>;

const std::string kStart = "CALLER_SESSION_STATE_START";
const std::string kPush1 = "CALLER_STATE_PUSH_NOTIFICATION_SENT#1";
const std::string kPush2 = "CALLER_STATE_PUSH_NOTIFICATION_SENT#2";
const std::string kInitiate1 = "CALLER_STATE_INITIATE_SENT#1";
const std::string kInitiate2 = "CALLER_STATE_INITIATE_SENT#2";
const std::string kWaiting1 = "CALLER_STATE_WAITING_P2P_CANDS#1";
const std::string kWaiting2 = "CALLER_STATE_WAITING_P2P_CANDS#2";
const std::string kNegotiating = "CALLER_STATE_P2P_NEGOTIATING";
const std::string kInProgress = "CALLER_STATE_CALL_IN_PROGRESS";

// "NAME" or, for the states that count pushes, "NAME#count".
std::string describe(const std::shared_ptr<vemba_call_state>& s) {
    if (!s) return "None";
    std::string name = s->name();
    int32_t count = -1;
    if (auto p = std::dynamic_pointer_cast<caller_state_push_notification_sent>(s)) {
        count = p->push_count();
    } else if (auto i = std::dynamic_pointer_cast<caller_state_initiate_sent>(s)) {
        count = i->push_count();
    } else if (auto w = std::dynamic_pointer_cast<caller_state_waiting_p2p_cands>(s)) {
        count = w->push_count();
    }
    return count < 0 ? name : name + "#" + std::to_string(count);
}

class CallerMachineTest : public testing::call_machine_test {
  protected:
    void SetUp() override {
        call_machine_test::SetUp();
        on_thread([&] {
            // Only lends its states to the presence events; never started.
            p2p_ = std::make_shared<vemba_p2p_state_machine>(thread_, p2p_target_,
                                                             CALL_ROLE_DEFAULT, false);
        });
    }
    void make() {
        on_thread([&] { machine_ = vemba_caller_state_machine::create(thread_, target_); });
        settle();
    }
    void release_machines() override {
        machine_.reset();
        p2p_.reset();
    }
    std::string current() {
        std::string d;
        on_thread([&] { d = describe(machine_->get_current_call_state()); });
        return d;
    }
    void deliver(const std::string& event) {
        on_thread([&] { driver().deliver(event); });
        settle();
    }

    machine_driver driver() {
        using M = vemba_caller_state_machine;
        using S = std::function<std::shared_ptr<caller_session_state>(M&)>;
        static const std::map<std::string, S> states = {
            {kStart, [](M& m) { return std::make_shared<caller_session_state_start>(m); }},
            {kPush1,
             [](M& m) { return std::make_shared<caller_state_push_notification_sent>(m, 1); }},
            {kPush2,
             [](M& m) { return std::make_shared<caller_state_push_notification_sent>(m, 2); }},
            {kInitiate1, [](M& m) { return std::make_shared<caller_state_initiate_sent>(m, 1); }},
            {kInitiate2, [](M& m) { return std::make_shared<caller_state_initiate_sent>(m, 2); }},
            {kWaiting1,
             [](M& m) { return std::make_shared<caller_state_waiting_p2p_cands>(m, 1); }},
            {kWaiting2,
             [](M& m) { return std::make_shared<caller_state_waiting_p2p_cands>(m, 2); }},
            {kNegotiating, [](M& m) { return std::make_shared<caller_state_p2p_negotiating>(m); }},
            {kInProgress, [](M& m) { return std::make_shared<caller_state_call_in_progress>(m); }},
        };
        const std::map<std::string, std::function<void(M&)>> events = {
            // Only start() delivers it, straight to the state.
            {"resolver_reply",
             [](M& m) {
                 std::static_pointer_cast<caller_session_state>(m.get_current_state())
                     ->event_xmpp_stanza_contact_resolver_reply();
             }},
            {"accept", [](M& m) { m.event_xmpp_stanza_accept_received(); }},
            {"terminate", [](M& m) { m.event_xmpp_stanza_terminate_received(); }},
            {"reject", [](M& m) { m.event_xmpp_stanza_reject_received(); }},
            {"presence_ready",
             [p = p2p_](M& m) {
                 m.event_xmpp_stanza_presence_received(std::make_shared<p2p_state_cands_ready>(*p));
             }},
            {"presence_tcp_cands",
             [p = p2p_](M& m) {
                 m.event_xmpp_stanza_presence_received(
                     std::make_shared<p2p_state_cands_tcp_req_sent>(*p));
             }},
            {"presence_no_p2p", [](M& m) { m.event_xmpp_stanza_presence_received(nullptr); }},
            {"incompatible",
             [](M& m) { m.event_xmpp_stanza_presence_incompatible_version_received(); }},
            {"unavail", [](M& m) { m.event_xmpp_stanza_presence_unavail_received(); }},
            {"multi_end", [](M& m) { m.event_multi_call_end_session(); }},
            {"multi_end_with_accept", [](M& m) { m.event_multi_call_end_session_with_accept(); }},
            {"end_call", [](M& m) { m.event_user_end_call(); }},
            {"cands_succ", [](M& m) { m.event_p2p_cands_succ(); }},
            {"cands_fail", [](M& m) { m.event_p2p_cands_fail(); }},
            {"cands_udp_fail", [](M& m) { m.event_p2p_cands_udp_fail(); }},
            {"negotiation_succ", [](M& m) { m.event_p2p_negotiation_succ(); }},
            {"negotiation_fail", [](M& m) { m.event_p2p_negotiation_fail(); }},
            {"timeout", [](M& m) { m.get_current_state()->event_state_timeout(); }},
        };
        return {"CalleR",
                [this](const std::string& s) { machine_->set_state(states.at(s)(*machine_)); },
                [this, events](const std::string& e) { events.at(e)(*machine_); },
                [this] { return describe(machine_->get_current_call_state()); },
                [this] { return machine_->get_current_state(); }};
    }

    std::shared_ptr<recording_action_target> p2p_target_ =
        std::make_shared<recording_action_target>("P2P target");
    std::shared_ptr<vemba_p2p_state_machine> p2p_;
    std::shared_ptr<vemba_caller_state_machine> machine_;
};

std::string family(const std::string& event) { return qualified("caller_session_state", event); }

TEST_F(CallerMachineTest, EveryEventInEveryState) {
    make();
    const Strings states = {kStart,    kPush1,    kPush2,       kInitiate1, kInitiate2,
                            kWaiting1, kWaiting2, kNegotiating, kInProgress};
    const std::string presence = family("event_xmpp_stanza_presence_received");
    const std::vector<std::pair<std::string, std::string>> events = {
        {"resolver_reply", family("event_xmpp_stanza_contact_resolver_reply")},
        {"accept", family("event_xmpp_stanza_accept_received")},
        {"terminate", family("event_xmpp_stanza_terminate_received")},
        {"reject", family("event_xmpp_stanza_reject_received")},
        {"presence_ready", presence},
        {"presence_tcp_cands", presence},
        {"presence_no_p2p", presence},
        {"incompatible", family("event_xmpp_stanza_presence_incompatible_version_received")},
        {"unavail", family("event_xmpp_stanza_presence_unavail_received")},
        {"multi_end", family("event_multi_call_end_session")},
        {"multi_end_with_accept", family("event_multi_call_end_session_with_accept")},
        {"end_call", family("event_user_end_call")},
        {"cands_succ", family("event_p2p_cands_succ")},
        {"cands_fail", family("event_p2p_cands_fail")},
        {"cands_udp_fail", "vemba::vemba_call_state::event_p2p_cands_udp_fail"},
        {"negotiation_succ", family("event_p2p_negotiation_succ")},
        {"negotiation_fail", family("event_p2p_negotiation_fail")},
        {"timeout", "vemba::state<class vemba::vemba_session_action>::event_state_timeout"},
    };
    const std::string push = "caller_state_push_notification_sent";
    const std::string initiate = "caller_state_initiate_sent";
    const std::string waiting = "caller_state_waiting_p2p_cands";
    const std::string negotiating = "caller_state_p2p_negotiating";
    const std::string in_progress = "caller_state_call_in_progress";
    const std::string call_terminate = "action_caller_xmpp_stanza_send_call_terminate";
    const std::string terminate = "action_call_xmpp_stanza_send_terminate";
    const std::string unavail = "event_xmpp_stanza_presence_unavail_received";

    std::vector<table_row> handled = {
        {kStart,
         "resolver_reply",
         {qualified("caller_session_state_start", "event_xmpp_stanza_contact_resolver_reply")},
         {"action_caller_xmpp_stanza_send_push_notification"},
         kPush1},
    };
    // The push-notification state, alike at both counts.
    for (const auto& [state, count] : {std::pair{kPush1, 1}, std::pair{kPush2, 2}}) {
        const std::string n = std::to_string(count);
        const std::string h = qualified(push, "event_xmpp_stanza_presence_received");
        const std::vector<table_row> rows = {
            {state,
             "presence_ready",
             {h},
             {"action_caller_xmpp_stanza_send_initiate"},
             "CALLER_STATE_INITIATE_SENT#" + n},
            {state, "presence_tcp_cands", {h}, {}, "CALLER_STATE_WAITING_P2P_CANDS#" + n},
            {state, "presence_no_p2p", {h}, {}, "CALLER_STATE_WAITING_P2P_CANDS#" + n},
            {state,
             "incompatible",
             {qualified(push, "event_xmpp_stanza_presence_incompatible_version_received")},
             {"action_caller_ui_version_incompatible", "action_caller_cleanup_session"},
             kStart},
            {state,
             "cands_fail",
             {qualified(push, "event_p2p_cands_fail")},
             {call_terminate},
             kStart},
            {state,
             "timeout",
             {qualified(push, "event_state_timeout")},
             {call_terminate, "action_caller_ui_call_timeout", "action_cleanup_all"},
             kStart},
            {state,
             "end_call",
             {qualified(push, "event_user_end_call")},
             {call_terminate, "action_ui_end_call", "action_cleanup_all"},
             kStart},
            {state,
             "multi_end",
             {qualified(push, "event_multi_call_end_session")},
             {call_terminate, "action_caller_cleanup_session"},
             kStart},
            {state,
             "multi_end_with_accept",
             {qualified(push, "event_multi_call_end_session_with_accept"),
              qualified(push, "event_multi_call_end_session")},
             {call_terminate, "action_caller_cleanup_session"},
             kStart},
        };
        handled.insert(handled.end(), rows.begin(), rows.end());
    }
    // The initiate-sent state: only presence unavailable depends on the count.
    for (const auto& state : {kInitiate1, kInitiate2}) {
        const std::vector<table_row> rows = {
            {state,
             "accept",
             {qualified(initiate, "event_xmpp_stanza_accept_received")},
             {"action_p2p_start_negotiation", "action_caller_ui_connecting",
              "action_caller_end_the_other_sessions_with_accept"},
             kNegotiating},
            {state,
             "reject",
             {qualified(initiate, "event_xmpp_stanza_reject_received")},
             {"action_caller_end_the_other_sessions", "action_caller_ui_call_rejected",
              "action_cleanup_all"},
             kStart},
            {state,
             "terminate",
             {qualified(initiate, "event_xmpp_stanza_terminate_received")},
             {"action_ui_end_call", "action_cleanup_all"},
             kStart},
            {state,
             "timeout",
             {qualified(initiate, "event_state_timeout")},
             {terminate, "action_caller_ui_call_timeout", "action_cleanup_all"},
             kStart},
            {state,
             "end_call",
             {qualified(initiate, "event_user_end_call")},
             {terminate, "action_ui_end_call", "action_cleanup_all"},
             kStart},
            {state,
             "multi_end",
             {qualified(initiate, "event_multi_call_end_session")},
             {terminate, "action_caller_cleanup_session"},
             kStart},
            {state,
             "multi_end_with_accept",
             {qualified(initiate, "event_multi_call_end_session_with_accept")},
             {"action_call_xmpp_stanza_send_terminate_with_accept",
              "action_caller_cleanup_session"},
             kStart},
        };
        handled.insert(handled.end(), rows.begin(), rows.end());
    }
    for (const auto& state : {kWaiting1, kWaiting2}) {
        const std::string n = state.substr(state.find('#') + 1);
        const std::vector<table_row> rows = {
            {state,
             "cands_succ",
             {qualified(waiting, "event_p2p_cands_succ")},
             {"action_caller_xmpp_stanza_send_initiate"},
             "CALLER_STATE_INITIATE_SENT#" + n},
            {state,
             "cands_fail",
             {qualified(waiting, "event_p2p_cands_fail")},
             {call_terminate},
             kStart},
            {state,
             "end_call",
             {qualified(waiting, "event_user_end_call")},
             {"action_ui_end_call", "action_cleanup_all"},
             kStart},
            {state,
             "multi_end",
             {qualified(waiting, "event_multi_call_end_session")},
             {"action_caller_cleanup_session"},
             kStart},
            {state,
             "multi_end_with_accept",
             {qualified(waiting, "event_multi_call_end_session_with_accept"),
              qualified(waiting, "event_multi_call_end_session")},
             {"action_caller_cleanup_session"},
             kStart},
        };
        handled.insert(handled.end(), rows.begin(), rows.end());
    }
    // Presence unavailable: pushed once more at count 1, given up at count 2.
    const std::vector<table_row> unavail_rows = {
        {kInitiate1,
         "unavail",
         {qualified(initiate, unavail) + ", push sent times 1"},
         {"action_caller_regenerate_session", "action_caller_xmpp_stanza_send_push_notification"},
         kPush2},
        {kInitiate2,
         "unavail",
         {qualified(initiate, unavail) + ", push sent times 2"},
         {"action_caller_ui_call_error_presence_unavail", "action_caller_cleanup_session"},
         kStart},
        {kWaiting1,
         "unavail",
         {qualified(waiting, unavail) + ", push sent times 1"},
         {"action_caller_xmpp_stanza_send_push_notification"},
         kPush2},
        {kWaiting2,
         "unavail",
         {qualified(waiting, unavail) + ", push sent times 2"},
         {"action_caller_ui_call_error_presence_unavail", "action_caller_cleanup_session"},
         kStart},

        {kNegotiating,
         "negotiation_succ",
         {qualified(negotiating, "event_p2p_negotiation_succ")},
         {"action_sound_in_audio_call", "action_ui_call_in_progress", "action_pipeline_start",
          "action_start_call_timer"},
         kInProgress},
        {kNegotiating,
         "negotiation_fail",
         {qualified(negotiating, "event_p2p_negotiation_fail")},
         {"action_ui_call_error_p2p_negotiation_fail", "action_cleanup_all"},
         kStart},
        {kNegotiating,
         "timeout",
         {qualified(negotiating, "event_state_timeout"),
          qualified(negotiating, "event_p2p_negotiation_fail")},
         {"action_ui_call_error_p2p_negotiation_fail", "action_cleanup_all"},
         kStart},
        {kNegotiating,
         "terminate",
         {qualified(negotiating, "event_xmpp_stanza_terminate_received")},
         {"action_ui_end_call", "action_cleanup_all"},
         kStart},
        {kNegotiating,
         "end_call",
         {qualified(negotiating, "event_user_end_call")},
         {terminate, "action_ui_end_call", "action_cleanup_all"},
         kStart},

        {kInProgress,
         "end_call",
         {qualified(in_progress, "event_user_end_call")},
         {terminate, "action_ui_end_call", "action_cleanup_all"},
         kStart},
        {kInProgress,
         "terminate",
         {qualified(in_progress, "event_xmpp_stanza_terminate_received")},
         {"action_ui_end_call", "action_cleanup_all"},
         kStart},
    };
    handled.insert(handled.end(), unavail_rows.begin(), unavail_rows.end());
    check_table(driver(), states, events, handled);
}

TEST_F(CallerMachineTest, ANewLegAsksForItsPushAtOnce) {
    make();
    EXPECT_EQ(target_->take(), Strings{"action_caller_xmpp_stanza_send_push_notification"});
    EXPECT_EQ(current(), kPush1);
    EXPECT_EQ(transitions(), (Strings{"CalleR State Transition: None -> " + kStart,
                                      "CalleR State Transition: " + kStart +
                                          " -> CALLER_STATE_PUSH_NOTIFICATION_SENT"}));
    on_thread([&] { EXPECT_TRUE(machine_->is_busy()); });
}

TEST_F(CallerMachineTest, PresenceBeforeTheCandidatesWaitsForThem) {
    make();
    target_->take();
    deliver("presence_tcp_cands");
    EXPECT_TRUE(target_->take().empty());
    EXPECT_EQ(current(), kWaiting1);
    deliver("cands_succ");
    EXPECT_EQ(target_->take(), Strings{"action_caller_xmpp_stanza_send_initiate"});
    EXPECT_EQ(current(), kInitiate1);
}

TEST_F(CallerMachineTest, TimeoutsFireOnceCountedFromEachState) {
    make();
    auto d = driver();
    struct Case {
        std::string state;
        int64_t timeout_ms;
        Strings actions;
    };
    const Case cases[] = {
        {kPush1,
         60000,
         {"action_caller_xmpp_stanza_send_call_terminate", "action_caller_ui_call_timeout",
          "action_cleanup_all"}},
        {kInitiate1,
         60000,
         {"action_call_xmpp_stanza_send_terminate", "action_caller_ui_call_timeout",
          "action_cleanup_all"}},
        {kNegotiating, 15000, {"action_ui_call_error_p2p_negotiation_fail", "action_cleanup_all"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        on_thread([&] { d.install(c.state); });
        settle();
        target_->take();
        advance(c.timeout_ms - 1);
        EXPECT_TRUE(target_->take().empty());
        EXPECT_EQ(current(), c.state);
        advance(1);
        EXPECT_EQ(target_->take(), c.actions);
        EXPECT_EQ(current(), kStart);
        advance(200000);
        EXPECT_TRUE(target_->take().empty());
    }
    // A retried push starts a fresh 60000 ms.
    on_thread([&] { d.install(kInitiate1); });
    settle();
    advance(59000);
    deliver("unavail");
    target_->take();
    EXPECT_EQ(current(), kPush2);
    advance(59999);
    EXPECT_TRUE(target_->take().empty());
    advance(1);
    EXPECT_EQ(target_->take().size(), 3u);
}

TEST_F(CallerMachineTest, ClearedMachineDropsEverythingSilently) {
    make();
    target_->take();
    clear_log();
    on_thread([&] { machine_->clear_state(); });
    EXPECT_EQ(current(), "None");
    EXPECT_EQ(scheduled_timers(), 0u);
    for (const char* event : {"accept", "presence_ready", "unavail", "multi_end", "end_call",
                              "cands_succ", "negotiation_fail"}) {
        deliver(event);
    }
    advance(100000);
    EXPECT_TRUE(target_->take().empty());
    EXPECT_TRUE(transitions().empty());
    EXPECT_TRUE(handled_events().empty());
    EXPECT_TRUE(not_handled_events().empty());
}

}  // namespace
}  // namespace vemba
