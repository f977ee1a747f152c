// The media-engine manager's gate and idle check, on the real processor and
// media engine, in fake time. The processor's "jingle" registration is handed
// to a recorder, so that the requests the gate posts are seen and not acted
// on; the gate itself is run on the processor's thread, as the processor runs it.
#include "client_core/session/xmpp/media_engine_manager.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client_base/sys/clock.h"
#include "client_base/util/singleton.h"
#include "client_core/common/contacts/contact_manager.h"
#include "client_core/common/driver/connectivity_test_support.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/messaging/message.h"
#include "client_core/common/network/network_service.h"
#include "client_core/session/host/session_host.h"
#include "client_core/session/media_engine/media_engine.h"
#include "client_core/session/media_engine/media_engine_test_support.h"
#include "client_core/session/vemba_push/push_service_test_support.h"
#include "client_core/session/xmpp/call/callee_test_support.h"
#include "client_core/session/xmpp/call/vemba_session_manager.h"
#include "client_core/session/xmpp/processor_impl.h"
#include "client_core/session/xmpp/xmpp_connection_manager.h"
#include "tests/standins/call_standins.h"

namespace zindrok::xmpp_test {
namespace {

using account_test::StandIns;
using media_engine_test::BusRecorder;
using media_engine_test::make;
using xmpp::MediaEngineManager;
namespace message = xmpp::message;

constexpr int32_t kIdleTimeout = MediaEngineManager::kIdleTimeoutType;

using network::testing::ReachableNetwork;

class MediaEngineManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clock_.install();
        StandIns::reset();
        call_test::CallStandIns::reset();
        root_ = storage_test::makeUserFolders("/tmp/vemba_engine_manager_");
        ASSERT_FALSE(root_.empty());
        log_ = std::make_unique<messaging::testing::LogCapture>();
        log::configFromString("jingle=trace,messaging=warn");
        config_ = std::make_shared<config::PTreeConfig>();
        // A signed-up device, which the idle check may send to the background.
        config_->set("device.registered", "true");
        util::GlobalConfig::getInstance()->setConfig(config_);
        data_folder_.data_home = root_ + "/data";
        driver::registerDriver(&data_folder_);
        messaging::MessageJingleThread::initialize();
        messaging::HandleTable::initialize();
        messaging::MessageRouter::initialize();
        ASSERT_TRUE(network::initialize());
        driver::registerDriver(&network_);
        Singleton<xmpp::XmppConnectionManager>::createLock();
        Singleton<contacts::ContactManager>::createLock();
        Singleton<MediaEngineManager>::createLock();
        manager_ = MediaEngineManager::getInstance();
        ASSERT_NE(manager_, nullptr);
        // Handed in as the session start-up does.
        session::setEngineHost(manager_);
        session::setXmppConnection(xmpp::XmppConnectionManager::getInstance());
        ASSERT_TRUE(manager_->startProcessor());
        processor_ = manager_->getProcessor();
        messaging::MessageRouter::getInstance()->unregisterReceiver("jingle", processor_->handle());
        jingle_ = std::make_unique<BusRecorder>("jingle");
        ui_ = std::make_unique<BusRecorder>("ui");
        StandIns::clearCalls();
    }

    void TearDown() override {
        processor_.reset();
        session::setXmppConnection(nullptr);
        session::setEngineHost(nullptr);
        Singleton<MediaEngineManager>::destroyInstanceAndLock();
        Singleton<contacts::ContactManager>::destroyInstanceAndLock();
        Singleton<xmpp::XmppConnectionManager>::destroyInstanceAndLock();
        jingle_.reset();
        ui_.reset();
        xmpp::UserInfo::shutdown();
        driver::unregisterDriver(&network_);
        network::shutdown();
        messaging::MessageRouter::shutdown();
        messaging::HandleTable::shutdown();
        messaging::MessageJingleThread::shutdown();
        driver::unregisterDriver(&data_folder_);
        log_.reset();
        util::GlobalConfig::deleteInstance();
        std::filesystem::remove_all(root_);
    }

