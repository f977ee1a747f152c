// The call states driven through the media engine as the processor and the
// call session layer drive them: the whole call graph as one table, then the
// fields of each event, the in-progress rules, the endings and the
// notification and premium-call states (time-outs in fake time).
#include <gtest/gtest.h>

#include "client_base/sys/clock.h"
#include "client_core/common/driver/audio_mode_manager.h"
#include "client_core/media/dynamic_cfg/DynamicCfg.h"
#include "client_core/session/animation/animation_manager.h"
#include "client_core/session/media_engine/call_ending_states.h"
#include "client_core/session/media_engine/media_engine_test_support.h"
#include "tests/standins/config_standins.h"

namespace zindrok::contacts {
struct ContactManagerTestPeer {
    static void addUser(ContactManager& manager, const std::string& accountId, int32_t id) {
        Contact user;
        user.setAccountId(accountId);
        user.setContactId(id);
        pr::scoped_lock guard(manager.mutex_);
        manager.usersByAccountId_.emplace(accountId, user);
    }
};
}  // namespace zindrok::contacts

namespace zindrok::media_engine_test {
namespace {

using account_test::StandIns;
namespace message = xmpp::message;
namespace event = xmpp::event;

constexpr const char* kPeer = "ann@vemba.test/desk";
constexpr const char* kPeerName = "Ann Example";

template <int32_t Type>
const auto& payloadAt(const std::vector<messaging::MsgPtr>& messages, size_t index) {
    const auto* payload = xmpp::payloadFor<Type>(*messages.at(index));
    EXPECT_NE(payload, nullptr);
    return payload != nullptr ? *payload : xmpp::CataloguePayload<Type>::default_instance();
}

// A call message of type N with the peer's fields.
template <int32_t Type>
messaging::MsgPtr callMessage(const std::string& accountId = kPeer) {
    auto m = make<Type>();
    m->mutable_payload()->set_account_id(accountId);
    m->mutable_payload()->set_display_name(kPeerName);
    m->mutable_payload()->set_text_10("call text");
    return m;
}

// A call announced by a push notification (30001, 30002).
template <int32_t Type>
messaging::MsgPtr announcement() {
    auto m = make<Type>();
    m->mutable_payload()->set_user_name("Bob Pusher");
    m->mutable_payload()->set_peer_id("bob@vemba.test/phone");
    m->mutable_payload()->set_push_number(1700000000);
    return m;
}

// The input of each type the tables use, with typical fields.
messaging::MsgPtr input(int32_t type) {
    switch (type) {
        case 10014:
            return callMessage<10014>();
        case 10016:
            return callMessage<10016>();
        case 10018:
            return callMessage<10018>();
        case 10026:
            return callMessage<10026>();
        case 10027:
            return callMessage<10027>();
        case 10028:
            return callMessage<10028>();
        case 10029:
            return callMessage<10029>();
        case 10067:
            return make<10067>();
        case 10069:
            return make<10069>();
        case 10072:
            return make<10072>();
        case 10074:
            return make<10074>();
        case 10113:
            return make<10113>();
        case 10020: {
            auto m = make<10020>();
            m->mutable_payload()->set_account_id(kPeer);
            m->mutable_payload()->set_display_name(kPeerName);
            return m;
        }
        case 10104: {
            auto m = make<10104>();
            m->mutable_payload()->set_hide(0);
            m->mutable_payload()->set_text("Weak signal");
            return m;
        }
        case message::MAKE_CALL_TYPE:
            return callMessage<message::MAKE_CALL_TYPE>();
        case message::REJECT_CALL_TYPE:
            return callMessage<message::REJECT_CALL_TYPE>();
        case message::TERMINATE_CALL_TYPE:
            return callMessage<message::TERMINATE_CALL_TYPE>();
        case message::ACCEPT_CALL_TYPE:
            return callMessage<message::ACCEPT_CALL_TYPE>();
        case message::CLEAR_MISSED_CALL_TYPE:
            return callMessage<message::CLEAR_MISSED_CALL_TYPE>();
        case message::ACKNOWLEDGE_CALLERROR_TYPE:
            return make<message::ACKNOWLEDGE_CALLERROR_TYPE>();
        case event::IGNORED_CALL_TYPE:
            return callMessage<event::IGNORED_CALL_TYPE>();
        case event::CALL_ERROR_TYPE: {
            auto m = make<event::CALL_ERROR_TYPE>();
            m->mutable_payload()->set_text("call_str_peer_busy");
            return m;
        }
        case event::AUDIO_MODE_CHANGED_TYPE: {
            auto m = make<event::AUDIO_MODE_CHANGED_TYPE>();
            m->mutable_payload()->set_speaker_on(true);
            return m;
        }
        case message::LOGIN_NOTIFICATION_TYPE:
            return announcement<message::LOGIN_NOTIFICATION_TYPE>();
        case message::LOGIN_NOTIFICATION_USER_ACCEPTED_TYPE:
            return announcement<message::LOGIN_NOTIFICATION_USER_ACCEPTED_TYPE>();
        case 10100: {
            auto m = make<10100>();
            m->mutable_payload()->set_state("OPEN");
            return m;
        }
        default:
            ADD_FAILURE() << "no input for " << type;
            return make<10067>();
    }
}

// A scripted audio-mode driver (type 8).
class FakeAudioMode : public audio::AudioModeManager {
  public:
    void init() override {}
    void setMode(int32_t) override {}
    int32_t getMode() override { return kInCall; }
    void setSpeakerOn(bool on) override { speaker = on; }
    bool isSpeakerOn() override { return speaker; }
    void setMuted(bool m) override { muted = m; }
    bool isMuted() override { return muted; }
    bool isProcessingAllowed() override { return true; }
    void callStarted() override {}
    void callEnded() override {}
    bool isHeadsetRoute() override { return false; }
    bool isExternalRoute() override { return false; }
    bool isExternalRouteAvailable() override { return false; }
    std::atomic<bool> speaker{true};
    std::atomic<bool> muted{true};
};

class CallStatesTest : public MediaEngineTest {
  protected:
    void SetUp() override {
        MediaEngineTest::SetUp();
        config_handlers_test::StandIns::reset();
        driver::registerDriver(&audio_);
    }
    void TearDown() override {
        Singleton<animation::AnimationManager>::destroyInstanceAndLock();
        StandIns::mediaEngine.reset();
        driver::unregisterDriver(&audio_);
        MediaEngineTest::TearDown();
    }

