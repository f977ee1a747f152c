// The call session manager with the real machines and sessions, stand-in
// network managers, sounds and pipelines, in fake time on a real processor
// thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/common/contacts/contact_manager.h"
#include "client_core/common/messaging/handle_table.h"
#include "client_core/common/messaging/message_receiver.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/common/network/nat_type_detector.h"
#include "client_core/common/network/network_service.h"
#include "client_core/libjingle/session/session_test_util.h"
#include "client_core/session/xmpp/call/call_test_support.h"
#include "client_core/session/xmpp/call/presence_tasks.h"
#include "client_core/session/xmpp/call/states/vemba_callee_state_machine.h"
#include "client_core/session/xmpp/call/states/vemba_caller_state_machine.h"
#include "client_core/session/xmpp/call/states/vemba_p2p_state_machine.h"
#include "client_core/session/xmpp/call/vemba_call_session.h"
#include "client_core/session/xmpp/call/vemba_session_stanza_handler.h"
#include "client_core/session/xmpp/vocabulary/vocabulary.h"

namespace vemba::testing {
namespace {

const std::string kDevice32(32, 'd');

// The messages posted to "jingle" through the message router, by type.
class jingle_inbox : public zindrok::messaging::MessageReceiver {
  public:
    static constexpr int32_t kSentinelType = 1;

    jingle_inbox() {
        zindrok::messaging::HandleTable::initialize();
        zindrok::messaging::MessageRouter::initialize();
        handle_ = zindrok::messaging::HandleTable::getInstance()->createHandle(this);
        zindrok::messaging::MessageRouter::getInstance()->registerReceiver(
            zindrok::messaging::endpoint::kJingle, handle_);
    }
    ~jingle_inbox() override {
        zindrok::messaging::MessageRouter::getInstance()->unregisterReceiverAll(handle_);
        zindrok::messaging::MessageRouter::shutdown();
        zindrok::messaging::HandleTable::getInstance()->destroyHandle(handle_);
        zindrok::messaging::HandleTable::shutdown();
    }
    void receive(zindrok::messaging::MsgPtr message) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (message->type() == kSentinelType) {
                ++sentinels_;
            } else {
                types_.push_back(std::to_string(message->type()));
            }
        }
        changed_.notify_all();
    }
    // What arrived before a sentinel posted now.
    std::vector<std::string> drain() {
        class sentinel : public zindrok::messaging::SimpleMessage {
          public:
            sentinel() : SimpleMessage(kSentinelType, 0) {}
            zindrok::messaging::MsgPtr clone() const override {
                return std::make_shared<sentinel>();
            }
        };
        int expected;
        {
            std::lock_guard<std::mutex> guard(lock_);
            expected = sentinels_ + 1;
        }
        zindrok::messaging::postMessage(zindrok::messaging::endpoint::kJingle,
                                        std::make_shared<sentinel>());
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [&] { return sentinels_ >= expected; });
        return std::exchange(types_, {});
    }

  private:
    uint32_t handle_ = 0;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> types_;
    int sentinels_ = 0;
};

class SessionManagerTest : public call_manager_test {
  protected:
    // Idle and connected to the server.
    void connect() {
        on_thread([&] { manager_->on_jabber_server_connected(); });
        settle();
    }
    void make_call(const std::string& account_id, const std::string& name) {
        on_thread([&] { manager_->event_user_make_call(account_id, name); });
        settle();
    }
    // An outgoing call whose devices are the given user names.
    void call_devices(const std::vector<std::string>& names) {
        connect();
        make_call("alice", "Alice");
        on_thread([&] { manager_->on_contact_resolver_reply(names); });
        settle();
    }
    std::string device(const std::string& name) { return name + "@vemba.test/mobile"; }
    std::string bare(const std::string& name) { return name + "@vemba.test"; }
};

TEST_F(SessionManagerTest, MakeCallToADeviceIdSkipsTheResolverAndMakesOneLeg) {
    connect();
    clear_log();
    CallStandIns::take();
    make_call(kDevice32, "Alice");
    const std::vector<std::string> actions = manager_actions();
    ASSERT_GE(actions.size(), 6u);
    EXPECT_EQ(
        std::vector<std::string>(actions.begin(), actions.begin() + 6),
        (std::vector<std::string>{
            "vemba::vemba_session_manager::action_sound_ringback",
            "vemba::vemba_session_manager::action_lock_network",
            "vemba::vemba_session_manager::action_stats_caller_start",
            "vemba::vemba_session_manager::action_start_p2p_state_machine",
            "vemba::vemba_session_manager::action_caller_ui_dialing",
            "vemba::vemba_session_manager::action_caller_xmpp_stanza_request_contact_resolver"}));
    EXPECT_TRUE(logged("Found jid " + kDevice32 + " 32, don't resolve contact"));
    EXPECT_TRUE(
        logged("m_xmppClient is NULL. Probably not logged in yet, so cannot get dynamic config"));
    std::string call_id;
    on_thread([&] { call_id = manager_->get_call_id(); });
    EXPECT_TRUE(logged("callid used: " + call_id));
    CallStandIns::take();
    EXPECT_EQ(legs_made(), std::vector<std::string>{bare(kDevice32)});
    on_thread([&] {
        ASSERT_EQ(manager_->caller_sessions().size(), 1u);
        const auto& leg = *manager_->caller_sessions().entries().begin();
        EXPECT_EQ(leg.first, kDevice32 + "@vemba.test/mobile");
        EXPECT_FALSE(leg.second->session_id().empty());
        EXPECT_NE(leg.second->session_id(), call_id) << "the leg's session id is a new id";
    });
    // The clean-up before the call reposts the state first.
    // Then the leg asks for its push at once (no client: only the message).
    // The idle callee session's reset reposts the state as well; a repost
    // the media engine has not taken yet is replaced, one already taken is not.
    std::vector<std::string> shown = ui_messages();
    if (shown.size() > 1 && shown[0] == "10029" && shown[1] == "10029") shown.erase(shown.begin());
    EXPECT_EQ(shown, (std::vector<std::string>{"10029", "30007 " + kDevice32 + "|Alice",
                                               "30017 " + kDevice32 + "@vemba.test|Alice"}));
}