    // Both threads have run everything queued, and the bus has delivered
    // what they posted.
    void settle() {
        for (int round = 0; round < 2; ++round) {
            messaging::testing::drain(*processor_);
            messaging::testing::drain(*manager_->getMediaEngine());
        }
        jingle_->sync();
        ui_->sync();
    }

    // The gate on the processor's thread, as the processor runs it.
    messaging::MsgPtr gate(const messaging::MsgPtr& message) {
        messaging::MsgPtr passed;
        messaging::testing::onThread(*processor_,
                                     [&] { passed = manager_->filterMessage(message); });
        settle();
        return passed;
    }

    // Moves fake time with every thread idle, then lets each idle-timeout
    // message the processor posted take its road back through the gate to
    // the completion step (the processor's own action for it).
    void advance(int64_t ms) {
        settle();
        clock_.advance(ms);
        settle();
        for (const auto& message : jingle_->messages()) {
            if (message->type() != kIdleTimeout) continue;
            messaging::testing::onThread(*processor_, [&] {
                if (manager_->filterMessage(message)) manager_->completeActivityCheck();
            });
        }
        settle();
        std::vector<messaging::MsgPtr> kept;
        for (const auto& message : jingle_->messages()) {
            if (message->type() != kIdleTimeout) kept.push_back(message);
        }
        jingle_->clear();
        for (const auto& message : kept) pending_.push_back(message);
    }

    // What the gate and the idle check posted to "jingle", idle-timeout
    // messages aside.
    std::vector<messaging::MsgPtr> posted() {
        std::vector<messaging::MsgPtr> all = pending_;
        for (const auto& message : jingle_->messages()) {
            if (message->type() != kIdleTimeout) all.push_back(message);
        }
        return all;
    }
    std::vector<int32_t> postedTypes() {
        std::vector<int32_t> types;
        for (const auto& message : posted()) types.push_back(message->type());
        return types;
    }
    void clearPosted() {
        pending_.clear();
        jingle_->clear();
    }

    bool processorReceived(int32_t type) {
        const std::string line = "received a message: " + std::to_string(type);
        for (const std::string& entry : log_->lines()) {
            if (entry.find(line) != std::string::npos) return true;
        }
        return false;
    }

    void suspend() {
        manager_->suspend();
        ASSERT_EQ(manager_->getState(), MediaEngineManager::kSuspended);
    }

    void switchIdleCheckOn() {
        ASSERT_TRUE(gate(make<message::UPDATE_DEVICE_TOKEN_TYPE>()));
        bool on = false;
        messaging::testing::onThread(*processor_, [&] { on = manager_->activityCheckOnForTest(); });
        ASSERT_TRUE(on);
        clearPosted();
    }

    pr::fake_clock clock_;
    std::shared_ptr<config::PTreeConfig> config_;
    std::string root_;
    std::unique_ptr<messaging::testing::LogCapture> log_;
    storage_test::TestDataFolder data_folder_;
    ReachableNetwork network_;
    MediaEngineManager* manager_ = nullptr;
    // A call pushed while the user was away and accepted, held in progress
    // until leaveCall.
    void enterCall() {
        auto accepted = std::make_shared<
            xmpp::CatalogueMessage<message::LOGIN_NOTIFICATION_USER_ACCEPTED_TYPE>>(0);
        accepted->mutable_payload()->set_peer_id("bob@elsewhere.example");
        accepted->mutable_payload()->set_user_name("Bob");
        accepted->mutable_payload()->set_text_8("c-5");
        accepted->mutable_payload()->set_text_9("s-5");
        processor_->PostMsg(accepted);
        messaging::testing::drain(*processor_);
        bool inCall = false;
        messaging::testing::onThread(*processor_, [&] {
            ASSERT_TRUE(vemba::testing::hold_callee_in_call(processor_->sessionManager(), true));
            inCall = processor_->sessionManager()->is_in_call();
        });
        ASSERT_TRUE(inCall);
    }
    void leaveCall() {
        messaging::testing::onThread(*processor_, [&] {
            vemba::testing::hold_callee_in_call(processor_->sessionManager(), false);
        });
    }

