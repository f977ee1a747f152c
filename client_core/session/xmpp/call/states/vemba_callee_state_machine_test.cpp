#include "client_core/session/xmpp/call/states/vemba_callee_state_machine.h"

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

const std::string kConnected = "CALLEE_STATE_JABBER_CONNECTED";
const std::string kDisconnected = "CALLEE_STATE_JABBER_DISCONNECTED";
const std::string kConnecting = "CALLEE_STATE_JABBER_CONNECTING";
const std::string kConnectingAccepted = "CALLEE_STATE_JABBER_CONNECTING_USER_ACCEPTED";
const std::string kConnectingEnded = "CALLEE_STATE_JABBER_CONNECTING_CALL_ENDED";
const std::string kPresence = "CALLEE_STATE_PRESENCE_SENT";
const std::string kPresenceAccepted = "CALLEE_STATE_PRESENCE_SENT_USER_ACCEPTED";
const std::string kPresenceEnded = "CALLEE_STATE_PRESENCE_SENT_CALL_ENDED";
const std::string kDynConf = "CALLEE_STATE_DYN_CONF_REQ_SENT";
const std::string kDynConfAccepted = "CALLEE_STATE_DYN_CONF_REQ_SENT_USER_ACCEPTED";
const std::string kRinging = "CALLEE_STATE_INITIATE_RECEIVED";
const std::string kWaiting = "CALLEE_STATE_WAITING_P2P_CANDS";
const std::string kNegotiating = "CALLEE_STATE_P2P_NEGOTIATING";
const std::string kInProgress = "CALLEE_STATE_CALL_IN_PROGRESS";