TEST_F(SessionManagerTest, OnlyIdsOfADeviceNamesLengthSkipTheResolver) {
    connect();
    for (size_t length : {31, 32, 33, 59, 60, 61}) {
        SCOPED_TRACE(length);
        const std::string id(length, 'd');
        clear_log();
        CallStandIns::take();
        make_call(id, "Alice");
        const bool shortcut = length == 32 || length == 60;
        EXPECT_EQ(logged("Found jid " + id + " " + std::to_string(length) + ", don't resolve"),
                  shortcut);
        CallStandIns::take();
        EXPECT_EQ(legs_made().size(), shortcut ? 1u : 0u);
        on_thread([&] { manager_->__cleanup(); });
        settle();
    }
}

TEST_F(SessionManagerTest, RelayRepliesGatherCandidatesOverTcpWhenUdpIsBlocked) {
    struct Row {
        bool dynamic_conf;  // else the relay allocation reply
        bool udp_blocked;
        std::string attempt;
    };
    const std::vector<Row> rows = {
        {true, false, "udp"}, {true, true, "tcp"}, {false, false, "udp"}, {false, true, "tcp"}};
    ASSERT_TRUE(zindrok::network::initialize());
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.dynamic_conf ? "dynamic" : "relay") +
                     (row.udp_blocked ? " blocked" : ""));
        // A detector that has not heard back yet takes UDP as blocked.
        if (row.udp_blocked) zindrok::network::nat_type_detector::intialize();
        call_devices({"a"});
        CallStandIns::reset();
        on_thread([&] {
            if (row.dynamic_conf) {
                manager_->on_dynamic_conf_reply("relay.test", "cred");
            } else {
                manager_->on_turn_server_reply("relay.test", "cred");
            }
        });
        settle();
        EXPECT_EQ(CallStandIns::taken_with(CallStandIns::take(), "network"),
                  (std::vector<std::string>{"network 1 made relay.test",
                                            "network 1 candidates " + row.attempt}));
        on_thread([&] { manager_->__cleanup(); });
        settle();
        if (auto detector = zindrok::network::nat_type_detector::get_instance()) {
            detector->close();
            zindrok::network::nat_type_detector::shutdown();
        }
    }
    zindrok::network::shutdown();
}

TEST_F(SessionManagerTest, ASecondMakeCallIsRefusedSilently) {
    connect();
    make_call("alice", "Alice");
    ui_messages();
    clear_log();
    CallStandIns::take();
    make_call("bob", "Bob");
    EXPECT_FALSE(logged("callid used: "));
    EXPECT_TRUE(manager_actions().empty());
    EXPECT_TRUE(CallStandIns::take().empty());
    EXPECT_TRUE(ui_messages().empty());
    make_call("", "Nobody");  // an empty id is refused the same way
    EXPECT_TRUE(manager_actions().empty());
}

TEST_F(SessionManagerTest, ResolverReplyMakesOneLegPerDistinctUsableDevice) {
    CallStandIns::take();
    call_devices({"d2", "d1", "d2", "evil@else", "a/b", "with blank", ""});
    CallStandIns::take();
    EXPECT_EQ(legs_made(), (std::vector<std::string>{bare("d2"), bare("d1")}));
    EXPECT_TRUE(logged("Contact resolver reply: skipped device name \"evil@else\""));
    EXPECT_TRUE(logged("Contact resolver reply: skipped device name \"with blank\""));
}

TEST_F(SessionManagerTest, TheCallNamesThisClientByTheIdentityHandedInAlone) {
    on_thread([&] { identity_ = {"acct-7", "Carol", "carol", "example.org", "desk"}; });
    CallStandIns::take();
    call_devices({"d1"});
    CallStandIns::take();
    on_thread([&] {
        ASSERT_EQ(manager_->caller_sessions().size(), 1u);
        EXPECT_EQ(manager_->caller_sessions().entries().begin()->first, "d1@example.org/desk");
        EXPECT_EQ(manager_->get_caller_address(), "carol@example.org/desk");
    });
    EXPECT_FALSE(logged("UserInfo::UserInfo: ENTER.")) << "the process's user record was built";
}

TEST_F(SessionManagerTest, HangUpEndsEveryLegButTheLastAsAMultiCallEnd) {
    call_devices({"c", "a", "b"});
    CallStandIns::take();
    clear_log();
    on_thread([&] { manager_->end_call(); });
    settle();
    // The legs in address order: a, b, then c.
    EXPECT_EQ(session_events("caller"),
              (std::vector<std::string>{"event_multi_call_end_session",
                                        "event_multi_call_end_session", "event_user_end_call"}));
    const auto events = handled_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(),
              "State CALLER_STATE_CALLING: handle event "
              "vemba::caller_state_calling::event_user_end_call");
}