    // Signs in, then delivers the road and forgets what it posted.
    void run(std::initializer_list<int32_t> road) {
        signIn();
        for (int32_t type : road) deliver(type == 10100 ? input(10100) : input(type));
        ui_->clear();
        jingle_->clear();
    }

    FakeAudioMode audio_;
};

// Every (state, input) of the call graph: the road from the main screen to
// the state, the input, the state that follows and the events "ui" gets.
struct GraphRow {
    const char* name;
    std::vector<int32_t> road;
    int32_t input;
    const char* next;
    std::vector<int32_t> events;
};

const char* kMain = "LoginCompletedState";
const char* kInvite = "SendCallInvitationState";
const char* kRinging = "CallReceivedState";
const char* kSentAccepted = "SentCallAcceptedState";
const char* kAccepted = "CallAcceptedState";
const char* kChannel = "ChannelReadyState";
const char* kVSession = "UIVSessionEstablishedState";
const char* kAudioInit = "UIAudioInInitializationState";
const char* kAudio = "AudioInProgState";
const char* kVideo = "AudioVideoInProgState";
const char* kTwoWay = "Audio2WayVideoInProgState";
const char* kDisconnecting = "UICallDisconnectingState";
const char* kMissed = "UIMissedCallState";
const char* kError = "CallErrorState";
const char* kPush = "UIProcessPushNotificationState";
const char* kPushAccepted = "UIProcessPushNotificationUserAcceptedState";

const std::vector<int32_t> kToInvite = {30007};
const std::vector<int32_t> kToRinging = {10014};
const std::vector<int32_t> kToSentAccepted = {10014, 30019};
const std::vector<int32_t> kToAccepted = {30007, 10016};
const std::vector<int32_t> kToChannel = {30007, 10067};
const std::vector<int32_t> kToVSession = {30007, 10027};
const std::vector<int32_t> kToAudioInit = {30007, 10026};
const std::vector<int32_t> kToAudio = {30007, 10026, 10067};
const std::vector<int32_t> kToVideo = {30007, 10067, 10027};
const std::vector<int32_t> kToTwoWay = {30007, 10067, 10027, 10028};
const std::vector<int32_t> kToDisconnecting = {30007, 30011};
const std::vector<int32_t> kToMissed = {30007, 10018};
const std::vector<int32_t> kToError = {30007, 10069};
const std::vector<int32_t> kToPush = {30002, 10100};
const std::vector<int32_t> kToPushAccepted = {30001, 10100};

constexpr int32_t kDisc = event::CALL_DISCONNECTING_TYPE;
constexpr int32_t kMissedEv = event::MISSED_CALL_TYPE;
constexpr int32_t kErrorEv = event::CALL_ERROR_TYPE;

const GraphRow kGraph[] = {
    {"main_makecall", {}, 30007, kInvite, {event::SEND_CALL_INVITATION_TYPE}},
    {"main_incoming", {}, 10014, kRinging, {event::CALL_RECEIVED_TYPE}},
    {"invite_accepted", kToInvite, 10016, kAccepted, {event::SEND_CALL_ACCEPTED_TYPE}},
    {"invite_channel", kToInvite, 10067, kChannel, {}},
    {"invite_audio", kToInvite, 10026, kAudioInit, {event::AUDIO_IN_INITIALIZATION_TYPE}},
    {"invite_video", kToInvite, 10027, kVSession, {}},
    {"invite_rejected", kToInvite, 10018, kMissed, {kMissedEv}},
    {"invite_ignored", kToInvite, 35081, kMissed, {kMissedEv}},
    {"invite_channel_failed", kToInvite, 10069, kError, {kErrorEv}},
    {"invite_error", kToInvite, 35019, kError, {kErrorEv}},
    {"invite_hangup", kToInvite, 30011, kDisconnecting, {kDisc}},
    {"invite_ended", kToInvite, 10020, kDisconnecting, {kDisc}},
    {"invite_second_call", kToInvite, 10014, kInvite, {}},
    {"ringing_accept", kToRinging, 30019, kSentAccepted, {event::SEND_CALL_ACCEPTED_TYPE}},
    {"ringing_decline", kToRinging, 30009, kDisconnecting, {kDisc}},
    {"ringing_ignored", kToRinging, 35081, kMissed, {kMissedEv}},
    {"ringing_channel_failed", kToRinging, 10069, kError, {kErrorEv}},
    {"ringing_error", kToRinging, 35019, kError, {kErrorEv}},
    {"ringing_hangup", kToRinging, 30011, kDisconnecting, {kDisc}},
    {"ringing_second_call", kToRinging, 10014, kRinging, {}},
    {"push_accept", kToPush, 30019, kSentAccepted, {event::SEND_CALL_ACCEPTED_TYPE}},
    {"push_incoming_waits", kToPush, 10014, kPush, {}},
    {"push_ignored", kToPush, 35081, kMissed, {kMissedEv}},
    {"push_error", kToPush, 35019, kError, {kErrorEv}},
    {"push_hangup", kToPush, 30011, kDisconnecting, {kDisc}},
    {"push_accepted_incoming",
     kToPushAccepted,
     10014,
     kSentAccepted,
     {event::SEND_CALL_ACCEPTED_TYPE}},
    {"push_accepted_accept_waits", kToPushAccepted, 30019, kPushAccepted, {}},
    {"push_accepted_ignored", kToPushAccepted, 35081, kMissed, {kMissedEv}},
    {"push_accepted_error", kToPushAccepted, 35019, kError, {kErrorEv}},
    {"push_accepted_ended", kToPushAccepted, 10020, kDisconnecting, {kDisc}},
    {"sent_accepted_audio",
     kToSentAccepted,
     10026,
     kAudioInit,
     {event::AUDIO_IN_INITIALIZATION_TYPE}},
    {"sent_accepted_video", kToSentAccepted, 10027, kVSession, {}},
    {"sent_accepted_channel", kToSentAccepted, 10067, kChannel, {}},
    {"sent_accepted_channel_failed", kToSentAccepted, 10069, kError, {kErrorEv}},
    {"sent_accepted_error", kToSentAccepted, 35019, kError, {kErrorEv}},
    {"sent_accepted_rejected_nothing", kToSentAccepted, 10018, kSentAccepted, {}},
    {"accepted_rejected", kToAccepted, 10018, kDisconnecting, {kDisc}},
    {"accepted_audio", kToAccepted, 10026, kAudioInit, {event::AUDIO_IN_INITIALIZATION_TYPE}},
    {"accepted_video", kToAccepted, 10027, kVSession, {}},
    {"accepted_channel", kToAccepted, 10067, kChannel, {}},
    {"accepted_channel_failed", kToAccepted, 10069, kError, {kErrorEv}},
    {"accepted_error", kToAccepted, 35019, kError, {kErrorEv}},
    {"channel_audio", kToChannel, 10026, kAudioInit, {event::AUDIO_IN_INITIALIZATION_TYPE}},
    {"channel_video", kToChannel, 10027, kVideo, {event::AUDIO_VIDEO_IN_PROGRESS_TYPE}},
    {"channel_failed_nothing", kToChannel, 10069, kChannel, {}},
    {"channel_error_nothing", kToChannel, 35019, kChannel, {}},
    {"vsession_channel", kToVSession, 10067, kVideo, {event::AUDIO_VIDEO_IN_PROGRESS_TYPE}},
    {"vsession_error_nothing", kToVSession, 35019, kVSession, {}},
    {"audio_init_channel", kToAudioInit, 10067, kAudio, {event::AUDIO_IN_PROGRESS_TYPE}},
    {"audio_init_failed", kToAudioInit, 10069, kError, {kErrorEv}},
    {"audio_init_error_nothing", kToAudioInit, 35019, kAudioInit, {}},
    {"audio_video", kToAudio, 10027, kVideo, {event::AUDIO_VIDEO_IN_PROGRESS_TYPE}},
    {"audio_error_nothing", kToAudio, 35019, kAudio, {}},
    {"audio_ended", kToAudio, 10020, kDisconnecting, {kDisc}},
    {"video_audio", kToVideo, 10026, kAudio, {event::AUDIO_IN_PROGRESS_TYPE}},
    {"video_two_way", kToVideo, 10028, kTwoWay, {event::AUDIO_2WAY_VIDEO_IN_PROGRESS_TYPE}},
    {"video_again_nothing", kToVideo, 10027, kVideo, {}},
    {"video_error_nothing", kToVideo, 35019, kVideo, {}},
    {"two_way_video", kToTwoWay, 10027, kVideo, {event::AUDIO_VIDEO_IN_PROGRESS_TYPE}},
    {"two_way_audio_nothing", kToTwoWay, 10026, kTwoWay, {}},
    {"two_way_error", kToTwoWay, 35019, kError, {kErrorEv}},
    {"two_way_hangup", kToTwoWay, 30011, kDisconnecting, {kDisc}},
    {"disconnecting_done", kToDisconnecting, 10029, kMain, {event::LOGIN_COMPLETED_TYPE}},
    {"disconnecting_hangup_nothing", kToDisconnecting, 30011, kDisconnecting, {}},
    {"disconnecting_incoming_nothing", kToDisconnecting, 10014, kDisconnecting, {}},
    {"missed_clear", kToMissed, 30079, kMain, {event::LOGIN_COMPLETED_TYPE}},
    {"missed_call_back", kToMissed, 30007, kInvite, {event::SEND_CALL_INVITATION_TYPE}},
    {"missed_incoming", kToMissed, 10014, kRinging, {event::CALL_RECEIVED_TYPE}},
    {"missed_hangup_nothing", kToMissed, 30011, kMissed, {}},
    {"error_acknowledge", kToError, 30025, kMain, {event::LOGIN_COMPLETED_TYPE}},
    {"error_incoming", kToError, 10014, kRinging, {event::CALL_RECEIVED_TYPE}},
    {"error_hangup_nothing", kToError, 30011, kError, {}},
};

void PrintTo(const GraphRow& row, std::ostream* os) { *os << row.name; }

class CallGraphTest : public CallStatesTest, public ::testing::WithParamInterface<GraphRow> {};

TEST_P(CallGraphTest, InputLeadsToTheNextStateAndItsEvents) {
    const GraphRow& row = GetParam();
    signIn();
    for (int32_t type : row.road) deliver(input(type));
    ui_->clear();
    jingle_->clear();
    deliver(input(row.input));
    EXPECT_EQ(currentName(), row.next);
    EXPECT_EQ(ui_->types(), row.events);
}

INSTANTIATE_TEST_SUITE_P(Rows, CallGraphTest, ::testing::ValuesIn(kGraph),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallStatesTest, SetUpEventsCarryTheirFields) {
    signIn();
    contacts::ContactManagerTestPeer::addUser(*contacts::ContactManager::getInstance(), kPeer, 42);
    // Caller: 35015 with the contact id, 35021 without.
    deliver(input(30007));
    deliver(input(10016));
    auto ui = ui_->messages();
    ASSERT_EQ(ui_->types(), (std::vector<int32_t>{event::SEND_CALL_INVITATION_TYPE,
                                                  event::SEND_CALL_ACCEPTED_TYPE}));
    const auto& invite = payloadAt<event::SEND_CALL_INVITATION_TYPE>(ui, 0);
    EXPECT_EQ(invite.device_contact_id(), 42);
    EXPECT_EQ(invite.account_id(), kPeer);
    EXPECT_EQ(invite.display_name(), kPeerName);
    const auto& accepted = payloadAt<event::SEND_CALL_ACCEPTED_TYPE>(ui, 1);
    EXPECT_FALSE(accepted.has_device_contact_id());
    EXPECT_EQ(accepted.text_10(), "Connecting");
    EXPECT_EQ(accepted.account_id(), kPeer);
    ui_->clear();
    // 35071: muted copied from the trigger and present even when it was not.
    deliver(input(10026));
    ASSERT_EQ(ui_->types(), std::vector<int32_t>{event::AUDIO_IN_INITIALIZATION_TYPE});
    const auto& starting = payloadAt<event::AUDIO_IN_INITIALIZATION_TYPE>(ui_->messages(), 0);
    EXPECT_TRUE(starting.has_muted());
    EXPECT_FALSE(starting.muted());
    EXPECT_EQ(starting.text_10(), "Starting Audio");
    EXPECT_EQ(starting.device_contact_id(), 42);
    EXPECT_EQ(starting.display_name(), kPeerName);
    ui_->clear();
    // The audio call takes speaker and mute from the driver at 10067.
    audio_.speaker = false;
    audio_.muted = true;
    deliver(input(10067));
    ASSERT_EQ(ui_->types(), std::vector<int32_t>{event::AUDIO_IN_PROGRESS_TYPE});
    const auto& audio = payloadAt<event::AUDIO_IN_PROGRESS_TYPE>(ui_->messages(), 0);
    EXPECT_TRUE(audio.has_speaker_on() && !audio.speaker_on());
    EXPECT_TRUE(audio.has_muted() && audio.muted());
    EXPECT_EQ(audio.device_contact_id(), 42);
    EXPECT_FALSE(audio.has_text_11());
    EXPECT_FALSE(audio.has_direction() || audio.has_video_state());
    EXPECT_TRUE(audio.has_animation_available() && !audio.animation_available());
}

TEST_F(CallStatesTest, UnknownContactLeavesTheContactIdOut) {
    signIn();
    deliver(input(10014));
    const auto& ringing = payloadAt<event::CALL_RECEIVED_TYPE>(ui_->messages(), 0);
    EXPECT_FALSE(ringing.has_device_contact_id());
    EXPECT_EQ(ringing.account_id(), kPeer);
}

TEST_F(CallStatesTest, CommonRowsPostWithoutChangingState) {
    run({30007, 10067, 10027});
    deliver(input(10072));
    deliver(input(10074));
    auto alert = make<10104>();
    alert->mutable_payload()->set_hide(1);
    alert->mutable_payload()->set_text("Camera switched");
    alert->mutable_payload()->set_type(xmpp::InCallAlertPayload::IN_CALL_ALERT_CAMERA_SWITCH);
    deliver(alert);
    deliver(input(event::AUDIO_MODE_CHANGED_TYPE));
    EXPECT_EQ(currentName(), kVideo);
    auto ui = ui_->messages();
    ASSERT_EQ(
        ui_->types(),
        (std::vector<int32_t>{event::NETWORK_LOW_BANDWIDTH_TYPE, event::NETWORK_HIGH_BANDWIDTH_TYPE,
                              event::IN_CALL_ALERT_TYPE, event::AUDIO_MODE_CHANGED_TYPE}));
    const auto& low = payloadAt<event::NETWORK_LOW_BANDWIDTH_TYPE>(ui, 0);
    EXPECT_EQ(low.text_4(), "Low Bandwidth");
    EXPECT_FALSE(low.has_bandwidth_text() || low.has_kbps());
    const auto& high = payloadAt<event::NETWORK_HIGH_BANDWIDTH_TYPE>(ui, 1);
    EXPECT_FALSE(high.has_text_4() || high.has_bandwidth_text() || high.has_kbps());
    const auto& shown = payloadAt<event::IN_CALL_ALERT_TYPE>(ui, 2);
    EXPECT_TRUE(shown.has_hide() && shown.has_text() && shown.has_level() && shown.has_type());
    EXPECT_EQ(shown.hide(), 1);
    EXPECT_EQ(shown.level(), "");
    EXPECT_EQ(shown.type(), xmpp::InCallAlertPayload::IN_CALL_ALERT_CAMERA_SWITCH);
    const auto& mode = payloadAt<event::AUDIO_MODE_CHANGED_TYPE>(ui, 3);
    EXPECT_TRUE(mode.has_speaker_on() && mode.speaker_on());
    EXPECT_FALSE(mode.has_muted() || mode.has_mode_flag());
    EXPECT_TRUE(logged("recv low bandwidth notification"));
    EXPECT_TRUE(logged("recv InCallAlert hide: 1 text: Camera switched level: "));
}

TEST_F(CallStatesTest, InProgressVideoRules) {
    init::DynamicCfg::init();
    init::DynamicCfg::getInstance()->set_cfg_attr("kiss", "available", init::DynamicCfg::kDynamic);
    struct StoreGone {
        ~StoreGone() { init::DynamicCfg::shutdown(); }
    } storeGone;
    run({30007, 10067, 10027});
    // 10113 posts 35033 at once; a second 10027 posts nothing.
    auto on = make<10113>();
    on->mutable_payload()->set_animation_flag(true);
    deliver(on);
    deliver(input(10027));
    ASSERT_EQ(ui_->types(), std::vector<int32_t>{event::DISPLAY_ANIMATION_TYPE});
    EXPECT_TRUE(payloadAt<event::DISPLAY_ANIMATION_TYPE>(ui_->messages(), 0).animation_flag());
    ui_->clear();
    // The low-bandwidth notice and the animation flag reach the next
    // broadcast (the return to the foreground).
    deliver(input(10072));
    ui_->clear();
    deliver(make<message::PUT_APP_IN_FOREGROUND_TYPE>());
    ASSERT_EQ(ui_->types(), std::vector<int32_t>{event::AUDIO_VIDEO_IN_PROGRESS_TYPE});
    const auto& video = payloadAt<event::AUDIO_VIDEO_IN_PROGRESS_TYPE>(ui_->messages(), 0);
    EXPECT_TRUE(video.flag_16());
    EXPECT_EQ(video.text_11(), "Low Bandwidth");
    EXPECT_TRUE(video.animation_available());
    EXPECT_EQ(video.account_id(), kPeer);
    EXPECT_FALSE(video.has_device_contact_id());
    EXPECT_TRUE(video.has_direction() && video.has_video_state());
    ui_->clear();
    // A fresh two-way state has neither.
    deliver(input(10028));
    const auto& twoWay = payloadAt<event::AUDIO_2WAY_VIDEO_IN_PROGRESS_TYPE>(ui_->messages(), 0);
    EXPECT_FALSE(twoWay.flag_16());
    EXPECT_FALSE(twoWay.has_text_11());
    ui_->clear();
    // Camera changes go on to the user interface.
    auto camera = make<event::VIDEO_MODE_CHANGED_TYPE>();
    camera->mutable_payload()->set_video_mode(xmpp::VIDEO_MODE_NONE);
    deliver(camera);
    ASSERT_EQ(ui_->types(), std::vector<int32_t>{event::VIDEO_MODE_CHANGED_TYPE});
    EXPECT_TRUE(payloadAt<event::VIDEO_MODE_CHANGED_TYPE>(ui_->messages(), 0).has_video_mode());
}

TEST_F(CallStatesTest, LeavingVideoForAudioStopsTheAnimation) {
    Singleton<animation::AnimationManager>::createLock();
    StandIns::mediaEngine = engine_;
    init::DynamicCfg::init();
    init::DynamicCfg::getInstance()->set_cfg_attr("kiss", "available", init::DynamicCfg::kDynamic);
    struct StoreGone {
        ~StoreGone() { init::DynamicCfg::shutdown(); }
    } storeGone;
    run({30007, 10067, 10027});
    animation::AnimationManager::getInstance()->handleRequest();
    deliver(input(10026));
    EXPECT_EQ(currentName(), kAudio);
    std::vector<bool> flags;
    for (const auto& m : jingle_->messages()) {
        if (m->type() == 10113) flags.push_back(xmpp::payloadFor<10113>(*m)->animation_flag());
    }
    EXPECT_EQ(flags, (std::vector<bool>{true, false}));
    EXPECT_FALSE(animation::AnimationManager::getInstance()->isActive());
}

TEST_F(CallStatesTest, AudioInProgressWithoutAudioDriverLeavesSpeakerAndMuteUnset) {
    driver::unregisterDriver(&audio_);
    run({30007, 10026});
    deliver(input(10067));
    EXPECT_EQ(currentName(), kAudio);
    const auto& audio = payloadAt<event::AUDIO_IN_PROGRESS_TYPE>(ui_->messages(), 0);
    EXPECT_FALSE(audio.has_speaker_on() || audio.has_muted());
    EXPECT_TRUE(logged("no audio-mode driver"));
}

TEST_F(CallStatesTest, HangUpAndDeclineCarryTheirAccountIds) {
    run({30007});
    deliver(input(30011));
    EXPECT_EQ(payloadAt<kDisc>(ui_->messages(), 0).account_id(), kPeer);
    ui_->clear();
    deliver(input(10029));
    EXPECT_EQ(ui_->types(), std::vector<int32_t>{event::LOGIN_COMPLETED_TYPE});
    ui_->clear();
    deliver(input(10014));
    ui_->clear();
    deliver(input(30009));
    const auto& declined = payloadAt<kDisc>(ui_->messages(), 0);
    EXPECT_TRUE(declined.has_account_id());
    EXPECT_EQ(declined.account_id(), "");
    EXPECT_EQ(stackNames(), (std::vector<std::string>{kMain, kDisconnecting}));
}

TEST_F(CallStatesTest, MissedCallEndsWithScreenEventThenMissedThenBackground) {
    StandIns::inBackground = true;
    run({10014});
    auto ended = make<10020>();
    ended->mutable_payload()->set_account_id(kPeer);
    ended->mutable_payload()->set_display_name(kPeerName);
    ended->mutable_payload()->set_missed(true);
    ended->mutable_payload()->set_flag_5(true);
    deliver(ended);
    ui_->clear();
    const int32_t before = xmpp::nowSeconds();
    deliver(input(10029));
    settle();
    const int32_t after = xmpp::nowSeconds();
    ASSERT_EQ(ui_->types(),
              (std::vector<int32_t>{event::LOGIN_COMPLETED_TYPE, event::CALLEE_MISSED_CALL_TYPE,
                                    event::ENTER_BACKGROUND_TYPE}));
    const auto& missed = payloadAt<event::CALLEE_MISSED_CALL_TYPE>(ui_->messages(), 1);
    EXPECT_EQ(missed.account_id(), kPeer);  // with its resource
    EXPECT_EQ(missed.display_name(), kPeerName);
    EXPECT_GE(missed.timestamp(), before);
    EXPECT_LE(missed.timestamp(), after);
    EXPECT_EQ(jingle_->types(), std::vector<int32_t>{message::PUT_APP_IN_BACKGROUND_TYPE});
    EXPECT_EQ(currentName(), kMain);
}

TEST_F(CallStatesTest, ErrorAndMissedCallStatesShowTheirTexts) {
    // An empty error key shows the unknown error.
    run({30007});
    auto error = make<event::CALL_ERROR_TYPE>();
    deliver(error);
    EXPECT_EQ(payloadAt<kErrorEv>(ui_->messages(), 0).text(), "call_str_unknown_error");
    ui_->clear();
    deliver(input(30025));
    EXPECT_EQ(currentName(), kMain);
}

TEST_F(CallStatesTest, ACallStartedWhileAnErrorShowsEndsOnTheScreenBelowItNotOnTheError) {
    struct Road {
        const char* what;
        std::vector<int32_t> call;  // from the error shown to the call's end
    };
    const Road roads[] = {
        {"answered and hung up", {10014, 30019, 10067, 30011, 10029}},
        {"answered and ended by the far end", {10014, 30019, 10067, 10020, 10029}},
        {"declined", {10014, 30009, 10029}},
        {"made and hung up", {30007, 30011, 10029}},
    };
    info().setRegistered(true);
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        // A call whose channel fails leaves its error up, unacknowledged.
        run({10014, 30019, 10069});
        ASSERT_EQ(currentName(), kError);
        const std::vector<std::string> below_the_error = [&] {
            std::vector<std::string> names = stackNames();
            names.pop_back();
            return names;
        }();
        ui_->clear();
        for (int32_t type : road.call) deliver(input(type));
        EXPECT_NE(currentName(), kError);
        EXPECT_EQ(stackNames(), below_the_error);
        for (int32_t type : ui_->types()) EXPECT_NE(type, kErrorEv) << "the old error again";
        // The next call's own failure still shows.
        run({10014, 30019, 10069});
        EXPECT_EQ(currentName(), kError);
        deliver(input(30025));
        EXPECT_EQ(stackNames(), below_the_error);
    }
}

TEST_F(CallStatesTest, AcknowledgedErrorAloneOnTheStackGivesANewMainScreen) {
    // A premium call from the initial state replaces it; its error too.
    info().setRegistered(true);
    deliver(make<message::MAKE_PREMIUM_CALL_TYPE>());
    deliver(make<10112>());
    ASSERT_EQ(stackNames(), std::vector<std::string>{kError});
    deliver(input(30025));
    EXPECT_EQ(currentName(), kMain);
    EXPECT_EQ(stackNames(), std::vector<std::string>{kMain});
}

TEST_F(CallStatesTest, MissedCallShowsTheBareAddressAndComesBackAfterCallingBack) {
    run({30007});
    deliver(input(10018));
    ASSERT_EQ(ui_->types(), std::vector<int32_t>{kMissedEv});
    const auto& first = payloadAt<kMissedEv>(ui_->messages(), 0);
    EXPECT_EQ(first.account_id(), "ann@vemba.test");
    EXPECT_EQ(first.display_name(), kPeerName);
    EXPECT_EQ(first.text_10(), "call text");
    EXPECT_EQ(first.timestamp(), 0);
    ui_->clear();
    // Calling back and hanging up returns to the missed call, shown again.
    deliver(input(30007));
    deliver(input(30011));
    ui_->clear();
    deliver(input(10029));
    EXPECT_EQ(currentName(), kMissed);
    ASSERT_EQ(ui_->types(), std::vector<int32_t>{kMissedEv});
    EXPECT_EQ(payloadAt<kMissedEv>(ui_->messages(), 0).account_id(), "ann@vemba.test");
    // An id that is no address gives an empty account id.
    ui_->clear();
    deliver(input(30079));
    deliver(input(30007));
    deliver(callMessage<10018>("@@not an address"));
    EXPECT_EQ(payloadAt<kMissedEv>(ui_->messages(), 2).account_id(), "");
}

TEST_F(CallStatesTest, RingingCallMissedIsStampedWithTheCurrentTime) {
    run({10014});
    const int32_t before = xmpp::nowSeconds();
    deliver(input(35081));
    const int32_t stamp = payloadAt<kMissedEv>(ui_->messages(), 0).timestamp();
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, xmpp::nowSeconds());
}