    std::shared_ptr<xmpp::ProcessorImpl> processor_;
    std::unique_ptr<BusRecorder> jingle_;
    std::unique_ptr<BusRecorder> ui_;
    std::vector<messaging::MsgPtr> pending_;
};

TEST(MediaEngineManagerRequests, UserRequestRange) {
    const std::pair<int32_t, bool> cases[] = {{30000, false}, {30001, true}, {30087, false},
                                              {30088, true},  {34999, true}, {35000, false},
                                              {10014, false}};
    for (const auto& [type, user] : cases) {
        EXPECT_EQ(MediaEngineManager::isUserRequest(type), user) << type;
    }
}

TEST_F(MediaEngineManagerTest, SuspendedGateDropsInternalMessagesOnly) {
    suspend();
    auto timeout = make<kIdleTimeout>();
    timeout->mutable_payload()->set_text("0");  // the idle check's current period
    EXPECT_EQ(gate(make<10014>()), nullptr);
    EXPECT_NE(gate(timeout), nullptr);
    EXPECT_NE(gate(std::make_shared<messaging::testing::TestMessage>(10301)), nullptr);
    EXPECT_EQ(manager_->getState(), MediaEngineManager::kSuspended);
    EXPECT_TRUE(postedTypes().empty());
}

TEST_F(MediaEngineManagerTest, LoginWhileSuspendedResumesWithoutASecondLogin) {
    suspend();
    manager_->setInBackground(true);
    EXPECT_NE(gate(make<message::LOGIN_TYPE>()), nullptr);
    EXPECT_EQ(manager_->getState(), MediaEngineManager::kNormal);
    EXPECT_FALSE(manager_->isInBackground());
    EXPECT_TRUE(postedTypes().empty());
}

TEST_F(MediaEngineManagerTest, DeviceTokenWhileSuspendedResumesAndLogsInWithFlag11False) {
    suspend();
    EXPECT_NE(gate(make<message::UPDATE_DEVICE_TOKEN_TYPE>()), nullptr);
    EXPECT_EQ(manager_->getState(), MediaEngineManager::kNormal);
    const auto sent = posted();
    ASSERT_EQ(postedTypes(), std::vector<int32_t>{message::LOGIN_TYPE});
    const auto* login = xmpp::payloadFor<message::LOGIN_TYPE>(*sent[0]);
    ASSERT_NE(login, nullptr);
    EXPECT_TRUE(login->has_flag_11());
    EXPECT_FALSE(login->flag_11());
}

TEST_F(MediaEngineManagerTest, OtherUserRequestWhileSuspendedLogsInPlainly) {
    suspend();
    EXPECT_NE(gate(make<message::MAKE_CALL_TYPE>()), nullptr);
    const auto sent = posted();
    ASSERT_EQ(postedTypes(), std::vector<int32_t>{message::LOGIN_TYPE});
    EXPECT_FALSE(xmpp::payloadFor<message::LOGIN_TYPE>(*sent[0])->has_flag_11());
}

TEST_F(MediaEngineManagerTest, BackgroundWhileSuspendedIsNotForwarded) {
    suspend();
    EXPECT_EQ(gate(make<message::PUT_APP_IN_BACKGROUND_TYPE>()), nullptr);
    EXPECT_TRUE(manager_->isInBackground());
    EXPECT_FALSE(processorReceived(message::PUT_APP_IN_BACKGROUND_TYPE));
    bool inForeground = true;
    messaging::testing::onThread(
        *processor_, [&] { inForeground = processor_->sessionManager()->app_in_foreground(); });
    EXPECT_FALSE(inForeground);
}

TEST_F(MediaEngineManagerTest, BackgroundWhileNormalReachesTheProcessorWhichSuspends) {
    EXPECT_EQ(gate(make<message::PUT_APP_IN_BACKGROUND_TYPE>()), nullptr);
    EXPECT_TRUE(processorReceived(message::PUT_APP_IN_BACKGROUND_TYPE));
    EXPECT_TRUE(manager_->isInBackground());
    EXPECT_EQ(manager_->getState(), MediaEngineManager::kSuspended);
}