TEST_F(SessionManagerTest, CandidatesReachTheP2PMachineAndTheLegsUntilTheTcpAttemptFails) {
    call_devices({"a", "b"});
    on_thread([&] { manager_->on_dynamic_conf_reply("relay.test", "secret-credential"); });
    settle();
    auto lines = CallStandIns::take();
    EXPECT_EQ(CallStandIns::taken_with(lines, "network"),
              (std::vector<std::string>{"network 1 made relay.test", "network 1 candidates udp"}));
    EXPECT_FALSE(logged("secret-credential"));

    // The UDP attempt fails: the legs hear first, then the machine, which
    // tries TCP on a new network manager after closing the first.
    std::function<void(const std::string&)> deliver;
    {
        std::lock_guard<std::mutex> guard(CallStandIns::lock);
        deliver = CallStandIns::candidates;
    }
    ASSERT_TRUE(deliver);
    clear_log();
    deliver("");
    settle();
    lines = CallStandIns::take();
    EXPECT_EQ(session_events("caller"),
              (std::vector<std::string>{"event_p2p_cands_udp_fail", "event_p2p_cands_udp_fail"}));
    EXPECT_EQ(CallStandIns::taken_with(lines, "network"),
              (std::vector<std::string>{"network 1 close", "network 2 made relay.test",
                                        "network 2 candidates tcp"}));

    // The TCP attempt fails too: that is the end of candidates for the legs,
    // and the machine ends the call.
    {
        std::lock_guard<std::mutex> guard(CallStandIns::lock);
        deliver = CallStandIns::candidates;
    }
    clear_log();
    deliver("");
    settle();
    // The legs are still waiting for the device's presence: the failure
    // ends each of them when it reaches their state.
    EXPECT_EQ(session_events("caller"),
              (std::vector<std::string>{"event_p2p_cands_fail", "event_p2p_cands_fail"}));
    on_thread([&] { EXPECT_TRUE(manager_->caller_sessions().empty()); });
}

TEST_F(SessionManagerTest, CandidatesSucceedForTheMachineFirstThenTheLegs) {
    call_devices({"a"});
    on_thread([&] { manager_->on_turn_server_reply("relay.test", "cred"); });
    settle();
    std::function<void(const std::string&)> deliver;
    {
        std::lock_guard<std::mutex> guard(CallStandIns::lock);
        deliver = CallStandIns::candidates;
    }
    ASSERT_TRUE(deliver);
    CallStandIns::take();
    clear_log();
    deliver("candidate-text");
    settle();
    EXPECT_EQ(session_events("caller"), std::vector<std::string>{"event_p2p_cands_succ"});
    int32_t p2p_state = -1;
    std::string candidates;
    on_thread([&] {
        p2p_state = manager_->p2p().p2p_state_machine()->get_current_call_state()->id();
        candidates = manager_->p2p().local_candidates();
    });
    EXPECT_EQ(p2p_state, kP2pStateCandsReadyId);
    EXPECT_EQ(candidates, "candidate-text");
}

TEST_F(SessionManagerTest, RelayRepliesOutsideACallAreIgnored) {
    on_thread([&] {
        manager_->on_dynamic_conf_reply("relay.test", "cred");
        manager_->on_turn_server_reply("relay.test", "cred");
        manager_->on_contact_resolver_reply({"a"});
    });
    settle();
    std::string relay = "unset";
    on_thread([&] { relay = manager_->p2p().relay_server(); });
    EXPECT_EQ(relay, "");
    EXPECT_TRUE(CallStandIns::take().empty());
}

TEST_F(SessionManagerTest, AnOutOfAppPushOlderThanAMinuteAtLoginTimesOut) {
    struct Row {
        int32_t push_time;
        int32_t login_time;
        std::string event;
    };
    const std::vector<Row> rows = {
        {1000, 1061, "event_timeout_push_notification_received"},
        {1000, 1060, "event_jabber_server_connected"},
        {-1, 99999, "event_jabber_server_connected"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.push_time);
        const std::string caller = device("bob");
        on_thread([&] {
            if (row.push_time == -1) {
                manager_->event_receive_push_notification(caller, "Unknown Caller", "c-1", "s-1");
            } else {
                manager_->event_receive_push_notification_user_accepted(caller, "Bob", "c-1", "s-1",
                                                                        row.push_time);
            }
        });
        CallStandIns::take();
        clear_log();
        on_thread([&] {
            zindrok::xmpp::XmppConnectionManager::getInstance()->onValidated(row.login_time);
        });
        settle();
        const auto events = session_events("callee");
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front(), row.event);
        on_thread([&] { manager_->__cleanup(); });
        settle();
        CallStandIns::take();
    }
}