// The notification and premium-call states, with the time-out held back as
// the processor holds it: the 10086 posted to "jingle" is handed to the
// engine's queue with its delay, replacing one still pending.
class NotificationStatesTest : public CallStatesTest {
  protected:
    void SetUp() override {
        clock_.install();
        CallStatesTest::SetUp();
    }
    void TearDown() override {
        CallStatesTest::TearDown();
        pr::set_clock_source(nullptr);
    }
    // Hands every 10086 posted so far to the engine as the processor does.
    void holdTimeouts() {
        for (const auto& m : jingle_->messages()) {
            if (m->type() != 10086) continue;
            const auto* timeout = xmpp::payloadFor<10086>(*m);
            ASSERT_NE(timeout, nullptr);
            engine_->PostDelayedMsg(timeout->delay_ms(), m, true);
        }
        jingle_->clear();
    }
    // A timer is scheduled by a closure that its starter queues on the
    // engine, and a timer that fell due runs after what was queued before
    // it: the engine is drained before and after the clock moves.
    void advance(int64_t ms) {
        messaging::testing::drain(*engine_);
        clock_.advance(ms);
        messaging::testing::drain(*engine_);
        settle();
    }
    std::vector<std::string> errorTexts() {
        std::vector<std::string> texts;
        for (const auto& m : ui_->messages()) {
            if (m->type() == kErrorEv) texts.push_back(xmpp::payloadFor<kErrorEv>(*m)->text());
        }
        return texts;
    }

