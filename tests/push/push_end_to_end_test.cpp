// A push from the connection manager to the session processor: the presence
// that announces the device, the acknowledged call notification that reaches
// the call-session manager, and an alert.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_core/common/driver/audio_mode_manager.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/messaging/handle_table.h"
#include "client_core/common/messaging/message.h"
#include "client_core/common/messaging/message_receiver.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/session/account/config/environment_config.h"
#include "client_core/session/account/config/version.h"
#include "client_core/session/host/session_host.h"
#include "client_core/session/vemba_push/conmanager_test_support.h"
#include "client_core/session/vemba_push/push_service_test_support.h"
#include "client_core/session/vemba_push/push_wire.h"
#include "client_core/session/vemba_push/vemba_push_service.h"
#include "client_core/session/xmpp/call/vemba_call_session.h"
#include "client_core/session/xmpp/call/vemba_session_manager.h"
#include "client_core/session/xmpp/processor_test_support.h"
#include "tests/standins/account_standins.h"
#include "tests/standins/call_standins.h"

namespace zindrok::push_test {
namespace {

using account_test::StandIns;
using call_test::CallStandIns;
using vemba_testing::eventually;
namespace msg = xmpp::message;

class FakeAudio : public audio::AudioModeManager {
  public:
    void init() override {}
    void setMode(int32_t) override {}
    int32_t getMode() override { return 0; }
    void setSpeakerOn(bool on) override {
        StandIns::record(on ? "audio.speaker(1)" : "audio.speaker(0)");
    }
    bool isSpeakerOn() override { return true; }
    void setMuted(bool muted) override {
        StandIns::record(muted ? "audio.mute(1)" : "audio.mute(0)");
    }
    bool isMuted() override { return false; }
    bool isProcessingAllowed() override { return true; }
    void callStarted() override {}
    void callEnded() override {}
    bool isHeadsetRoute() override { return false; }
    bool isExternalRoute() override { return false; }
    bool isExternalRouteAvailable() override { return false; }
};

// What the user interface receives.
class UiRecorder : public messaging::MessageReceiver {
  public:
    UiRecorder() {
        handle_ = messaging::HandleTable::getInstance()->createHandle(this);
        messaging::MessageRouter::getInstance()->registerReceiver("ui", handle_);
    }
    ~UiRecorder() override {
        messaging::MessageRouter::getInstance()->unregisterReceiver("ui", handle_);
        messaging::HandleTable::getInstance()->destroyHandle(handle_);
    }
    void receive(messaging::MsgPtr message) override {
        std::lock_guard<std::mutex> guard(lock_);
        messages_.push_back(std::move(message));
    }
    std::vector<messaging::MsgPtr> messages() {
        std::lock_guard<std::mutex> guard(lock_);
        return messages_;
    }

  private:
    uint32_t handle_ = 0;
    std::mutex lock_;
    std::vector<messaging::MsgPtr> messages_;
};

class PushEndToEndTest : public xmpp_test::FakeClockProcessorTest {
  protected:
    void SetUp() override {
        StandIns::reset();
        CallStandIns::reset();
        FakeClockProcessorTest::SetUp();
        ASSERT_TRUE(cm_.ready());
        log::setModuleLevel(log::mod::vemba_push, log::kMaskInfo);
        driver::registerDriver(&audio_);
        user_ = "push-user-" + std::to_string(getpid());
        // The local service's configuration: the stand-in, a start delay of
        // 1 ms (fake time), which lets the processor's receiver be known first.
        config_->set("device.username", user_);
        config_->set("conmanager.server", "127.0.0.1");
        config_->set("conmanager.port", std::to_string(cm_.port()));
        config_->set("conmanager.delay", "1");
        // As the session start-up does, before the user-info store loads.
        vemba::vemba_push_service::initialize(network::network_service::get_instance(),
                                              util::getConfigString("conmanager.server", ""),
                                              util::EnvironmentConfig::getConmanagerPort());
        session::setPushUsernameSink([](const std::string& name) {
            if (auto push = vemba::vemba_push_service::getInstance()) push->set_username(name);
        });
        // Its start-delay timer is armed before time moves.
        ASSERT_TRUE(vemba::testing::scoped_push_service::flush());
        // The store's load, as its start does, hands the user name over.
        xmpp::UserInfo::getInstance()->load();
        startProcessor();
        onProcessor([] {});  // the start's timers are armed at the start time
        StandIns::processor = processor_;
        ui_ = std::make_unique<UiRecorder>();
        advance(1);
    }
    void TearDown() override {
        session::setPushUsernameSink(nullptr);
        vemba::vemba_push_service::shutdown();
        ui_.reset();
        StandIns::processor.reset();
        FakeClockProcessorTest::TearDown();
        driver::unregisterDriver(&audio_);
        CallStandIns::reset();
        StandIns::reset();
    }
    // The message reached the processor's dispatch.
    bool dispatched(int32_t type) {
        return eventually([&] {
            for (const auto& m : processor_->dispatched()) {
                if (m->type() == type) return true;
            }
            return false;
        });
    }
    std::string cmd(const std::string& name, const std::string& rest) {
        return "{\"cmd\": \"" + name + "\", \"user\": \"" + user_ + "\"" + rest + "}";
    }