// The service passes a pushed call's id on as the caller gave it: one
// longer than any program makes is refused before the call starts.
TEST_F(SessionManagerTest, APushWithACallIdLongerThanAnyProgramsIsRefused) {
    struct Row {
        bool user_accepted;
        std::string call_id;
        bool refused;
    };
    const std::string longest(zindrok::xmpp::vocab::kLongestPeerCallId, '9');
    const std::vector<Row> rows = {
        {false, longest, false},
        {false, longest + "9", true},
        {true, longest, false},
        {true, std::string(25000, '&'), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.user_accepted) + " " + std::to_string(row.call_id.size()));
        clear_log();
        on_thread([&] {
            if (row.user_accepted) {
                manager_->event_receive_push_notification_user_accepted(device("bob"), "Bob",
                                                                        row.call_id, "s-1", 1000);
            } else {
                manager_->event_receive_push_notification(device("bob"), "Bob", row.call_id, "s-1");
            }
        });
        settle();
        std::string call_id = "unset";
        on_thread([&] { call_id = manager_->get_call_id(); });
        EXPECT_EQ(call_id, row.refused ? "" : row.call_id);
        EXPECT_EQ(session_events("callee").empty(), row.refused);
        EXPECT_EQ(
            logged("with a call id of " + std::to_string(row.call_id.size()) + " bytes refused"),
            row.refused);
        on_thread([&] { manager_->__cleanup(); });
        settle();
        CallStandIns::take();
    }
}

TEST_F(SessionManagerTest, CleanupResetsEverythingInOrder) {
    call_devices({"b", "a"});
    on_thread([&] { manager_->on_dynamic_conf_reply("relay.test", "cred"); });
    settle();
    ui_messages();
    CallStandIns::take();
    clear_log();
    on_thread([&] { manager_->__cleanup(); });
    settle();
    // Each leg's reset stops its audio pipeline, then the network goes.
    EXPECT_EQ(CallStandIns::take(), std::vector<std::string>{"network 1 close"});
    for (const char* leg : {"a", "b"}) {
        EXPECT_TRUE(logged("Removed " + bare(leg) + " from a/vpipelines")) << leg;
    }
    EXPECT_EQ(ui_messages(), std::vector<std::string>{"10029"});
    on_thread([&] {
        EXPECT_EQ(manager_->get_call_id(), "");
        EXPECT_EQ(manager_->push_server_time(), -1);
        EXPECT_FALSE(manager_->p2p().p2p_state_machine());
        EXPECT_FALSE(manager_->p2p().network_manager());
        EXPECT_FALSE(manager_->get_call_request());
        EXPECT_TRUE(manager_->caller_sessions().empty());
        EXPECT_FALSE(manager_->get_call_session());
        EXPECT_FALSE(manager_->is_busy());
    });
}

TEST_F(SessionManagerTest, TheCallLogEntryFollowsRoleAndEstablishment) {
    struct Row {
        bool incoming;
        bool established;
        int32_t type;
        int64_t duration;
        std::vector<std::string> to_jingle;  // only a missed call asks for the unread count
    };
    const std::vector<Row> rows = {{true, true, 0, 65, {}},
                                   {true, false, 1, 0, {"30116"}},
                                   {false, true, 2, 65, {}},
                                   {false, false, 3, 0, {}}};
    jingle_inbox jingle;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        // The rows share a call id, which the log records once: each row
        // starts from an empty log.
        zindrok::callstore::CallStore::getInstance()->clear();
        if (row.incoming) {
            on_thread([&] {
                manager_->event_receive_push_notification(device("bob"), "Bob", "c-9", "s-9");
                // Its time-out must not end the call while the clock moves on.
                auto machine = manager_->get_call_session()->get_state_machine();
                machine->change_state(std::make_shared<callee_state_jabber_disconnected>(*machine));
            });
        } else {
            call_devices({"bob"});
            // Its time-out must not end the call while the clock moves on.
            on_thread([&] {
                manager_->p2p().p2p_state_machine()->stop();
                for (const auto& [address, leg] : manager_->caller_sessions().entries()) {
                    auto machine = leg->get_state_machine();
                    machine->change_state(
                        std::make_shared<caller_state_call_in_progress>(*machine));
                }
            });
        }
        std::string call_id;
        int64_t start = 0;
        on_thread([&] {
            manager_->on_call_started();
            if (row.established) manager_->start_call_timer();
            call_id = manager_->get_call_id();
            start = manager_->call_start_time();
        });
        clock_.advance(65000);
        on_thread([&] { manager_->end_call_timer(); });
        const std::string account = row.incoming ? device("bob") : "alice";
        // Bob calls as no contact: shown by his address, his name beside.
        const std::string name =
            row.incoming ? "Not a contact: bob@vemba.test \u201CBob\u201D" : "Alice";
        // The call log holds the call once, newest first.
        const auto records = zindrok::callstore::CallStore::getInstance()->records();
        ASSERT_FALSE(records.empty());
        const zindrok::callstore::CallRecord& r = records.front();
        EXPECT_EQ(r.callId + "|" + r.peerId + "|" + r.accountId + "|" + r.displayName + "|" +
                      r.firstName + "|" + std::to_string(r.callType) + "|" +
                      std::to_string(r.startTime) + "|" + std::to_string(r.duration),
                  call_id + "|" + device("bob") + "|" + account + "|" + name + "|" + name + "|" +
                      std::to_string(row.type) + "|" + std::to_string(start) + "|" +
                      std::to_string(row.duration));
        EXPECT_EQ(jingle.drain(), row.to_jingle);
        on_thread([&] { manager_->__cleanup(); });
        settle();
        ui_messages();
        CallStandIns::take();
    }
}