class CalleeMachineTest : public testing::call_machine_test {
  protected:
    void SetUp() override {
        call_machine_test::SetUp();
        on_thread([&] {
            // Only lends its states to the readiness tests; never started.
            p2p_ = std::make_shared<vemba_p2p_state_machine>(thread_, p2p_target_,
                                                             CALL_ROLE_DEFAULT, false);
        });
    }
    void make(bool disconnected) {
        on_thread(
            [&] { machine_ = vemba_callee_state_machine::create(thread_, target_, disconnected); });
        settle();
    }
    void release_machines() override {
        machine_.reset();
        p2p_.reset();
    }
    std::string current() {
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
        using M = vemba_callee_state_machine;
        using S = std::function<std::shared_ptr<callee_session_state>(M&)>;
        static const std::map<std::string, S> states = {
            {kConnected, [](M& m) { return std::make_shared<callee_state_jabber_connected>(m); }},
            {kDisconnected,
             [](M& m) { return std::make_shared<callee_state_jabber_disconnected>(m); }},
            {kConnecting, [](M& m) { return std::make_shared<callee_state_jabber_connecting>(m); }},
            {kConnectingAccepted,
             [](M& m) {
                 return std::make_shared<callee_state_jabber_connecting_user_accepted>(m);
             }},
            {kConnectingEnded,
             [](M& m) { return std::make_shared<callee_state_jabber_connecting_call_ended>(m); }},
            {kPresence, [](M& m) { return std::make_shared<callee_state_presence_sent>(m); }},
            {kPresenceAccepted,
             [](M& m) { return std::make_shared<callee_state_presence_sent_user_accepted>(m); }},
            {kPresenceEnded,
             [](M& m) { return std::make_shared<callee_state_presence_sent_call_ended>(m); }},
            {kDynConf, [](M& m) { return std::make_shared<callee_state_dyn_conf_req_sent>(m); }},
            {kDynConfAccepted,
             [](M& m) {
                 return std::make_shared<callee_state_dyn_conf_req_sent_user_accepted>(m);
             }},
            {kRinging, [](M& m) { return std::make_shared<callee_state_initiate_received>(m); }},
            {kWaiting, [](M& m) { return std::make_shared<callee_state_waiting_p2p_cands>(m); }},
            {kNegotiating, [](M& m) { return std::make_shared<callee_state_p2p_negotiating>(m); }},
            {kInProgress, [](M& m) { return std::make_shared<callee_state_call_in_progress>(m); }},
        };
        auto p2p = p2p_;
        // The P2P state handed with accept and dynamic configuration: ready,
        // still gathering over UDP (id 30), or none at all.
        std::function<p2p_state_ptr(const std::string&)> p2p_state =
            [p2p](const std::string& kind) -> p2p_state_ptr {
            if (kind == "ready") return std::make_shared<p2p_state_cands_ready>(*p2p);
            if (kind == "udp") return std::make_shared<p2p_state_cands_req_sent>(*p2p);
            return nullptr;
        };
        const std::map<std::string, std::function<void(M&)>> events = {
            {"cands_succ", [](M& m) { m.event_p2p_cands_succ(); }},
            {"cands_fail", [](M& m) { m.event_p2p_cands_fail(); }},
            {"cands_udp_fail", [](M& m) { m.event_p2p_cands_udp_fail(); }},
            {"negotiation_succ", [](M& m) { m.event_p2p_negotiation_succ(); }},
            {"negotiation_fail", [](M& m) { m.event_p2p_negotiation_fail(); }},
            {"end_call", [](M& m) { m.event_user_end_call(); }},
            {"connected", [](M& m) { m.event_jabber_server_connected(); }},
            {"disconnected", [](M& m) { m.event_jabber_server_disconnected(); }},
            {"push_accepted", [](M& m) { m.event_push_notification_received_user_accepted(); }},
            {"push", [](M& m) { m.event_push_notification_received(); }},
            {"accept", [](M& m) { m.event_user_accept_call(); }},
            {"accept_ready", [=](M& m) { m.event_user_accept_call(p2p_state("ready")); }},
            {"accept_udp", [=](M& m) { m.event_user_accept_call(p2p_state("udp")); }},
            {"accept_no_p2p", [=](M& m) { m.event_user_accept_call(p2p_state("none")); }},
            {"initiate", [](M& m) { m.event_xmpp_stanza_initiate_received(); }},
            {"initiate_incompatible",
             [](M& m) { m.event_xmpp_stanza_initiate_received_incompatible_version(); }},
            {"initiate_rejected_id",
             [](M& m) { m.event_xmpp_stanza_initiate_received_with_rejected_call_id(); }},
            {"terminate_with_accept",
             [](M& m) { m.event_xmpp_stanza_terminate_with_accept_received(); }},
            {"terminate", [](M& m) { m.event_xmpp_stanza_terminate_received(); }},
            {"unavail", [](M& m) { m.event_xmpp_stanza_presence_unavail_received(); }},
            {"dyn_conf_ready",
             [=](M& m) { m.event_xmpp_stanza_dynamic_conf_reply(p2p_state("ready")); }},
            {"dyn_conf_udp",
             [=](M& m) { m.event_xmpp_stanza_dynamic_conf_reply(p2p_state("udp")); }},
            {"dyn_conf_no_p2p",
             [=](M& m) { m.event_xmpp_stanza_dynamic_conf_reply(p2p_state("none")); }},
            {"timeout_push", [](M& m) { m.event_timeout_push_notification_received(); }},
            {"timeout", [](M& m) { m.get_current_state()->event_state_timeout(); }},
        };
        return {"CalleE",
                [this](const std::string& s) { machine_->change_state(states.at(s)(*machine_)); },
                [this, events](const std::string& e) { events.at(e)(*machine_); },
                [this] {
                    auto s = machine_->get_current_state();
                    return std::string(s ? s->name() : "None");
                },
                [this] { return machine_->get_current_state(); }};
    }

    std::shared_ptr<recording_action_target> p2p_target_ =
        std::make_shared<recording_action_target>("P2P target");
    std::shared_ptr<vemba_p2p_state_machine> p2p_;
    std::shared_ptr<vemba_callee_state_machine> machine_;
};