    vemba::testing::conmanager_stand_in cm_;
    FakeAudio audio_;
    std::string user_;
    std::unique_ptr<UiRecorder> ui_;
};

TEST_F(PushEndToEndTest, CallsAndAlertsReachTheProcessor) {
    // The token hand-over starts the service: the device announces itself.
    ASSERT_TRUE(cm_.wait_packets(user_, vemba::PRESENCE_REQUEST, 1));
    const auto presence = cm_.packets(user_, vemba::PRESENCE_REQUEST)[0];
    EXPECT_EQ(presence.get<std::string>("message.connector_id"), "unknown");
    EXPECT_EQ(presence.get<std::string>("message.username"), user_);
    EXPECT_EQ(presence.get<int>("message.version"), 2004000);
    EXPECT_EQ(presence.get<std::string>("message.client_version"), util::getClientVersionString());
    EXPECT_TRUE(dispatched(msg::UPDATE_DEVICE_TOKEN_TYPE));
    int32_t tokenType = -5;
    EXPECT_EQ(xmpp::UserInfo::getInstance()->getDeviceToken(&tokenType).size(), 32u);
    EXPECT_EQ(tokenType, 0);
    ASSERT_TRUE(
        eventually([] { return vemba::vemba_push_service::getInstance()->is_connected(); }));

    ASSERT_TRUE(cm_.command(cmd("call",
                                ", \"id\": \"n-1\", \"from\": \"bob@elsewhere.example\", "
                                "\"call_id\": \"c-1\", \"session_id\": \"s-1\"")));
    ASSERT_TRUE(cm_.wait_packets(user_, vemba::PUSH_ACK, 1));
    const auto ack = cm_.packets(user_, vemba::PUSH_ACK)[0];
    EXPECT_EQ(ack.get<std::string>("message.ack_id"), "0");
    EXPECT_EQ(ack.get<std::string>("message.notification_id"), "n-1");
    EXPECT_EQ(ack.get<int>("message.result", 0), 0);
    xmpp::UserInfo* info = xmpp::UserInfo::getInstance();
    const std::string jid = "bob@" + info->getJabberDomain() + "/" + info->getResource();
    ASSERT_TRUE(eventually([&] {
        std::string peer;
        onProcessor([&] {
            auto session = processor_->sessionManager()->get_call_session();
            if (session)
                peer = session->peer_jid() + "|" + session->peer_display_name() + "|" +
                       session->session_id();
        });
        // A caller no contact knows, by its address: the push gives no name.
        return peer == jid + "|Not a contact: bob@" + info->getJabberDomain() + "|s-1";
    }));
    std::string callId;
    onProcessor([&] { callId = processor_->sessionManager()->get_call_id(); });
    EXPECT_EQ(callId, "c-1");

    ASSERT_TRUE(
        cm_.command(cmd("alert", ", \"id\": \"n-2\", \"title\": \"T\", \"message\": \"M\"")));
    // The processor shows the alert (30106) to the user.
    ASSERT_TRUE(eventually([&] { return !ui_->messages().empty(); }));
    const auto* shown =
        xmpp::payloadFor<xmpp::event::DISPLAY_MESSAGE_NOTIFICATION_TYPE>(*ui_->messages().back());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->title(), "T");
    EXPECT_EQ(shown->message(), "M");
    EXPECT_TRUE(logged("received an ALERT push notification from Connection Manager server"));
    ASSERT_TRUE(cm_.wait_packets(user_, vemba::PUSH_ACK, 2));
    EXPECT_EQ(cm_.packets(user_, vemba::PUSH_ACK)[1].get<std::string>("message.ack_id"), "1");
}

}  // namespace
}  // namespace zindrok::push_test