TEST_F(SessionManagerTest, RejectedCallsAreKeyedOnThePairAndBounded) {
    on_thread([&] {
        manager_->add_to_rejected_call_id_list("abc1", "2");
        EXPECT_TRUE(manager_->is_rejected_call_id("abc1", "2"));
        EXPECT_FALSE(manager_->is_rejected_call_id("abc", "12"));
        for (int i = 0; i < 50; ++i) manager_->add_to_rejected_call_id_list("u", std::to_string(i));
        EXPECT_EQ(manager_->rejected_call_ids().size(), 50u);
        EXPECT_FALSE(manager_->is_rejected_call_id("abc1", "2")) << "the oldest went";
        EXPECT_TRUE(manager_->is_rejected_call_id("u", "0"));
    });
    EXPECT_TRUE(logged("Remove 4:abc12 from rejected list"));
}

TEST_F(SessionManagerTest, PresenceReachesOnlyTheLegOfItsDeviceWithTheVersionVerdict) {
    call_devices({"a"});
    auto handler = std::make_shared<vemba_session_stanza_handler_impl>(manager_);
    CallStandIns::take();
    struct Row {
        std::string jid;
        bool available;
        std::string version;
        std::vector<std::string> lines;
    };
    // Each row's event reaches the leg in its first state (the candidates are
    // not ready, so nothing is sent).
    const std::vector<Row> rows = {
        {device("a"), true, "1.6.1", {"event_xmpp_stanza_presence_received"}},
        {device("a"), true, "2.0.0", {"event_xmpp_stanza_presence_received"}},
        {device("a"), true, "1.3.0", {"event_xmpp_stanza_presence_incompatible_version_received"}},
        {device("a"), true, "", {"event_xmpp_stanza_presence_incompatible_version_received"}},
        {device("a"), false, "", {"event_xmpp_stanza_presence_unavail_received"}},
        {"a@vemba.test/other", true, "1.6.1", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.jid + " " + row.version);
        zindrok::xmpp::Status status;
        status.jid = stack::xmpp::Jid(row.jid);
        status.available = row.available;
        status.version = row.version;
        // A fresh call for each row: some verdicts end the leg.
        on_thread([&] { manager_->__cleanup(); });
        settle();
        make_call("alice", "Alice");
        on_thread([&] { manager_->on_contact_resolver_reply({"a"}); });
        settle();
        clear_log();
        on_thread([&] { handler->OnStatusUpdate(status); });
        settle();
        EXPECT_EQ(session_events("caller"), row.lines);
    }
    std::string version;
    on_thread([&] {
        version = manager_->get_peer_version("a@vemba.test/other");
        handler.reset();
    });
    EXPECT_EQ(version, "1.6.1");
}

// The stanza handler between a Jingle session layer of its own (connected as
// the manager connects its own) and the manager with its sessions: what each
// session state reaches, on the caller side while a call goes out and on the
// callee side otherwise.
class StanzaRoutingTest : public SessionManagerTest, public stack::loop::SlotOwner {
  protected:
    void SetUp() override {
        SessionManagerTest::SetUp();
        on_thread([&] {
            jingle_ = std::make_unique<cricket::SessionManager>(thread_->loop());
            phone_ =
                std::make_unique<cricket::PhoneSessionClient>(cricket::testing::kMe, jingle_.get());
            handler_ = make_handler();
            vemba_session_stanza_handler_impl* handler = handler_.get();
            handler->listen(phone_->SignalCallCreate, [handler](cricket::Call* call) {
                handler->listen(call->SignalSessionState,
                                [handler](cricket::Call* c, cricket::Session* s,
                                          cricket::Session::State state) {
                                    handler->OnSessionState(c, s, state);
                                });
            });
            listen(jingle_->SignalOutgoingMessage, [this](const stack::xml::Element* stanza) {
                sent_.push_back(stanza->Attr(stack::xml::QName("", "to")) + " " +
                                cricket::testing::Kind(*stanza));
            });
            listen(jingle_->SignalSessionCreate,
                   [this](cricket::Session* session, bool) { sessions_.push_back(session); });
        });
    }
    virtual std::shared_ptr<vemba_session_stanza_handler_impl> make_handler() {
        return std::make_shared<vemba_session_stanza_handler_impl>(manager_);
    }
    void release_machines() override {
        stopListening();
        phone_.reset();
        handler_.reset();
        jingle_.reset();
        SessionManagerTest::release_machines();
    }

    // A session stanza from `from`, as the far end sends it.
    void receive(const std::string& type, const std::string& from, const std::string& sid,
                 const std::string& body = cricket::testing::kPeerDescription) {
        on_thread([&] {
            jingle_->OnIncomingMessage(
                cricket::testing::PeerStanza(type, body, sid, from, from).get());
        });
        settle();
    }
    // Hands the handler one state of `session` directly: the events the
    // `family` sessions got and the call sessions' own action lines.
    std::vector<std::string> state_of(cricket::Session* session, int32_t state,
                                      const std::string& family) {
        clear_log();
        on_thread([&] { handler_->OnSessionState(nullptr, session, state); });
        settle();
        std::vector<std::string> seen = session_events(family);
        for (const auto& line : log_texts("INFO", "call_state")) {
            if (line.find("Action: vemba::vemba_call_session::") != std::string::npos) {
                seen.push_back(line.substr(line.rfind("::") + 2));
            }
        }
        return seen;
    }
    std::vector<std::string> take_sent() {
        std::vector<std::string> taken;
        on_thread([&] { taken.swap(sent_); });
        return taken;
    }

    // Used on the thread only.
    std::unique_ptr<cricket::SessionManager> jingle_;
    std::unique_ptr<cricket::PhoneSessionClient> phone_;
    std::shared_ptr<vemba_session_stanza_handler_impl> handler_;
    std::vector<std::string> sent_;
    std::vector<cricket::Session*> sessions_;
};