    pr::fake_clock clock_;
};

TEST_F(NotificationStatesTest, OpenBuildsThePushStateFromTheAnnouncement) {
    deliver(input(message::LOGIN_NOTIFICATION_TYPE));
    EXPECT_EQ(currentName(), "UILoginNotificationState");
    EXPECT_EQ(ui_->types(), std::vector<int32_t>{event::LOGIN_NOTIFICATION_TYPE});
    for (const char* word : {"OPENING", "START", "CLOSED"}) {
        auto state = make<10100>();
        state->mutable_payload()->set_state(word);
        deliver(state);
    }
    deliver(input(event::CALL_ERROR_TYPE));  // only the accepted state minds
    EXPECT_EQ(currentName(), "UILoginNotificationState");
    deliver(input(10100));
    EXPECT_EQ(currentName(), kPush);
    deliver(input(35081));
    ASSERT_EQ(ui_->types(), (std::vector<int32_t>{event::LOGIN_NOTIFICATION_TYPE,
                                                  event::PROCESS_NOTIFICATION_TYPE, kMissedEv}));
    const auto& missed = payloadAt<kMissedEv>(ui_->messages(), 2);
    EXPECT_EQ(missed.account_id(), "bob@vemba.test");
    EXPECT_EQ(missed.display_name(), "Bob Pusher");
    EXPECT_EQ(missed.text_10(), "");
    EXPECT_EQ(missed.timestamp(), 1700000000);
}