std::string family(const std::string& event) { return qualified("callee_session_state", event); }

std::vector<table_row> handled_rows() {
    const std::string cleanup = "action_cleanup_all";
    const std::string terminate = "action_call_xmpp_stanza_send_terminate";
    const std::string reject = "action_callee_xmpp_stanza_send_reject";
    const std::string lost = "action_callee_ui_call_error_jabber_disconnected";
    const std::string missed = "action_callee_ui_call_missed";
    const std::string end = "action_ui_end_call";
    const Strings user_ended = {"action_cache_rejected_call", end, "action_ui_navigate_back"};
    const Strings accepted_ready = {"action_p2p_start_negotiation",
                                    "action_callee_xmpp_stanza_send_accept",
                                    "action_callee_ui_connecting"};

    std::vector<table_row> rows = {
        {kConnected,
         "disconnected",
         {qualified("callee_state_jabber_connected", "event_jabber_server_disconnected")},
         {"action_jabber_server_disconnect"},
         kDisconnected},
        {kConnected,
         "initiate",
         {qualified("callee_state_jabber_connected", "event_xmpp_stanza_initiate_received")},
         {"action_sound_ring", "action_lock_network", "action_stats_callee_start",
          "action_callee_ui_call_received_and_ring", "action_start_p2p_state_machine(1,false)"},
         kRinging},
        {kConnected,
         "initiate_incompatible",
         {qualified("callee_state_jabber_connected",
                    "event_xmpp_stanza_initiate_received_incompatible_version")},
         {reject, cleanup},
         "stays"},

        {kDisconnected,
         "connected",
         {qualified("callee_state_jabber_disconnected", "event_jabber_server_connected")},
         {"action_callee_xmpp_stanza_send_presence"},
         kConnected},
        {kDisconnected,
         "push_accepted",
         {qualified("callee_state_jabber_disconnected",
                    "event_push_notification_received_user_accepted")},
         {"action_stats_callee_start", "action_callee_ui_incoming"},
         kConnectingAccepted},
        {kDisconnected,
         "push",
         {qualified("callee_state_jabber_disconnected", "event_push_notification_received")},
         {"action_sound_ring", "action_stats_callee_start"},
         kConnecting},

        {kConnectingEnded,
         "timeout",
         {qualified("callee_state_jabber_connecting_call_ended", "event_state_timeout"),
          qualified("callee_state_jabber_connecting_call_ended",
                    "event_jabber_server_disconnected")},
         {cleanup},
         kDisconnected},
        {kConnectingEnded,
         "connected",
         {qualified("callee_state_jabber_connecting_call_ended", "event_jabber_server_connected")},
         {"action_lock_network", "action_callee_xmpp_stanza_send_presence"},
         kPresenceEnded},
        {kConnectingEnded,
         "disconnected",
         {qualified("callee_state_jabber_connecting_call_ended",
                    "event_jabber_server_disconnected")},
         {cleanup},
         kDisconnected},
        {kConnectingEnded,
         "push",
         {qualified("callee_state_jabber_connecting_call_ended",
                    "event_push_notification_received")},
         {},
         kConnecting},

        {kPresenceEnded,
         "timeout",
         {qualified("callee_state_presence_sent_call_ended", "event_state_timeout")},
         {cleanup},
         kConnected},
        {kPresenceEnded,
         "disconnected",
         {qualified("callee_state_presence_sent_call_ended", "event_jabber_server_disconnected")},
         {cleanup},
         kDisconnected},
        {kPresenceEnded,
         "initiate",
         {qualified("callee_state_presence_sent_call_ended",
                    "event_xmpp_stanza_initiate_received")},
         {"action_callee_ui_call_received_and_ring", "action_start_p2p_state_machine(1,false)"},
         kRinging},
        {kPresenceEnded,
         "initiate_incompatible",
         {qualified("callee_state_presence_sent_call_ended",
                    "event_xmpp_stanza_initiate_received_incompatible_version")},
         {reject, cleanup},
         kConnected},
        {kPresenceEnded,
         "initiate_rejected_id",
         {qualified("callee_state_presence_sent_call_ended",
                    "event_xmpp_stanza_initiate_received_with_rejected_call_id")},
         {reject, cleanup},
         kConnected},

        {kRinging,
         "timeout",
         {qualified("callee_state_initiate_received", "event_state_timeout")},
         {missed, cleanup},
         kConnected},
        {kRinging,
         "end_call",
         {qualified("callee_state_initiate_received", "event_user_end_call")},
         {reject, end, cleanup},
         kConnected},
        {kRinging,
         "disconnected",
         {qualified("callee_state_initiate_received", "event_jabber_server_disconnected")},
         {lost, cleanup},
         kDisconnected},
        {kRinging,
         "terminate_with_accept",
         {qualified("callee_state_initiate_received",
                    "event_xmpp_stanza_terminate_with_accept_received")},
         {end, cleanup},
         kConnected},
        {kRinging,
         "terminate",
         {qualified("callee_state_initiate_received", "event_xmpp_stanza_terminate_received")},
         {missed, cleanup},
         kConnected},
        {kRinging,
         "unavail",
         {qualified("callee_state_initiate_received",
                    "event_xmpp_stanza_presence_unavail_received")},
         {"action_callee_ui_call_error_presence_unavail", cleanup},
         kConnected},
    };
    // Accepting while ringing: negotiate at once only with candidates ready.
    const std::string accept =
        qualified("callee_state_initiate_received", "event_user_accept_call");
    rows.push_back({kRinging,
                    "accept_ready",
                    {accept},
                    {"action_sound_idle", "action_p2p_start_negotiation",
                     "action_callee_xmpp_stanza_send_accept"},
                    kNegotiating});
    rows.push_back({kRinging, "accept_udp", {accept}, {"action_sound_idle"}, kWaiting});
    rows.push_back({kRinging, "accept_no_p2p", {accept}, {"action_sound_idle"}, kWaiting});

    // The three pairs: one handler in the user-accepted base serves both.
    struct pair_states {
        std::string plain, accepted, plain_class, accepted_class;
    };
    const pair_states connecting = {kConnecting, kConnectingAccepted,
                                    "callee_state_jabber_connecting",
                                    "callee_state_jabber_connecting_user_accepted"};
    const pair_states presence = {kPresence, kPresenceAccepted, "callee_state_presence_sent",
                                  "callee_state_presence_sent_user_accepted"};
    const pair_states dyn_conf = {kDynConf, kDynConfAccepted, "callee_state_dyn_conf_req_sent",
                                  "callee_state_dyn_conf_req_sent_user_accepted"};
    for (const auto* p : {&connecting, &presence, &dyn_conf}) {
        for (const char* accept_event : {"accept", "accept_ready", "accept_udp", "accept_no_p2p"}) {
            rows.push_back({p->plain,
                            accept_event,
                            {qualified(p->plain_class, "event_user_accept_call")},
                            {},
                            p->accepted});
        }
    }
    for (const auto& state : {kConnecting, kConnectingAccepted}) {
        const std::string& base = connecting.accepted_class;
        const bool accepted = state == kConnectingAccepted;
        const std::string own = accepted ? base : connecting.plain_class;
        const std::vector<table_row> pair = {
            {state,
             "timeout",
             {qualified(base, "event_state_timeout")},
             {"action_callee_ui_call_error_jabber_connect_fail", cleanup},
             kDisconnected},
            {state,
             "end_call",
             {qualified(base, "event_user_end_call")},
             user_ended,
             kConnectingEnded},
            {state,
             "connected",
             {qualified(base, "event_jabber_server_connected"),
              qualified(own, "state_transition_by_event_jabber_server_connected")},
             {"action_lock_network", "action_start_p2p_state_machine(1,true)",
              "action_callee_xmpp_stanza_send_presence"},
             accepted ? kPresenceAccepted : kPresence},
            {state,
             "timeout_push",
             {qualified(base, "event_timeout_push_notification_received")},
             {"action_callee_ui_call_error_timeout_push", cleanup},
             kConnected},
        };
        rows.insert(rows.end(), pair.begin(), pair.end());
    }
    for (const auto& state : {kPresence, kPresenceAccepted}) {
        const std::string& base = presence.accepted_class;
        const bool accepted = state == kPresenceAccepted;
        const std::string own = accepted ? base : presence.plain_class;
        const std::vector<table_row> pair = {
            {state,
             "timeout",
             {qualified(base, "event_state_timeout")},
             {missed, cleanup},
             kConnected},
            {state,
             "end_call",
             {qualified(base, "event_user_end_call")},
             user_ended,
             kPresenceEnded},
            {state,
             "disconnected",
             {qualified(base, "event_jabber_server_disconnected")},
             {lost, cleanup},
             kDisconnected},
            {state,
             "initiate",
             {qualified(base, "event_xmpp_stanza_initiate_received"),
              qualified(own, "state_transition_by_event_xmpp_stanza_initiate_received")},
             {"action_xmpp_stanza_send_dynamic_conf_request"},
             accepted ? kDynConfAccepted : kDynConf},
            {state,
             "initiate_incompatible",
             {qualified(base, "event_xmpp_stanza_initiate_received_incompatible_version")},
             {reject, cleanup},
             kConnected},
        };
        rows.insert(rows.end(), pair.begin(), pair.end());
    }
    for (const auto& state : {kDynConf, kDynConfAccepted}) {
        const std::string& base = dyn_conf.accepted_class;
        const std::vector<table_row> pair = {
            {state,
             "timeout",
             {qualified(base, "event_state_timeout")},
             {"action_callee_ui_call_error_dyn_conf_timeout", cleanup},
             kConnected},
            {state,
             "end_call",
             {qualified(base, "event_user_end_call")},
             {terminate, end, cleanup},
             kConnected},
            {state,
             "disconnected",
             {qualified(base, "event_jabber_server_disconnected")},
             {lost, cleanup},
             kDisconnected},
            {state,
             "terminate_with_accept",
             {qualified(base, "event_xmpp_stanza_terminate_with_accept_received")},
             {end, cleanup},
             kConnected},
            {state,
             "terminate",
             {qualified(base, "event_xmpp_stanza_terminate_received")},
             {missed, cleanup},
             kConnected},
        };
        rows.insert(rows.end(), pair.begin(), pair.end());
    }
    // The dynamic configuration reply: the plain state rings, the accepted one
    // accepts once the candidates are ready.
    const std::string plain_reply =
        qualified(dyn_conf.plain_class, "event_xmpp_stanza_dynamic_conf_reply");
    const std::string accepted_reply =
        qualified(dyn_conf.accepted_class, "event_xmpp_stanza_dynamic_conf_reply");
    for (const char* e : {"dyn_conf_ready", "dyn_conf_udp", "dyn_conf_no_p2p"}) {
        rows.push_back(
            {kDynConf, e, {plain_reply}, {"action_callee_ui_call_received_and_ring"}, kRinging});
    }
    rows.push_back(
        {kDynConfAccepted, "dyn_conf_ready", {accepted_reply}, accepted_ready, kNegotiating});
    rows.push_back({kDynConfAccepted, "dyn_conf_udp", {accepted_reply}, {}, kWaiting});
    rows.push_back({kDynConfAccepted, "dyn_conf_no_p2p", {accepted_reply}, {}, kWaiting});

    // From the accept on, a terminate marked accepted-elsewhere is handled as
    // a plain terminate.
    struct late_state {
        std::string state, cls;
    };
    for (const auto& [state, cls] : {late_state{kWaiting, "callee_state_waiting_p2p_cands"},
                                     late_state{kNegotiating, "callee_state_p2p_negotiating"},
                                     late_state{kInProgress, "callee_state_call_in_progress"}}) {
        const std::vector<table_row> common = {
            {state,
             "end_call",
             {qualified(cls, "event_user_end_call")},
             {terminate, end, cleanup},
             kConnected},
            {state,
             "disconnected",
             {qualified(cls, "event_jabber_server_disconnected")},
             {lost, cleanup},
             kDisconnected},
            {state,
             "terminate_with_accept",
             {qualified(cls, "event_xmpp_stanza_terminate_with_accept_received"),
              qualified(cls, "event_xmpp_stanza_terminate_received")},
             {end, cleanup},
             kConnected},
            {state,
             "terminate",
             {qualified(cls, "event_xmpp_stanza_terminate_received")},
             {end, cleanup},
             kConnected},
        };
        rows.insert(rows.end(), common.begin(), common.end());
    }
    const std::string negotiating = "callee_state_p2p_negotiating";
    const Strings negotiation_failed = {"action_ui_call_error_p2p_negotiation_fail", cleanup};
    const std::vector<table_row> tail = {
        {kWaiting,
         "cands_succ",
         {qualified("callee_state_waiting_p2p_cands", "event_p2p_cands_succ")},
         accepted_ready,
         kNegotiating},
        {kNegotiating,
         "timeout",
         {qualified(negotiating, "event_state_timeout"),
          qualified(negotiating, "event_p2p_negotiation_fail")},
         negotiation_failed,
         kConnected},
        {kNegotiating,
         "negotiation_succ",
         {qualified(negotiating, "event_p2p_negotiation_succ")},
         {"action_sound_in_audio_call", "action_ui_call_in_progress", "action_pipeline_start",
          "action_start_call_timer"},
         kInProgress},
        {kNegotiating,
         "negotiation_fail",
         {qualified(negotiating, "event_p2p_negotiation_fail")},
         negotiation_failed,
         kConnected},
    };
    rows.insert(rows.end(), tail.begin(), tail.end());
    return rows;
}