struct routing_row {
    int32_t state;
    std::vector<std::string> what;  // the session's events and actions
};

TEST_F(StanzaRoutingTest, OnTheCallerSideStatesReachTheLegOfThatExactDevice) {
    call_devices({"a", "b"});
    CallStandIns::take();
    cricket::Session* leg_a = nullptr;
    on_thread([&] {
        cricket::Call* call = phone_->CreateCall();
        leg_a = call->InitiateSession(device("a"), nullptr, 42, "c-1", "alice");
    });
    settle();
    // The leg waits for the device's presence: the answers reach its machine,
    // which does not take them there.
    const std::vector<routing_row> rows = {
        {12, {}},
        {4, {"event_xmpp_stanza_accept_received"}},
        {8, {"event_xmpp_stanza_reject_received"}},
        {13, {"event_xmpp_stanza_terminate_received"}},
        {6, {"action_xmpp_stanza_send_accept_modify"}},
        {3, {}},
        {11, {}},
        {2, {}},
    };
    for (const routing_row& row : rows) {
        SCOPED_TRACE(row.state);
        EXPECT_EQ(state_of(leg_a, row.state, "caller"), row.what);
        EXPECT_EQ(logged("m_net_channel not ready after negotiation done"), row.state == 6);
    }
    EXPECT_TRUE(take_sent().size() == 1u) << "only the initiate went out";

    // A leg's user on another device, and anyone else, who calls in now is
    // turned down at once; no callee session is made for them.
    for (const std::string caller : {"a@vemba.test/other", "eve@vemba.test/phone"}) {
        SCOPED_TRACE(caller);
        clear_log();
        receive("initiate", caller, "9" + std::to_string(caller.size()));
        EXPECT_EQ(session_events("callee"), std::vector<std::string>{});
        // Turned down while the initiate is read, so before its acknowledgement.
        EXPECT_EQ(take_sent(),
                  (std::vector<std::string>{caller + " set:reject", caller + " result"}));
    }
    on_thread([&] { EXPECT_FALSE(manager_->get_call_session()); });
    // Other states of a session that is no leg are dropped (the turned-down
    // ones are gone already).
    cricket::Session* stranger = nullptr;
    on_thread([&] {
        stranger = phone_->CreateCall()->InitiateSession("b@vemba.test/other", nullptr, 43, "c-1",
                                                         "alice");
    });
    settle();
    EXPECT_EQ(state_of(stranger, 12, "caller"), std::vector<std::string>{});
}

TEST_F(StanzaRoutingTest, OnTheCalleeSideTheInitiateMakesTheSessionAndItsPeerGetsTheRest) {
    const std::string peer = cricket::testing::kPeer;
    const std::string eve = "eve@vemba.test/phone";
    on_thread([&] { manager_->__cleanup(); });  // no callee session waits
    settle();
    CallStandIns::take();
    clear_log();
    receive("initiate", peer, "42");
    // The connection is not ready, so the new session's machine is idle and
    // disconnected, where an initiate changes nothing.
    EXPECT_EQ(session_events("callee"),
              std::vector<std::string>{"event_xmpp_stanza_initiate_received"});
    std::shared_ptr<vemba_call_session> current;
    std::string call_id;
    on_thread([&] {
        current = manager_->get_call_session();
        call_id = manager_->get_call_id();
    });
    ASSERT_TRUE(current);
    EXPECT_EQ(current->peer_jid(), peer);
    EXPECT_EQ(current->session_id(), "42");
    EXPECT_EQ(call_id, "") << "the initiate carries no call id";
    CallStandIns::take();
    EXPECT_EQ(legs_made(), std::vector<std::string>{"peer@vemba.test"});

    cricket::Session* from_peer = nullptr;
    on_thread([&] {
        ASSERT_EQ(sessions_.size(), 1u);
        from_peer = sessions_[0];
    });
    const std::vector<routing_row> rows = {
        {6, {"action_xmpp_stanza_send_accept_modify"}}, {3, {}}, {4, {}}, {11, {}}, {8, {}},
    };
    for (const routing_row& row : rows) {
        SCOPED_TRACE(row.state);
        EXPECT_EQ(state_of(from_peer, row.state, "callee"), row.what);
    }
    // In progress: the video description the peer sent takes effect; its
    // action is none of this client's, so nothing changes.
    ui_messages();
    EXPECT_EQ(state_of(from_peer, 12, "callee"), std::vector<std::string>{});
    EXPECT_TRUE(logged("sender peer"));
    EXPECT_TRUE(logged("action start"));
    EXPECT_EQ(ui_messages(), std::vector<std::string>{});

    // The peer's terminate, with and without the accepted-elsewhere mark.
    clear_log();
    receive("terminate", peer, "42", "<mc xmlns='' acc='1'/>");
    EXPECT_EQ(session_events("callee"),
              std::vector<std::string>{"event_xmpp_stanza_terminate_with_accept_received"});
    clear_log();
    receive("initiate", peer, "44");
    EXPECT_EQ(session_events("callee"),
              std::vector<std::string>{"event_xmpp_stanza_initiate_received"});
    clear_log();
    receive("terminate", peer, "44", "");
    EXPECT_EQ(session_events("callee"),
              std::vector<std::string>{"event_xmpp_stanza_terminate_received"});

    // Another caller while no call is held: the same session takes it.
    clear_log();
    receive("initiate", eve, "43");
    EXPECT_EQ(session_events("callee"),
              std::vector<std::string>{"event_xmpp_stanza_initiate_received"});
    on_thread([&] { EXPECT_EQ(manager_->get_call_session()->peer_jid(), eve); });
}
}  // namespace
}  // namespace vemba::testing