TEST_F(MediaEngineManagerTest, ForegroundWithoutFlagWhileSuspendedReachesBothAndStaysSuspended) {
    xmpp::UserInfo::getInstance()->setRegistered(true);
    suspend();
    manager_->setInBackground(true);
    auto foreground = make<message::PUT_APP_IN_FOREGROUND_TYPE>();
    foreground->mutable_payload()->set_foreground_flag(false);
    EXPECT_EQ(gate(foreground), nullptr);
    EXPECT_EQ(manager_->getState(), MediaEngineManager::kSuspended);
    EXPECT_FALSE(manager_->isInBackground());
    EXPECT_TRUE(processorReceived(message::PUT_APP_IN_FOREGROUND_TYPE));
    // The engine took it: from its initial state it signs in by itself.
    std::string state;
    messaging::testing::onThread(*manager_->getMediaEngine(), [&] {
        state = manager_->getMediaEngine()->currentState()->getName();
    });
    EXPECT_EQ(state, "LoginState");
    EXPECT_EQ(postedTypes(), std::vector<int32_t>{message::LOGIN_TYPE});
}

TEST_F(MediaEngineManagerTest, ForegroundWithFlagWhileSuspendedResumesAndLogsIn) {
    xmpp::UserInfo::getInstance()->setRegistered(true);
    switchIdleCheckOn();
    suspend();
    EXPECT_EQ(gate(make<message::PUT_APP_IN_FOREGROUND_TYPE>()), nullptr);
    EXPECT_EQ(manager_->getState(), MediaEngineManager::kNormal);
    EXPECT_FALSE(processorReceived(message::PUT_APP_IN_FOREGROUND_TYPE));
    // One login from the manager, one from the engine's initial state.
    EXPECT_EQ(postedTypes(), (std::vector<int32_t>{message::LOGIN_TYPE, message::LOGIN_TYPE}));
    clearPosted();
    // The idle check was armed again.
    advance(MediaEngineManager::kIdleTimeoutMs);
    EXPECT_EQ(postedTypes(), std::vector<int32_t>{message::PUT_APP_IN_BACKGROUND_TYPE});
}

TEST_F(MediaEngineManagerTest, NetworkChangeNeverPasses) {
    vemba::testing::scoped_push_service push;
    // Our own token: the push service restarts.
    xmpp::UserInfo::getInstance()->setDeviceToken("own", 0);
    EXPECT_EQ(gate(make<10081>()), nullptr);
    ASSERT_TRUE(push.flush());
    EXPECT_TRUE(push->start_requested());
    push->stop();
    ASSERT_TRUE(push.flush());
    // A native token: it stays off.
    xmpp::UserInfo::getInstance()->setDeviceToken("native", 2);
    EXPECT_EQ(gate(make<10081>()), nullptr);
    ASSERT_TRUE(push.flush());
    EXPECT_FALSE(push->start_requested());
    suspend();
    EXPECT_EQ(gate(make<10081>()), nullptr);
    EXPECT_FALSE(processorReceived(10081));
}

TEST_F(MediaEngineManagerTest, OnTheDesktopTheIdleCheckWaitsForTheDeviceToken) {
    EXPECT_NE(gate(make<message::MAKE_CALL_TYPE>()), nullptr);
    advance(2 * MediaEngineManager::kIdleTimeoutMs);
    EXPECT_TRUE(postedTypes().empty());

    switchIdleCheckOn();
    advance(MediaEngineManager::kIdleTimeoutMs - 1);
    EXPECT_TRUE(postedTypes().empty());
    advance(1);
    const auto sent = posted();
    ASSERT_EQ(postedTypes(), std::vector<int32_t>{message::PUT_APP_IN_BACKGROUND_TYPE});
    EXPECT_EQ(xmpp::payloadFor<message::PUT_APP_IN_BACKGROUND_TYPE>(*sent[0])->background_state(),
              xmpp::BackgroundPayload::BACKGROUND_CALL_UNTOUCHED);

    // The background request takes the gate's road: the processor logs out
    // and suspends.
    EXPECT_EQ(gate(sent[0]), nullptr);
    EXPECT_EQ(manager_->getState(), MediaEngineManager::kSuspended);
}