TEST_F(CalleeMachineTest, EveryEventInEveryState) {
    make(false);
    const Strings states = {kConnected,          kDisconnected,    kConnecting,
                            kConnectingAccepted, kConnectingEnded, kPresence,
                            kPresenceAccepted,   kPresenceEnded,   kDynConf,
                            kDynConfAccepted,    kRinging,         kWaiting,
                            kNegotiating,        kInProgress};
    const std::string accept = family("event_user_accept_call");
    const std::string dyn_conf = family("event_xmpp_stanza_dynamic_conf_reply");
    const std::vector<std::pair<std::string, std::string>> events = {
        {"cands_succ", family("event_p2p_cands_succ")},
        {"cands_fail", family("event_p2p_cands_fail")},
        {"cands_udp_fail", "vemba::vemba_call_state::event_p2p_cands_udp_fail"},
        {"negotiation_succ", family("event_p2p_negotiation_succ")},
        {"negotiation_fail", family("event_p2p_negotiation_fail")},
        {"end_call", family("event_user_end_call")},
        {"connected", family("event_jabber_server_connected")},
        {"disconnected", family("event_jabber_server_disconnected")},
        {"push_accepted", family("event_push_notification_received_user_accepted")},
        {"push", family("event_push_notification_received")},
        {"accept", accept},
        {"accept_ready", accept},
        {"accept_udp", accept},
        {"accept_no_p2p", accept},
        {"initiate", family("event_xmpp_stanza_initiate_received")},
        {"initiate_incompatible",
         family("event_xmpp_stanza_initiate_received_incompatible_version")},
        {"initiate_rejected_id",
         family("event_xmpp_stanza_initiate_received_with_rejected_call_id")},
        {"terminate_with_accept", family("event_xmpp_stanza_terminate_with_accept_received")},
        {"terminate", family("event_xmpp_stanza_terminate_received")},
        {"unavail", family("event_xmpp_stanza_presence_unavail_received")},
        {"dyn_conf_ready", dyn_conf},
        {"dyn_conf_udp", dyn_conf},
        {"dyn_conf_no_p2p", dyn_conf},
        {"timeout_push", family("event_timeout_push_notification_received")},
        {"timeout", "vemba::state<class vemba::vemba_session_action>::event_state_timeout"},
    };
    check_table(driver(), states, events, handled_rows());
}