namespace vemba::testing {
namespace {

TEST_F(StanzaRoutingTest, VideoChangesBeforeTheCallIsInProgressWaitForIt) {
    jingle_inbox jingle;
    on_thread([&] { manager_->__cleanup(); });
    settle();
    receive("initiate", cricket::testing::kPeer, "42");
    std::shared_ptr<vemba_call_session> current;
    cricket::Session* from_peer = nullptr;
    on_thread([&] {
        current = manager_->get_call_session();
        from_peer = sessions_.empty() ? nullptr : sessions_[0];
    });
    ASSERT_TRUE(current);
    ASSERT_NE(from_peer, nullptr);
    // Not in progress yet: nothing is sent, one request of each is held.
    take_sent();
    std::string held;
    on_thread([&] {
        current->add_video();
        current->remove_video();
        for (const auto& [state, message] : current->held_messages()) {
            held += std::to_string(state) + ":" + std::to_string(message->type()) + " ";
        }
    });
    EXPECT_EQ(held, "12:30013 12:30015 ");
    EXPECT_EQ(take_sent(), std::vector<std::string>{});
    // Other states keep them; the session in progress posts them in order.
    state_of(from_peer, 6, "callee");
    EXPECT_EQ(jingle.drain(), std::vector<std::string>{});
    state_of(from_peer, 12, "callee");
    EXPECT_EQ(jingle.drain(), (std::vector<std::string>{"30013", "30015"}));
    on_thread([&] { EXPECT_TRUE(current->held_messages().empty()); });
}

// The stanza handler with the service's question recorded instead of sent
// (asked under "q1", "q2", ...) and the test's Jingle layer as the login's.
class asking_stanza_handler final : public vemba_session_stanza_handler_impl {
  public:
    asking_stanza_handler(std::shared_ptr<vemba_session_manager> manager,
                          cricket::PhoneSessionClient* phone)
        : vemba_session_stanza_handler_impl(std::move(manager)), phone_(phone) {}
    std::vector<std::string> asked;  // the account ids; on the thread

  protected:
    std::string askService(const std::string& account_id) override {
        asked.push_back(account_id);
        return "q" + std::to_string(asked.size());
    }
    cricket::PhoneSessionClient* phoneClient() const override { return phone_; }
    std::string ownDomain() const override { return "vemba.test"; }