// A first start on the sign-up form stays in the foreground however long it
// idles, so that its sign-in back-off goes on reaching for the server.
TEST_F(MediaEngineManagerTest, ADeviceNotSignedUpStaysInTheForegroundWhenIdle) {
    config_->set("device.registered", "false");
    switchIdleCheckOn();
    advance(3 * MediaEngineManager::kIdleTimeoutMs);
    EXPECT_TRUE(postedTypes().empty());
    EXPECT_EQ(manager_->getState(), MediaEngineManager::kNormal);
    EXPECT_FALSE(manager_->isInBackground());
    // Once signed up, the next idle period ends in the background.
    config_->set("device.registered", "true");
    advance(MediaEngineManager::kIdleTimeoutMs);
    EXPECT_EQ(postedTypes(), std::vector<int32_t>{message::PUT_APP_IN_BACKGROUND_TYPE});
}

// A message at 60 s into the period, then what the end of the period brings.
struct ActivityCase {
    const char* name;
    int32_t type;
    bool holdsOff;
};

const ActivityCase kActivityCases[] = {
    {"user_request_34999", 34999, true}, {"make_call", message::MAKE_CALL_TYPE, true},
    {"event_35000", 35000, false},       {"wake_up_30087", message::UI_WAKEUP_TYPE, false},
    {"internal_10301", 10301, false},
};

class IdleActivityTest : public MediaEngineManagerTest,
                         public ::testing::WithParamInterface<ActivityCase> {};

TEST_P(IdleActivityTest, ActivityInTheWindowHoldsOffTheBackgroundRequest) {
    const ActivityCase& c = GetParam();
    switchIdleCheckOn();
    advance(60000);
    gate(std::make_shared<messaging::testing::TestMessage>(c.type));
    advance(10000);
    if (!c.holdsOff) {
        EXPECT_EQ(postedTypes(), std::vector<int32_t>{message::PUT_APP_IN_BACKGROUND_TYPE});
        return;
    }
    EXPECT_TRUE(postedTypes().empty());
    // A full period after the activity, without more of it.
    advance(59999);
    EXPECT_TRUE(postedTypes().empty());
    advance(1);
    EXPECT_EQ(postedTypes(), std::vector<int32_t>{message::PUT_APP_IN_BACKGROUND_TYPE});
}

INSTANTIATE_TEST_SUITE_P(Cases, IdleActivityTest, ::testing::ValuesIn(kActivityCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MediaEngineManagerTest, ACallOrARunningSyncHoldsOffTheBackgroundRequest) {
    switchIdleCheckOn();
    enterCall();
    advance(3 * MediaEngineManager::kIdleTimeoutMs);
    EXPECT_TRUE(postedTypes().empty());
    leaveCall();
    contacts::ContactManager::getInstance()->beginAddressBookSync();
    advance(3 * MediaEngineManager::kIdleTimeoutMs);
    EXPECT_TRUE(postedTypes().empty());
    // The period that began while busy ends without activity.
    contacts::ContactManager::getInstance()->setAddressBookSyncIdle();
    advance(MediaEngineManager::kIdleTimeoutMs);
    EXPECT_EQ(postedTypes(), std::vector<int32_t>{message::PUT_APP_IN_BACKGROUND_TYPE});
}

TEST_F(MediaEngineManagerTest, AnIdleTimeoutOfAnEarlierPeriodIsIgnored) {
    switchIdleCheckOn();
    auto stale = make<kIdleTimeout>();
    stale->mutable_payload()->set_text("0");
    EXPECT_EQ(gate(stale), nullptr);
    EXPECT_EQ(gate(make<kIdleTimeout>()), nullptr);  // untagged
    EXPECT_TRUE(postedTypes().empty());
}

}  // namespace
}  // namespace zindrok::xmpp_test