TEST_F(CalleeMachineTest, StartsInTheStateOfTheConnection) {
    struct Case {
        bool disconnected;
        std::string first;
    };
    for (const auto& c : {Case{true, kDisconnected}, Case{false, kConnected}}) {
        clear_log();
        make(c.disconnected);
        EXPECT_EQ(current(), c.first);
        EXPECT_EQ(transitions(), Strings{"CalleE State Transition: None -> " + c.first});
        EXPECT_TRUE(target_->take().empty());
        on_thread([&] { machine_.reset(); });
    }
}

TEST_F(CalleeMachineTest, BusyOnlyWhileACallIsGoingOn) {
    make(false);
    auto d = driver();
    const std::map<std::string, bool> busy = {
        {kConnected, false},         {kDisconnected, false},    {kConnecting, true},
        {kConnectingAccepted, true}, {kConnectingEnded, false}, {kPresence, true},
        {kPresenceAccepted, true},   {kPresenceEnded, false},   {kDynConf, true},
        {kDynConfAccepted, true},    {kRinging, true},          {kWaiting, true},
        {kNegotiating, true},        {kInProgress, true}};
    for (const auto& [state, expected] : busy) {
        on_thread([&] {
            d.install(state);
            EXPECT_EQ(machine_->is_busy(), expected) << state;
        });
    }
}

