// The call layer's small parts: call ids, the peer version map, the JID user
// part, the outgoing call's resolved devices and awaited answer, the check of
// a caller's claimed account, the age of an accepted push, the request stanzas, presence and the UI
// notifier's messages, the current call id, the call's sounds, the
// foreground flags and the incoming call's session slot.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client_base/sys/clock.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/driver/sound_eff_player.h"
#include "client_core/common/messaging/jingle_test_support.h"
#include "client_core/libjingle/xmpp/xmpp_client.h"
#include "client_core/session/account/config/version.h"
#include "client_core/session/sound_eff/sound_eff_manager.h"
#include "client_core/session/xmpp/call/call_id_generator.h"
#include "client_core/session/xmpp/call/call_requests.h"
#include "client_core/session/xmpp/call/call_session_slot.h"
#include "client_core/session/xmpp/call/call_sounds.h"
#include "client_core/session/xmpp/call/call_test_support.h"
#include "client_core/session/xmpp/call/call_ui_notifier.h"
#include "client_core/session/xmpp/call/caller_check.h"
#include "client_core/session/xmpp/call/current_call_id.h"
#include "client_core/session/xmpp/call/foreground_flags.h"
#include "client_core/session/xmpp/call/outgoing_call_request.h"
#include "client_core/session/xmpp/call/presence_tasks.h"
#include "client_core/session/xmpp/call/pushed_call_age.h"
#include "client_core/session/xmpp/call/vemba_call_session.h"
#include "client_core/session/xmpp/call/vemba_version_map.h"
#include "stack/xml/stanza_parser.h"