TEST_F(NotificationStatesTest, UnsetAnnouncementFieldsReadAsEmptyAndNow) {
    deliver(make<message::LOGIN_NOTIFICATION_USER_ACCEPTED_TYPE>());
    EXPECT_EQ(ui_->types(), std::vector<int32_t>{event::LOGIN_NOTIFICATION_USER_ACCEPTED_TYPE});
    deliver(input(10100));
    EXPECT_EQ(currentName(), kPushAccepted);
    deliver(input(35081));
    const auto& missed = payloadAt<kMissedEv>(ui_->messages(), 2);
    EXPECT_EQ(missed.account_id(), "");
    EXPECT_EQ(missed.display_name(), "");
    EXPECT_EQ(missed.timestamp(), clock_.wall_ms() / 1000);
}

TEST_F(NotificationStatesTest, AcceptedWhileConnectingKeepsTheAnnouncement) {
    signIn();
    deliver(input(message::LOGIN_NOTIFICATION_TYPE));
    EXPECT_EQ(stackNames(), (std::vector<std::string>{kMain, "UILoginNotificationState"}));
    deliver(input(message::ACCEPT_CALL_TYPE));
    EXPECT_EQ(currentName(), "UILoginNotificationUserAcceptedState");
    deliver(input(10100));
    deliver(input(35081));
    EXPECT_EQ(currentName(), kMissed);
    const auto& missed = payloadAt<kMissedEv>(ui_->messages(), 3);
    EXPECT_EQ(missed.display_name(), "Bob Pusher");
    EXPECT_EQ(missed.timestamp(), 1700000000);
    // Clearing it returns to the screen below the notification.
    deliver(input(30079));
    EXPECT_EQ(currentName(), kMain);
}