TEST_F(CalleeMachineTest, TimeoutsFireOnceCountedFromEachState) {
    make(false);
    auto d = driver();
    struct Case {
        std::string state;
        int64_t timeout_ms;
        std::string next;
    };
    const Case cases[] = {
        {kConnecting, 15000, kDisconnected},
        {kConnectingAccepted, 15000, kDisconnected},
        {kConnectingEnded, 15000, kDisconnected},
        {kPresence, 15000, kConnected},
        {kPresenceAccepted, 15000, kConnected},
        {kPresenceEnded, 15000, kConnected},
        {kDynConf, 10000, kConnected},
        {kDynConfAccepted, 10000, kConnected},
        {kRinging, 70000, kConnected},
        {kNegotiating, 15000, kConnected},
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
        EXPECT_FALSE(target_->take().empty());
        EXPECT_EQ(current(), c.next);
        advance(200000);
        EXPECT_TRUE(target_->take().empty()) << "fired twice";
    }
}

TEST_F(CalleeMachineTest, AnAcceptWhileConnectingRestartsTheConnectionTimeout) {
    make(true);
    deliver("push");
    target_->take();
    advance(14000);
    deliver("accept");
    EXPECT_EQ(current(), kConnectingAccepted);
    advance(14999);
    EXPECT_TRUE(target_->take().empty());
    advance(1);
    EXPECT_EQ(target_->take(),
              (Strings{"action_callee_ui_call_error_jabber_connect_fail", "action_cleanup_all"}));
    EXPECT_EQ(current(), kDisconnected);
}

TEST_F(CalleeMachineTest, AUserWhoEndedAPushedCallRejectsItsInitiate) {
    make(true);
    deliver("push");
    deliver("end_call");
    deliver("connected");
    target_->take();
    EXPECT_EQ(current(), kPresenceEnded);
    on_thread([&] { EXPECT_FALSE(machine_->is_busy()); });
    deliver("initiate_rejected_id");
    EXPECT_EQ(target_->take(),
              (Strings{"action_callee_xmpp_stanza_send_reject", "action_cleanup_all"}));
    EXPECT_EQ(current(), kConnected);
}

}  // namespace
}  // namespace vemba