namespace vemba {
namespace {

using zindrok::xmpp::Status;
using NotifierTest = testing::call_manager_test;

TEST(CallIdGeneratorTest, IdsGrowNearTheLastAndJumpWhenFarFromIt) {
    struct Row {
        int32_t last;
        int32_t tick;
        std::string id;
    };
    const std::vector<Row> rows = {
        {0, 5, "5"},           // first id: the tick itself
        {5, 5, "6"},           // same tick: last + 1
        {2000, 1001, "2001"},  // 999 below: last + 1
        {2000, 1000, "1000"},  // 1000 below: the raw tick
        {2000, 2500, "2500"},  // above: the raw tick
        {999999, 3, "3"},      // the tick count wrapped
        {2000, 2999, "2999"},  // 999 above
    };
    for (const Row& row : rows) {
        call_id_generator generator;
        if (row.last != 0) generator.next_from_tick(row.last);
        EXPECT_EQ(generator.next_from_tick(row.tick), row.id) << row.last << " " << row.tick;
        EXPECT_EQ(std::to_string(generator.last()), row.id);
    }
    zindrok::pr::fake_clock clock(0, 200 * 4321 + 50);
    clock.install();
    call_id_generator generator;
    EXPECT_EQ(generator.next(), "4321");
    EXPECT_EQ(generator.next(), "4322") << "same 200 ms tick";
    clock.advance(200 * 1000);
    EXPECT_EQ(generator.next(), "5321") << "1000 ticks on: the raw tick again";
    zindrok::pr::set_clock_source(nullptr);
}

TEST(VersionMapTest, KeepsOneVersionPerFullJid) {
    vemba_version_map map;
    map.set("bob@x/a", "1.6.1");
    map.set("bob@x/b", "1.5.0");
    map.set("bob@x/a", "");  // ignored: the older entry stays
    map.set("", "2.0.0");
    EXPECT_EQ(map.get("bob@x/a"), "1.6.1");
    EXPECT_EQ(map.get("bob@x/b"), "1.5.0");
    EXPECT_EQ(map.get("bob@x"), "") << "another resource is another peer";
    EXPECT_EQ(map.size(), 2u);
    map.set("bob@x/c", std::string(vemba_version_map::kMaxVersionLength + 1, '1'));
    EXPECT_EQ(map.get("bob@x/c"), "") << "no version is that long";
    map.clear();
    EXPECT_EQ(map.get("bob@x/a"), "");
}

TEST(VersionMapTest, APeerHeardFromAgainStaysWhenTheMapIsFull) {
    vemba_version_map map;
    const size_t full = vemba_version_map::kMaxEntries;
    for (size_t i = 0; i < full; ++i) map.set("p" + std::to_string(i) + "@x/r", "1.6.1");
    map.set("p0@x/r", "1.6.2");  // heard from again: now the most recent
    map.set("new@x/r", "1.6.3");
    EXPECT_EQ(map.size(), full);
    EXPECT_EQ(map.get("p1@x/r"), "") << "the one heard from longest ago went";
    EXPECT_EQ(map.get("p0@x/r"), "1.6.2");
    EXPECT_EQ(map.get("new@x/r"), "1.6.3");
    EXPECT_EQ(map.get("p2@x/r"), "1.6.1");
}

TEST(StripJidDomainTest, KeepsWhatPrecedesTheFirstAt) {
    EXPECT_EQ(strip_jid_domain("bob@x.org/r"), "bob");
    EXPECT_EQ(strip_jid_domain("a@b@c"), "a");
    EXPECT_EQ(strip_jid_domain("plain"), "plain");
    EXPECT_EQ(strip_jid_domain(""), "");
}

TEST(OutgoingCallRequestTest, ResolvedDevicesAreCheckedCappedAndKeptOnlyWithARequest) {
    std::vector<std::string> many;
    for (size_t i = 0; i < outgoing_call_request::kMaxResolvedDevices + 3; ++i) {
        many.push_back("d" + std::to_string(i));
    }
    struct Case {
        const char* name;
        bool with_request;
        std::vector<std::string> user_names;
        size_t kept;
        std::string first;
    } cases[] = {
        {"malformed names skipped", true, {"", "a@b", "c/d", "e f", "g\n", "ok"}, 1, "ok@x/r"},
        {"capped", true, many, outgoing_call_request::kMaxResolvedDevices, "d0@x/r"},
        {"no request keeps nothing", false, {"ok"}, 0, ""},
    };
    for (const Case& c : cases) {
        outgoing_call_request request;
        if (c.with_request) request.start("acct", "Alice");
        request.set_resolved_devices(c.user_names, "@x/r");
        const size_t kept = request.get() ? request.get()->devices.size() : 0;
        EXPECT_EQ(kept, c.kept) << c.name;
        if (kept > 0) {
            EXPECT_EQ(request.get()->devices.front(), c.first) << c.name;
        }
    }
    outgoing_call_request request;
    EXPECT_EQ(request.account_id(), "");
    request.start("acct", "Alice");
    EXPECT_EQ(request.display_name(), "Alice");
    request.clear();
    EXPECT_FALSE(request.get());
}

TEST(OutgoingCallRequestTest, OnlyTheAwaitedAnswerIsTakenAndOnlyOnce) {
    struct Case {
        const char* name;
        void (*prepare)(outgoing_call_request&);
        const char* answer;
        bool taken;
    } cases[] = {
        {"the awaited id", [](outgoing_call_request& r) { r.await_answer("q1"); }, "q1", true},
        {"another id", [](outgoing_call_request& r) { r.await_answer("q1"); }, "q2", false},
        {"an empty id", [](outgoing_call_request& r) { r.await_answer(""); }, "", false},
        {"nothing awaited", [](outgoing_call_request&) {}, "q1", false},
        {"taken before",
         [](outgoing_call_request& r) {
             r.await_answer("q1");
             r.take_answer("q1");
         },
         "q1", false},
        {"a newer request sent",
         [](outgoing_call_request& r) {
             r.await_answer("q1");
             r.await_answer("q2");
         },
         "q1", false},
        {"stopped awaiting",
         [](outgoing_call_request& r) {
             r.await_answer("q1");
             r.stop_awaiting_answer();
         },
         "q1", false},
        {"request cleared",
         [](outgoing_call_request& r) {
             r.start("acct", "Alice");
             r.await_answer("q1");
             r.clear();
         },
         "q1", false},
    };
    for (const Case& c : cases) {
        outgoing_call_request request;
        c.prepare(request);
        EXPECT_EQ(request.take_answer(c.answer), c.taken) << c.name;
    }
}

TEST(PushedCallAgeTest, APushIsTooOldOnlyWhenBothTimesAreKnownAndItIsPastTheLimit) {
    constexpr int32_t kUnknown = pushed_call_age::kUnknownTime;
    constexpr int32_t kLimit = pushed_call_age::kMaxPushAgeSeconds;
    struct Case {
        const char* name;
        int32_t push_time;
        int32_t login_time;
        bool too_old;
    } cases[] = {
        {"fresh", 1000, 1000 + kLimit - 1, false},
        {"at the limit", 1000, 1000 + kLimit, false},
        {"past the limit", 1000, 1000 + kLimit + 1, true},
        {"login before the push", 1000, 900, false},
        {"push time unknown", kUnknown, 1000 + kLimit + 1, false},
        {"login time unknown", 1000, kUnknown, false},
        {"no overflow over the whole range", INT32_MIN + 1, INT32_MAX, true},
    };
    for (const Case& c : cases) {
        pushed_call_age age;
        age.record_push(c.push_time);
        EXPECT_EQ(age.push_server_time(), c.push_time) << c.name;
        EXPECT_EQ(age.too_old_at(c.login_time), c.too_old) << c.name;
    }
    pushed_call_age age;
    age.record_push(1000);
    age.clear();
    EXPECT_EQ(age.push_server_time(), kUnknown);
    EXPECT_FALSE(age.too_old_at(1000 + kLimit + 1));
}

std::string withVersion(const std::string& text) {
    std::string out = text;
    const std::string version = zindrok::util::getClientVersionString();
    for (size_t at = out.find("{V}"); at != std::string::npos; at = out.find("{V}", at)) {
        out.replace(at, 3, version);
    }
    return out;
}

TEST(CallerCheckTest, AClaimedAccountIsBelievedOnlyForTheSender) {
    using verdict = caller_check::verdict;
    const stack::xmpp::Jid sender("dev1@vemba.test/mobile");
    const std::string device(outgoing_call_request::kDeviceIdLength, 'a');
    struct Row {
        std::string claimed;
        verdict expected;
        std::string filed_under;  // when believed
    };
    const std::vector<Row> rows = {
        {"", verdict::sender, "dev1@vemba.test"},
        {"dev1@vemba.test/mobile", verdict::sender, "dev1@vemba.test"},  // the session's fallback
        {"dev1@vemba.test/other", verdict::sender, "dev1@vemba.test"},
        {"dev1@vemba.test", verdict::sender, "dev1@vemba.test"},
        {"dev1", verdict::sender, "dev1"},
        {"dev2@vemba.test", verdict::other, ""},
        {"dev1@elsewhere.test", verdict::other, ""},
        {"@", verdict::other, ""},
        {device, verdict::other, ""},  // another device's own name
        {"v0123456789ab", verdict::ask_service, "v0123456789ab"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(caller_check::judge(sender, row.claimed), row.expected) << row.claimed;
        if (row.expected != verdict::other) {
            EXPECT_EQ(caller_check::account_of(sender, row.claimed), row.filed_under)
                << row.claimed;
        }
    }
    // Without a user name the sender is nobody's device.
    EXPECT_EQ(caller_check::judge(stack::xmpp::Jid("vemba.test"), ""), verdict::other);
    EXPECT_EQ(caller_check::judge(stack::xmpp::Jid(""), ""), verdict::other);

    const std::vector<std::string> devices = {"dev0", "dev1"};
    EXPECT_TRUE(caller_check::lists(devices, sender, "vemba.test"));
    EXPECT_FALSE(caller_check::lists(devices, sender, "elsewhere.test"));
    EXPECT_FALSE(caller_check::lists({"dev0", "dev1@vemba.test"}, sender, "vemba.test"));
    EXPECT_FALSE(caller_check::lists({}, sender, "vemba.test"));
}

TEST(CallRequestStanzasTest, EachRequestHasItsExactStanza) {
    using namespace zindrok::xmpp;
    struct Row {
        const char* name;
        std::unique_ptr<stack::xml::Element> stanza;
        std::string expected;
    };
    VembaItemStatsData item;
    item.name = "kiss";
    item.session_id = "4711";
    item.caller = "me@x.org";
    item.callee = "bob@x.org";
    std::vector<Row> rows;
    rows.push_back({"caller side",
                    buildDynamicCfgIq("t1#5", true, "me@x.org/r", "me@x.org/r", "", {}),
                    "<iq xmlns=\"jabber:client\" type=\"set\" id=\"t1#5\"><dynamic_cfg "
                    "xmlns=\"xmpp:iq:vemba:1\" client_version=\"{V}\" callee_id=\"me\" "
                    "caller=\"1\"/></iq>"});
    rows.push_back({"caller side without an own address",
                    buildDynamicCfgIq("t1#6", true, "", "", "", {}),
                    "<iq xmlns=\"jabber:client\" type=\"set\" id=\"t1#6\"><dynamic_cfg "
                    "xmlns=\"xmpp:iq:vemba:1\" client_version=\"{V}\" callee_id=\"\" "
                    "caller=\"1\"/></iq>"});
    rows.push_back({"callee side",
                    buildDynamicCfgIq("t2#7", false, "", "bob@x.org/r", "88",
                                      {{"audio", "speex,ilbc"}, {"video", "h264"}}),
                    "<iq xmlns=\"jabber:client\" type=\"set\" id=\"t2#7\"><dynamic_cfg "
                    "xmlns=\"xmpp:iq:vemba:1\" client_version=\"{V}\" caller=\"0\" "
                    "caller_id=\"bob\" session_id=\"88\"><extendedconfig xmlns=\"xmpp:iq:vemba:1\" "
                    "audio=\"speex,ilbc\" video=\"h264\"/></dynamic_cfg></iq>"});
    rows.push_back({"callee side without a call",
                    buildDynamicCfgIq("t2#8", false, "me@x.org/r", "", "", {}),
                    "<iq xmlns=\"jabber:client\" type=\"set\" id=\"t2#8\"><dynamic_cfg "
                    "xmlns=\"xmpp:iq:vemba:1\" client_version=\"{V}\" caller=\"0\"><extendedconfig "
                    "xmlns=\"xmpp:iq:vemba:1\"/></dynamic_cfg></iq>"});
    rows.push_back({"relay allocation", buildTurnAllocIq(),
                    "<iq xmlns=\"jabber:client\" type=\"set\" id=\"0\"><turnserver "
                    "xmlns=\"xmpp:iq:vemba:1\" client_version=\"{V}\"/></iq>"});
    rows.push_back(
        {"contact resolver", buildFilterContactByAccountIdIq("t3#9", "alice-1"),
         "<iq xmlns=\"jabber:client\" type=\"set\" id=\"t3#9\"><filter_contact_by_account_id "
         "xmlns=\"xmpp:iq:vemba:1\" account_id=\"alice-1\"/></iq>"});
    rows.push_back({"item statistics", buildItemStatsIq("t4#10", item),
                    "<iq xmlns=\"jabber:client\" type=\"set\" id=\"t4#10\"><stats "
                    "xmlns=\"xmpp:iq:vemba:1\"><item xmlns=\"xmpp:iq:vemba:1\" name=\"kiss\" "
                    "session_id=\"4711\" caller=\"me@x.org\" callee=\"bob@x.org\"/></stats></iq>"});
    for (const Row& row : rows) {
        EXPECT_EQ(row.stanza->Str(), withVersion(row.expected)) << row.name;
    }
}

TEST(PresenceTest, StatusTextsAreCutAtACharacterBoundary) {
    const std::string ascii(301, 'a');
    EXPECT_EQ(zindrok::xmpp::cutStatusText(ascii).size(), 300u);
    // Bytes 298 to 300 are one three-byte character.
    const std::string split = std::string(298, 'a') + "\xE2\x82\xAC";
    EXPECT_EQ(zindrok::xmpp::cutStatusText(split), std::string(298, 'a'));
    // Byte 300 starts a character: nothing of it is kept.
    const std::string starts = std::string(300, 'a') + "\xC3\xA9";
    EXPECT_EQ(zindrok::xmpp::cutStatusText(starts), std::string(300, 'a'));
    EXPECT_EQ(zindrok::xmpp::cutStatusText("short"), "short");
}

TEST(PresenceTest, ReceiverReadsAvailableAndUnavailablePresence) {
    struct Row {
        const char* stanza;
        bool accepted;
        bool available;
        std::string version;
        std::string jid;
    };
    const std::vector<Row> rows = {
        {"<presence xmlns='jabber:client' from='bob@x/r' "
         "vemba_version='1.6.2'><status>hi</status></presence>",
         true, true, "1.6.2", "bob@x/r"},
        {"<presence xmlns='jabber:client' from='bob@x/r' vemba_version='1.6.2'/>", true, true, "",
         "bob@x/r"},
        {"<presence xmlns='jabber:client' from='bob@x/r' type='unavailable' "
         "vemba_version='1.6.2'/>",
         true, false, "", "bob@x/r"},
        {"<presence xmlns='jabber:client' from='bob@x/r' type='subscribe'/>", false, false, "", ""},
        {"<presence xmlns='jabber:client' from='bob@x/r' type='error'/>", false, false, "", ""},
        {"<presence xmlns='jabber:client'><status/></presence>", true, true, "", ""},
        {"<message xmlns='jabber:client' from='bob@x/r'/>", false, false, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stanza);
        std::unique_ptr<stack::xml::Element> stanza = stack::xml::ParseElement(row.stanza);
        ASSERT_TRUE(stanza);
        Status status;
        ASSERT_EQ(zindrok::xmpp::PresenceReceiver::readStatus(*stanza, status), row.accepted);
        if (!row.accepted) continue;
        EXPECT_EQ(status.available, row.available);
        EXPECT_EQ(status.version, row.version);
        EXPECT_EQ(status.jid.Str(), row.jid);
    }
}

TEST(PresenceTest, SenderKeepsTheLastPreparedStanzaUntilStarted) {
    testing::manual_runner runner;
    auto* client = new buzz::XmppClient(&runner);
    auto* sender = new zindrok::xmpp::PresenceSender(client, "me@x.org/r");
    Status status;
    status.available = true;
    EXPECT_EQ(sender->Send(status), 0);
    EXPECT_EQ(sender->SendDirected(stack::xmpp::Jid("bob@x.org/r"), status), 0);
    EXPECT_EQ(sender->prepared()->Str(),
              withVersion("<presence xmlns=\"jabber:client\" to=\"bob@x.org/r\" "
                          "vemba_version=\"{V}\"><status/></presence>"));
    sender->start();
    EXPECT_EQ(sender->Send(status), zindrok::xmpp::PresenceSender::kBadState);
    runner.abortAll(true);
}

TEST_F(NotifierTest, MessagesCarryTheirFields) {
    auto notifier = call_ui_notifier::create(media_);
    on_thread([&] {
        notifier->notifyDialing("acc", "Alice");
        notifier->notifyCallEnded("acc", "Alice", true, true);
        notifier->notifyCallIgnored("acc", "Alice");
        notifier->notifyCallError("call_str_incomptiable_client_error");
    });
    EXPECT_EQ(ui_messages(),
              (std::vector<std::string>{"30007 acc|Alice", "10020 acc|Alice|missed=1|flag=1",
                                        "35081 acc|Alice|flag_19=1",
                                        "35019 call_str_incomptiable_client_error"}));
}

TEST(CallUiNotifierTest, TwoRepostsLeaveOneQueued) {
    zindrok::messaging::MessageJingleThread::initialize();
    auto engine = zindrok::messaging::MessageJingleThread::create<testing::media_engine_recorder>();
    engine->receiver_->bindThread(engine);
    // Not started yet: what is posted stays queued.
    auto notifier = call_ui_notifier::create(engine->receiver_);
    notifier->repostState();
    notifier->notifyCallError("x");
    notifier->repostState();
    ASSERT_TRUE(engine->startThread());
    zindrok::messaging::testing::drain(*engine);
    EXPECT_EQ(engine->take(), (std::vector<std::string>{"35019 x", "10029"}));
    engine->stopThread();
    engine->receiver_->unbindThread();
    zindrok::messaging::MessageJingleThread::shutdown();
}

TEST(CurrentCallIdTest, OutgoingCallsTakeFreshIdsThatSessionIdsLeaveAlone) {
    zindrok::pr::fake_clock clock(0, 200 * 700 + 10);
    clock.install();
    current_call_id call_id;
    EXPECT_EQ(call_id.get(), "");
    EXPECT_EQ(call_id.start_new(), "700");
    EXPECT_EQ(call_id.new_session_id(), "701");
    EXPECT_EQ(call_id.get(), "700") << "a session id is not the call's";
    EXPECT_EQ(call_id.start_new(), "702") << "ids keep growing across both kinds";
    call_id.set("caller-42");  // an incoming call takes the caller's
    EXPECT_EQ(call_id.get(), "caller-42");
    call_id.clear();
    EXPECT_EQ(call_id.get(), "");
    zindrok::pr::set_clock_source(nullptr);
}

TEST(ForegroundFlagsTest, AppAndCallUiFlagsStartApartAndStayApart) {
    foreground_flags flags;
    EXPECT_TRUE(flags.app_in_foreground());
    EXPECT_FALSE(flags.in_foreground());
    flags.set_in_foreground(true);
    EXPECT_TRUE(flags.app_in_foreground());
    flags.set_app_in_foreground(false);
    EXPECT_TRUE(flags.in_foreground());
    EXPECT_FALSE(flags.app_in_foreground());
    // The media-engine gate writes the application's flag from its own thread.
    std::thread gate([&flags] { flags.set_app_in_foreground(true); });
    while (!flags.app_in_foreground()) std::this_thread::yield();
    gate.join();
}

std::vector<std::string> played;

class RecordingPlayer final : public zindrok::audio::SoundEffPlayer {
  public:
    void play(int kind, const std::string&) override {
        played.push_back("play " + std::to_string(kind));
    }
    void stop() override { played.push_back("stop"); }
};

TEST(CallSoundsTest, EachPhasePlaysWhatTheSoundEffectsManagerPlaysForIt) {
    using Effects = zindrok::audio::SoundEffManager;
    struct Case {
        const char* phase;
        std::function<void(call_sounds&)> part;
        std::function<void(Effects&)> effects;
    };
    const Case cases[] = {
        {"ring back", &call_sounds::ring_back, &Effects::ringBack},
        {"ring", &call_sounds::ring, &Effects::ring},
        {"video call", &call_sounds::in_video_call, &Effects::inVideoCall},
        {"audio call", &call_sounds::in_audio_call, &Effects::inAudioCall},
        {"end", &call_sounds::end_call, &Effects::endCall},
        {"idle", &call_sounds::idle, &Effects::idle},
        {"call ended", &call_sounds::call_ended,
         [](Effects& effects) {
             effects.endCall();
             effects.idle();
         }},
    };
    RecordingPlayer player;
    ASSERT_EQ(zindrok::driver::registerDriver(&player), zindrok::driver::kRegistered);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        // Both start ringing, so that what each phase stops shows too.
        Effects effects;
        effects.ring();
        played.clear();
        c.effects(effects);
        const std::vector<std::string> expected = std::exchange(played, {});
        call_sounds sounds;
        sounds.ring();
        played.clear();
        c.part(sounds);
        EXPECT_EQ(played, expected);
        EXPECT_FALSE(played.empty());
    }
    EXPECT_EQ((std::vector<std::string>{"play 1"}), [] {
        call_sounds sounds;
        played.clear();
        sounds.ring_back();
        return played;
    }());
    zindrok::driver::unregisterDriver(&player);
}

// Only says whether its call is under way.
class scripted_session final : public vemba_call_session {
  public:
    explicit scripted_session(bool in_call)
        : vemba_call_session("scripted", kRoleCallee, nullptr, nullptr, nullptr, "", "", "", ""),
          in_call_(in_call) {}
    void event_user_end_call() override {}
    bool is_in_call() override { return in_call_; }
    std::shared_ptr<vemba_call_state_machine> get_state_machine() override { return nullptr; }

  private:
    const bool in_call_;
};

TEST(CallSessionSlotTest, InCallOnlyWithASessionWhoseCallIsUnderWay) {
    struct Case {
        const char* what;
        std::shared_ptr<vemba_call_session> session;
        bool in_call;
    };
    const Case cases[] = {
        {"none", nullptr, false},
        {"ready for a call", std::make_shared<scripted_session>(false), false},
        {"in a call", std::make_shared<scripted_session>(true), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        call_session_slot slot;
        slot.set(c.session);
        EXPECT_EQ(slot.in_call(), c.in_call);
        EXPECT_EQ(slot.callee(), nullptr) << "not a callee session";
        EXPECT_EQ(slot.take(), c.session);
        EXPECT_EQ(slot.get(), nullptr) << "handed over";
        EXPECT_FALSE(slot.in_call());
    }
}

}  // namespace
}  // namespace vemba