TEST_F(NotificationStatesTest, NotificationEndings) {
    deliver(input(message::LOGIN_NOTIFICATION_USER_ACCEPTED_TYPE));
    deliver(input(event::CALL_ERROR_TYPE));
    EXPECT_EQ(currentName(), kError);
    EXPECT_EQ(errorTexts(), std::vector<std::string>{"call_str_peer_busy"});
    deliver(input(30025));
    ui_->clear();
    deliver(input(message::LOGIN_NOTIFICATION_TYPE));
    deliver(make<message::CALL_TIMEOUT_TYPE>());
    EXPECT_EQ(currentName(), kMain);
    deliver(input(message::LOGIN_NOTIFICATION_TYPE));
    deliver(input(10020));
    EXPECT_EQ(currentName(), kDisconnecting);
    EXPECT_EQ(payloadAt<kDisc>(ui_->messages(), ui_->messages().size() - 1).account_id(), kPeer);
}

TEST_F(NotificationStatesTest, PremiumCallWithoutAnswerEndsAfterFifteenSeconds) {
    signIn();
    deliver(make<message::MAKE_PREMIUM_CALL_TYPE>());
    EXPECT_EQ(currentName(), "MakePremiumCallState");
    EXPECT_EQ(stackNames(), std::vector<std::string>{"MakePremiumCallState"});
    ASSERT_EQ(jingle_->types(), std::vector<int32_t>{10086});
    EXPECT_EQ(xmpp::payloadFor<10086>(*jingle_->messages()[0])->delay_ms(), 15000);
    holdTimeouts();
    deliver(make<10100>());  // "" is not "CLOSED"
    advance(14999);
    EXPECT_EQ(currentName(), "MakePremiumCallState");
    EXPECT_EQ(ui_->types(), std::vector<int32_t>{event::MAKE_PREMIUM_CALL_TYPE});
    advance(1);
    EXPECT_EQ(currentName(), kError);
    EXPECT_EQ(errorTexts(), std::vector<std::string>{"call_str_vemba_server_error"});
    // The premium state, let go when the error state replaces it, says so.
    EXPECT_EQ(ui_->types(), (std::vector<int32_t>{event::MAKE_PREMIUM_CALL_TYPE, 10088, kErrorEv}));
}