  private:
    cricket::PhoneSessionClient* const phone_;
};

// Callers who claim an account id the service is asked about: each answer
// goes to the caller whose question it answers, whatever the order.
class CallerCheckRoutingTest : public StanzaRoutingTest {
  protected:
    void SetUp() override {
        zindrok::Singleton<zindrok::contacts::ContactManager>::createLock();
        StanzaRoutingTest::SetUp();
    }
    void TearDown() override {
        StanzaRoutingTest::TearDown();
        zindrok::Singleton<zindrok::contacts::ContactManager>::destroyInstanceAndLock();
    }
    std::shared_ptr<vemba_session_stanza_handler_impl> make_handler() override {
        return std::make_shared<asking_stanza_handler>(manager_, phone_.get());
    }
    // An initiate from `from` that claims the account "acct-x".
    void initiate_claiming(const std::string& from, const std::string& sid) {
        on_thread([&] {
            jingle_->OnIncomingMessage(
                cricket::testing::PeerStanza("initiate", cricket::testing::kPeerDescription, sid,
                                             from, from, " account_id='acct-x'")
                    .get());
        });
        settle();
    }
    std::vector<std::string> asked() {
        std::vector<std::string> out;
        on_thread([&] { out = static_cast<asking_stanza_handler&>(*handler_).asked; });
        return out;
    }
    // "rings", "refused" or "waits" for each caller, after what was sent.
    std::vector<std::string> outcomes(const std::vector<std::string>& callers) {
        const std::vector<std::string> sent = take_sent();
        std::string ringing;
        on_thread([&] {
            if (auto current = manager_->get_call_session()) ringing = current->peer_jid();
        });
        std::vector<std::string> out;
        for (const std::string& caller : callers) {
            const bool refused =
                std::find(sent.begin(), sent.end(), caller + " set:reject") != sent.end();
            out.push_back(refused ? "refused" : ringing == caller ? "rings" : "waits");
        }
        return out;
    }
};

TEST_F(CallerCheckRoutingTest, EachAnswerReachesTheCallerWhoseQuestionItAnswers) {
    const std::string peer = cricket::testing::kPeer;  // asks as "q<n>"
    const std::string eve = "eve@vemba.test/phone";    // asks as "q<n+1>"
    struct answer {
        std::string to;                    // "first", "second" or a request id of its own
        std::vector<std::string> devices;  // empty: none, or the service refused
    };
    struct row {
        const char* name;
        std::vector<answer> answers;
        std::vector<std::string> outcomes;  // the first caller's, the second's
    };
    const std::vector<row> rows = {
        {"in order", {{"first", {"peer"}}, {"second", {}}}, {"rings", "refused"}},
        {"out of order", {{"second", {}}, {"first", {"peer"}}}, {"rings", "refused"}},
        {"the second alone, listing it", {{"second", {"eve"}}}, {"waits", "rings"}},
        {"the first refused", {{"first", {}}}, {"refused", "waits"}},
        {"answers to no check",
         {{"t3#9", {"peer", "eve"}}, {"", {"peer", "eve"}}},
         {"waits", "waits"}},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const row& r = rows[i];
        SCOPED_TRACE(r.name);
        on_thread([&] { manager_->__cleanup(); });
        settle();
        const size_t before = asked().size();
        initiate_claiming(peer, "5" + std::to_string(i));
        initiate_claiming(eve, "6" + std::to_string(i));
        ASSERT_EQ(asked().size(), before + 2) << "each caller is asked about";
        EXPECT_EQ(asked().back(), "acct-x");
        EXPECT_EQ(outcomes({peer, eve}), (std::vector<std::string>{"waits", "waits"}));
        for (const answer& a : r.answers) {
            std::string id = a.to;
            if (a.to == "first") id = "q" + std::to_string(before + 1);
            if (a.to == "second") id = "q" + std::to_string(before + 2);
            bool taken = false;
            on_thread([&] { taken = handler_->onCallerDevices(id, a.devices); });
            settle();
            EXPECT_EQ(taken, a.to == "first" || a.to == "second") << id;
        }
        EXPECT_EQ(outcomes({peer, eve}), r.outcomes);
    }
}

TEST_F(CallerCheckRoutingTest, AQuestionTheServiceNeverAnswersRefusesTheCall) {
    const std::string peer = cricket::testing::kPeer;
    on_thread([&] { manager_->__cleanup(); });
    settle();
    initiate_claiming(peer, "42");
    ASSERT_EQ(asked(), std::vector<std::string>{"acct-x"});
    EXPECT_EQ(outcomes({peer}), std::vector<std::string>{"waits"});
    advance(vemba_session_stanza_handler_impl::kCallerCheckTimeoutMs - 1);
    EXPECT_EQ(outcomes({peer}), std::vector<std::string>{"waits"});
    clear_log();
    advance(1);
    EXPECT_EQ(outcomes({peer}), std::vector<std::string>{"refused"});
    EXPECT_FALSE(log_texts("ERROR", "jingle").empty()) << "the refusal is logged as an error";
    // A late answer finds nobody waiting.
    bool taken = true;
    on_thread([&] { taken = handler_->onCallerDevices("q1", {"peer"}); });
    settle();
    EXPECT_FALSE(taken);
    EXPECT_EQ(take_sent(), std::vector<std::string>{});
    on_thread([&] { EXPECT_FALSE(manager_->get_call_session()); });
}

TEST_F(SessionManagerTest, AnOutgoingCallTakesNoAnswerToAnotherRequest) {
    connect();
    make_call("alice", "Alice");
    CallStandIns::take();
    for (const std::string id : {"t1#2", ""}) {
        on_thread([&] { manager_->on_contact_resolver_reply(id, {"a", "b"}); });
        settle();
        CallStandIns::take();
        EXPECT_EQ(legs_made(), std::vector<std::string>{}) << id;
    }
    EXPECT_TRUE(logged("Contact resolver answer \"t1#2\" answers no request; dropped"));
}

TEST_F(CallerCheckRoutingTest, ACallerFoundAmongTheContactsLaterTakesTheContactsName) {
    // The contacts arrive while the call waits, or only once it rings.
    struct row {
        const char* name;
        bool ringing;
        std::vector<std::string> shown;  // what the user interface is told
    };
    const std::vector<row> rows = {
        {"ringing", true, {"10014 acct-x|Friend Contact"}},
        {"not ringing yet", false, {}},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const row& r = rows[i];
        SCOPED_TRACE(r.name);
        on_thread([&] {
            manager_->__cleanup();
            zindrok::contacts::ContactManager::getInstance()->resetContacts();
        });
        settle();
        const size_t before = asked().size();
        initiate_claiming(cricket::testing::kPeer, "7" + std::to_string(i));
        on_thread([&] { handler_->onCallerDevices("q" + std::to_string(before + 1), {"peer"}); });
        settle();
        std::shared_ptr<vemba_call_session> session;
        on_thread([&] { session = manager_->get_call_session(); });
        ASSERT_TRUE(session);
        // Not a contact yet: shown by the address, marked.
        on_thread(
            [&] { EXPECT_EQ(session->peer_display_name(), "Not a contact: peer@vemba.test"); });
        if (r.ringing) {
            on_thread([&] {
                auto machine = session->get_state_machine();
                machine->change_state(std::make_shared<callee_state_initiate_received>(*machine));
            });
            settle();
        }
        ui_messages();
        // Another update that does not name the caller changes nothing.
        on_thread([&] { manager_->on_contacts_updated(); });
        EXPECT_EQ(ui_messages(), std::vector<std::string>{});
        on_thread([&] {
            zindrok::contacts::Contact known;
            known.setFirstName("Friend");
            known.setLastName("Contact");
            known.setAccountId("acct-x");
            zindrok::contacts::ContactManager::getInstance()->addContactFromSearch(known);
            manager_->on_contacts_updated();
        });
        EXPECT_EQ(ui_messages(), r.shown);
        on_thread([&] { EXPECT_EQ(session->peer_display_name(), "Friend Contact"); });
    }
}

}  // namespace
}  // namespace vemba::testing