TEST_F(NotificationStatesTest, SecondPremiumCallOutlivesTheFirstOnesTimeout) {
    signIn();
    deliver(make<message::MAKE_PREMIUM_CALL_TYPE>());
    holdTimeouts();
    deliver(make<10087>());  // validation failed: the first call ends
    deliver(input(30025));
    advance(10000);
    deliver(make<message::MAKE_PREMIUM_CALL_TYPE>());
    holdTimeouts();
    advance(5000);  // the first call's time-out was due now
    EXPECT_EQ(currentName(), "MakePremiumCallState");
    advance(10000);
    EXPECT_EQ(currentName(), kError);
    EXPECT_EQ(errorTexts(),
              (std::vector<std::string>{"call_str_unknown_error", "call_str_vemba_server_error"}));
}

TEST_F(NotificationStatesTest, PremiumCallRows) {
    signIn();
    // No premium contact on this platform.
    deliver(make<message::MAKE_PREMIUM_CALL_TYPE>());
    deliver(make<10112>());
    EXPECT_EQ(errorTexts(), std::vector<std::string>{"call_str_no_premium_contact"});
    deliver(input(30025));
    // The connection closed, with and without a reason.
    deliver(make<message::MAKE_PREMIUM_CALL_TYPE>());
    auto closed = make<10100>();
    closed->mutable_payload()->set_state("CLOSED");
    closed->mutable_payload()->set_reason("conflict");
    deliver(closed);
    deliver(input(30025));
    deliver(make<message::MAKE_PREMIUM_CALL_TYPE>());
    closed->mutable_payload()->clear_reason();
    deliver(closed);
    deliver(input(30025));
    EXPECT_EQ(errorTexts(), (std::vector<std::string>{"call_str_no_premium_contact", "conflict",
                                                      "call_str_unknown_error"}));
    ui_->clear();
    // The call it asked for comes back and replaces it; 35007 is not posted
    // again on the way.
    deliver(make<message::MAKE_PREMIUM_CALL_TYPE>());
    deliver(input(30007));
    EXPECT_EQ(currentName(), kInvite);
    EXPECT_EQ(stackNames(), std::vector<std::string>{kInvite});
    EXPECT_EQ(ui_->types(), (std::vector<int32_t>{event::MAKE_PREMIUM_CALL_TYPE, 10088,
                                                  event::SEND_CALL_INVITATION_TYPE}));
}

TEST_F(NotificationStatesTest, PremiumCallNeedsASignedUpUser) {
    // From the initial state and from a signed-in screen: the form instead.
    deliver(make<message::MAKE_PREMIUM_CALL_TYPE>());
    EXPECT_EQ(currentName(), "RegisterUserState");
    deliver(make<message::MAKE_PREMIUM_CALL_TYPE>());
    EXPECT_EQ(currentName(), "RegisterUserState");
    EXPECT_EQ(ui_->types(), std::vector<int32_t>{event::DISPLAY_REGISTER_USER_TYPE});
    EXPECT_TRUE(jingle_->types().empty());
}

}  // namespace
}  // namespace zindrok::media_engine_test
