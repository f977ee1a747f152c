#include "client_core/session/vemba_push/vemba_push_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_base/util/singleton.h"
#include "client_core/common/config/ptree_config.h"
#include "client_core/common/contacts/contact_manager.h"
#include "client_core/common/driver/dev_info.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/messaging/handle_table.h"
#include "client_core/common/messaging/message_jingle_thread.h"
#include "client_core/common/messaging/message_receiver.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/common/network/test_support.h"
#include "client_core/common/storage/local_storage_test_support.h"
#include "client_core/common/util/global_config.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/vemba_push/conmanager_test_support.h"
#include "client_core/session/vemba_push/cpp/VembaPushNotification.pb.h"
#include "client_core/session/vemba_push/push_wire.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "tests/standins/account_standins.h"

namespace vemba {
namespace {

namespace network = zindrok::network;
namespace messaging = zindrok::messaging;
namespace xmpp = zindrok::xmpp;
namespace msg = zindrok::xmpp::message;
using network::testing::count_log;
using network::testing::eventually;
using network::testing::logged;
using network::testing::run_on_poll;
using Notification = com::vemba::message::VembaPushNotificationRequest;

// What "jingle" receives.
class JingleRecorder : public messaging::MessageReceiver {
  public:
    JingleRecorder() {
        handle_ = messaging::HandleTable::getInstance()->createHandle(this);
        messaging::MessageRouter::getInstance()->registerReceiver("jingle", handle_);
    }
    ~JingleRecorder() override {
        messaging::MessageRouter::getInstance()->unregisterReceiver("jingle", handle_);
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

class ProcessorThread : public messaging::MessageJingleThread {
  public:
    using MessageJingleThread::MessageJingleThread;
    void receiveJingleMessage(messaging::MsgPtr) override {}
};

class FixedDevInfo : public zindrok::init::DevInfo {
  public:
    std::string get_device_id() const override { return "dev-42"; }
};

// The first 32 hexadecimal digits of sha1sum's digest of `text`.
std::string sha1sumPrefix(const std::string& text) {
    const std::string command = "printf '%s' '" + text + "' | sha1sum";
    FILE* pipe = popen(command.c_str(), "r");
    char line[128] = {};
    if (pipe == nullptr || fgets(line, sizeof line, pipe) == nullptr) return {};
    pclose(pipe);
    return std::string(line).substr(0, 32);
}

class PushServiceTest : public network::testing::FakeClockNetworkTest {
  protected:
    void SetUp() override {
        FakeClockNetworkTest::SetUp();
        zindrok::log::setModuleLevel(zindrok::log::mod::vemba_push, zindrok::log::kMaskTrace);
        root_ = zindrok::storage_test::makeUserFolders("/tmp/vemba_push_");
        ASSERT_FALSE(root_.empty());
        data_folder_.data_home = root_ + "/data";
        ASSERT_EQ(zindrok::driver::registerDriver(&data_folder_), zindrok::driver::kRegistered);
        config_ = std::make_shared<zindrok::config::PTreeConfig>();
        config_->set("conmanager.domain", "cm.test");
        zindrok::util::GlobalConfig::getInstance()->setConfig(config_);
        zindrok::contacts::Contact::initialize();
        zindrok::Singleton<zindrok::contacts::ContactManager>::createLock();
        messaging::MessageJingleThread::initialize();
        messaging::HandleTable::initialize();
        messaging::MessageRouter::initialize();
        processor_ = messaging::MessageJingleThread::create<ProcessorThread>("WorkingThread");
        ASSERT_TRUE(processor_->startThread());
        zindrok::account_test::StandIns::processor = processor_;
        jingle_ = std::make_unique<JingleRecorder>();
        user_ = std::string("user-") +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                std::to_string(getpid());
    }
    void TearDown() override {
        if (push_) run_on_poll(service_, [&] { push_->stop(); });
        push_.reset();
        jingle_.reset();
        messaging::MessageRouter::shutdown();
        processor_->stopThread();
        zindrok::account_test::StandIns::processor.reset();
        processor_.reset();
        messaging::HandleTable::shutdown();
        messaging::MessageJingleThread::shutdown();
        xmpp::UserInfo::shutdown();
        zindrok::Singleton<zindrok::contacts::ContactManager>::destroyInstanceAndLock();
        zindrok::contacts::Contact::shutdown();
        zindrok::util::GlobalConfig::deleteInstance();
        zindrok::driver::unregisterDriver(&data_folder_);
        FakeClockNetworkTest::TearDown();
        std::filesystem::remove_all(root_);
    }

    void flush() {
        run_on_poll(service_, [] {});
    }
    void drainProcessor() {
        std::promise<void> done;
        auto ran = done.get_future();
        processor_->post([&] { done.set_value(); });
        ASSERT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        flush();
    }
    void advance(int64_t ms) {
        settle();
        clock_->advance(ms);
        settle();
    }
    void make(int64_t delay, const std::string& host = "127.0.0.1") {
        push_ = vemba_push_service::create(service_, delay, host, cm_.port());
    }
    int starts() {
        return count_log("VEMBA PUSH: connect to host 127.0.0.1:" + std::to_string(cm_.port()) +
                         ", username " + user_);
    }
    std::vector<int32_t> jingleTypes() {
        std::vector<int32_t> types;
        for (const auto& m : jingle_->messages()) types.push_back(m->type());
        return types;
    }
    // A notification as the connection manager sends it.
    static network::buffer notification(
        int kind, const std::vector<std::pair<std::string, std::string>>& properties,
        const std::string& from = "bob") {
        Notification n;
        n.set_notification_id("n");
        n.mutable_notification_type()->set_type(
            static_cast<Notification::NotificationType::Type>(kind));
        n.set_text_3("");
        n.mutable_from()->mutable_address_type()->set_type(Notification::AddressType::ADDRESS_0);
        n.mutable_from()->set_username(from);
        n.mutable_to()->mutable_address_type()->set_type(Notification::AddressType::ADDRESS_0);
        n.mutable_to()->set_username("");
        for (const auto& [name, value] : properties) {
            auto* p = n.add_properties();
            p->set_name(name);
            p->set_value(value);
        }
        std::string bytes = n.SerializeAsString();
        return network::buffer(bytes.data(), bytes.size());
    }

    testing::conmanager_stand_in cm_;
    std::string root_;
    zindrok::storage_test::TestDataFolder data_folder_;
    std::shared_ptr<zindrok::config::PTreeConfig> config_;
    std::shared_ptr<ProcessorThread> processor_;
    std::unique_ptr<JingleRecorder> jingle_;
    std::shared_ptr<vemba_push_service> push_;
    std::string user_;
};

// When the first connector starts: not before the start delay and not
// without a start asked for.
TEST_F(PushServiceTest, ConnectorStartsOnceBothTheDelayAndAStartHaveCome) {
    ASSERT_TRUE(cm_.ready());
    struct Case {
        const char* name;
        int64_t delay;
        bool start, stop;
        int64_t wait;  // after start/stop, before checking
        int connectors;
    } cases[] = {
        {"start before the delay ends", 5000, true, false, 5000, 1},
        {"start and stop before it ends", 5000, true, true, 5000, 0},
        {"no start", 5000, false, false, 5000, 0},
        {"delay 0", 0, true, false, 0, 1},
        {"negative delay counts as 0", -30, true, false, 0, 1},
    };
    int total = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(c.delay);
        push_->set_username(user_);
        if (c.start) push_->start();
        if (c.stop) push_->stop();
        if (c.delay > 0) {
            advance(c.delay - 1);
            EXPECT_EQ(starts(), total);
            advance(1);
        }
        advance(c.wait);
        total += c.connectors;
        ASSERT_TRUE(eventually([&] { return starts() == total; }));
        flush();
        EXPECT_EQ(starts(), total);
        push_->stop();
        flush();
        EXPECT_FALSE(push_->is_connected());
    }
}

// Some line holds `text`.
bool logged_within(const std::string& text) {
    for (const std::string& line : network::testing::log_lines()) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST_F(PushServiceTest, TokenAndHostComeFromTheUserName) {
    make(0, "");
    push_->set_username(user_);
    push_->start();
    flush();
    const std::string token = sha1sumPrefix(user_);
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(push_->device_token_for_testing(), token);
    // Masked: logs may be mailed.
    EXPECT_TRUE(logged("Device token ******** generated"));
    EXPECT_FALSE(logged_within(token));
    ASSERT_TRUE(eventually([&] { return !push_->cm_host_for_testing().empty(); }));
    const std::string host =
        std::string{token[28], '.', token[29], '.', token[30], '.', token[31], '.'};
    EXPECT_EQ(push_->cm_host_for_testing(), host + "cm.test");

    // A configured token wins, and the log still says "generated".
    const std::string configured = "0123456789abcdef0123456789abWXYZ";
    config_->set("device.device_token", configured);
    push_->set_username(user_);
    push_->restart();
    flush();
    EXPECT_TRUE(logged("Device token ******** generated"));
    EXPECT_FALSE(logged_within(configured));
    ASSERT_TRUE(eventually([&] { return push_->cm_host_for_testing() == "W.X.Y.Z.cm.test"; }));

    // Too short a token names no connection manager: nothing starts.
    config_->set("device.device_token", "short");
    push_->set_username(user_);
    push_->restart();
    flush();
    flush();
    EXPECT_TRUE(
        logged("VEMBA PUSH: device token \"short\" has fewer than 32 characters, the push "
               "connector is not started"));
    EXPECT_FALSE(push_->is_connected());
}

TEST_F(PushServiceTest, AConfiguredServerIsUsedWhateverTheToken) {
    ASSERT_TRUE(cm_.ready());
    make(0);
    push_->set_username(user_);
    push_->start();
    ASSERT_TRUE(eventually([&] { return push_->is_connected(); }));
    EXPECT_EQ(push_->cm_host_for_testing(), "127.0.0.1");
    EXPECT_TRUE(
        logged("Connection manager host name is specified as \"127.0.0.1\", skip generating CM "
               "host name"));
    ASSERT_TRUE(cm_.wait_packets(user_, PRESENCE_REQUEST, 1));
    // No device-information driver: the connector id is "unknown".
    EXPECT_EQ(cm_.packets(user_, PRESENCE_REQUEST)[0].get<std::string>("message.connector_id"),
              "unknown");

    // A restart makes a new connector with the driver's id, counting from 0 again.
    FixedDevInfo dev;
    ASSERT_EQ(zindrok::driver::registerDriver(&dev), zindrok::driver::kRegistered);
    push_->restart();
    ASSERT_TRUE(cm_.wait_packets(user_, PRESENCE_REQUEST, 2));
    zindrok::driver::unregisterDriver(&dev);
    const auto second = cm_.packets(user_, PRESENCE_REQUEST)[1];
    EXPECT_EQ(second.get<std::string>("message.connector_id"), "dev-42");
    EXPECT_EQ(second.get<int>("message.request_id", 0), 0);
    EXPECT_EQ(count_log("VEMBA PUSH: stop vemba push connector"), 1);

    // Presence off with both bounds kept; a wake-up presence on request.
    push_->configure_presence_timer(false, -1, -1);
    push_->send_presence();
    ASSERT_TRUE(cm_.wait_packets(user_, PRESENCE_REQUEST, 3));
    EXPECT_EQ(cm_.packets(user_, PRESENCE_REQUEST)[2].get<int>("message.request_id"), 1);
    // The presence armed before still leaves; none after it.
    advance(210000);
    ASSERT_TRUE(cm_.wait_packets(user_, PRESENCE_REQUEST, 4));
    advance(210000);
    advance(210000);
    flush();
    EXPECT_EQ(cm_.packets(user_, PRESENCE_REQUEST).size(), 4u);
}

TEST_F(PushServiceTest, TheTokenCallbackRunsOnceInEitherOrder) {
    make(5000);
    std::mutex lock;
    std::vector<std::string> calls;
    auto record = [&](const std::string& tag) {
        return [&, tag](const std::string& token) {
            std::lock_guard<std::mutex> guard(lock);
            calls.push_back(tag + ":" + token);
        };
    };
    auto taken = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    };
    // Installed first: nothing until the name; the second replaces the first.
    push_->set_device_token_callback(record("a"));
    push_->set_device_token_callback(record("b"));
    flush();
    EXPECT_TRUE(taken().empty());
    push_->set_username("alice");
    flush();
    flush();
    const std::string alice = sha1sumPrefix("alice");
    EXPECT_EQ(taken(), std::vector<std::string>{"b:" + alice});
    // A later name does not call it again.
    push_->set_username("carol");
    flush();
    flush();
    EXPECT_EQ(taken().size(), 1u);
    // Name first: the installation delivers.
    push_->set_device_token_callback(record("c"));
    flush();
    flush();
    EXPECT_EQ(taken(), (std::vector<std::string>{"b:" + alice, "c:" + sha1sumPrefix("carol")}));
}

// The hand-over stores the token with type 0, starts the service once and
// posts 30088 with what the store holds; a native token stops it all.
TEST_F(PushServiceTest, DeviceTokenReachesTheStoreTheServerAndStartsTheService) {
    ASSERT_TRUE(cm_.ready());
    make(0);
    xmpp::UserInfo* info = xmpp::UserInfo::getInstance();
    info->setDeviceToken("native-token", 2);
    push_->set_username(user_);
    processor_->post([this] { push_->initialize_vemba_device_token(); });
    drainProcessor();
    drainProcessor();
    EXPECT_FALSE(push_->start_requested());
    EXPECT_TRUE(jingleTypes().empty());
    EXPECT_FALSE(logged("Start vemba push service since there is no native device token found"));

    for (int32_t held : {-1, 0}) {
        SCOPED_TRACE(held);
        info->setDeviceToken(held == -1 ? "" : "old", held);
        processor_->post([this] { push_->initialize_vemba_device_token(); });
        ASSERT_TRUE(
            eventually([&] { return jingleTypes().size() == static_cast<std::size_t>(held + 2); }));
        int32_t type = -5;
        EXPECT_EQ(info->getDeviceToken(&type), sha1sumPrefix(user_));
        EXPECT_EQ(type, 0);
        const auto* payload =
            xmpp::payloadFor<msg::UPDATE_DEVICE_TOKEN_TYPE>(*jingle_->messages().back());
        ASSERT_NE(payload, nullptr);
        EXPECT_EQ(payload->device_token(), sha1sumPrefix(user_));
        EXPECT_EQ(payload->device_token_type(), 0);
        EXPECT_TRUE(push_->start_requested());
    }
    ASSERT_TRUE(cm_.wait_packets(user_, PRESENCE_REQUEST, 1));
    flush();
    // Started once: the second hand-over found it started.
    EXPECT_EQ(starts(), 1);
    EXPECT_EQ(count_log("Start vemba push service since there is no native device token found"), 2);
}

TEST_F(PushServiceTest, NotificationsBecomeMessagesForTheProcessor) {
    make(5000);
    using Props = std::vector<std::pair<std::string, std::string>>;
    auto handle = [&](int kind, const Props& props, auto change) {
        Notification n;
        network::buffer b = notification(kind, props);
        if (change) {
            std::string bytes(b.data(), b.size());
            n.ParseFromString(bytes);
            change(n);
            bytes = n.SerializeAsString();
            b = network::buffer(bytes.data(), bytes.size());
        }
        run_on_poll(service_, [&] { push_->handle_connector_message(PUSH_NOTIFICATION, b); });
    };
    std::function<void(Notification&)> none;
    // Alerts: only with a "message"; the last of a name wins; value_4 and value_5 as present.
    handle(1, {{"title", "T"}, {"message", "M"}}, none);
    handle(1, {{"title", "T"}}, none);
    handle(1, {{"message", "first"}, {"message", "second"}, {"Title", "x"}},
           std::function<void(Notification&)>([](Notification& n) { n.set_value_4(UINT64_MAX); }));
    // Calls: every kind but 1.
    for (int kind : {0, 2, 3, 4, 5}) handle(kind, {{"uniqueid", "U"}, {"sessionid", "S"}}, none);
    handle(0, {{"uniqueid ", "x"}}, none);
    // Not notifications, or not parsable: nothing.
    run_on_poll(service_, [&] {
        network::buffer b = notification(0, {});
        push_->handle_connector_message(PRESENCE_RESPONSE, b);
        push_->handle_connector_message(PUSH_ACK, b);
        push_->handle_connector_message(PUSH_NOTIFICATION, network::buffer("\xff\xff", 2));
    });
    ASSERT_TRUE(eventually([&] { return jingleTypes().size() >= 8; }));
    messaging::MessageRouter::getInstance();
    run_on_poll(service_, [] {});
    const auto messages = jingle_->messages();
    ASSERT_EQ(jingleTypes(),
              (std::vector<int32_t>{30106, 30106, 30004, 30004, 30004, 30004, 30004, 30004}));
    const auto* alert = xmpp::payloadFor<msg::RECEIVE_MESSAGE_NOTIFICATION_TYPE>(*messages[0]);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title(), "T");
    EXPECT_EQ(alert->message(), "M");
    EXPECT_FALSE(alert->has_value_4());
    alert = xmpp::payloadFor<msg::RECEIVE_MESSAGE_NOTIFICATION_TYPE>(*messages[1]);
    ASSERT_NE(alert, nullptr);
    EXPECT_FALSE(alert->has_title());
    EXPECT_EQ(alert->message(), "second");
    EXPECT_EQ(alert->value_4(), UINT64_MAX);
    EXPECT_FALSE(alert->has_value_5());
    for (int i = 2; i < 7; ++i) {
        const auto* call = xmpp::payloadFor<msg::RECEIVED_PUSH_NOTIFICATION_TYPE>(*messages[i]);
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->from_username(), "bob");
        EXPECT_EQ(call->call_id(), "U");
        EXPECT_EQ(call->session_id(), "S");
        EXPECT_EQ(call->type(), 0);
    }
    const auto* bare = xmpp::payloadFor<msg::RECEIVED_PUSH_NOTIFICATION_TYPE>(*messages[7]);
    ASSERT_NE(bare, nullptr);
    EXPECT_FALSE(bare->has_call_id());
    EXPECT_FALSE(bare->has_session_id());
    EXPECT_EQ(count_log("received an ALERT push notification from Connection Manager server"), 3);
    EXPECT_EQ(count_log("received push notification from server, type 3, username from bob"), 1);
    EXPECT_EQ(count_log("received push notification from server with call id U"), 5);
    EXPECT_EQ(count_log("received push notification from server with session id S"), 5);
}

TEST_F(PushServiceTest, ProcessWideInstanceLivesFromInitializeToShutdown) {
    config_->set("conmanager.delay", "-5");
    EXPECT_EQ(vemba_push_service::getInstance(), nullptr);
    vemba_push_service::initialize(service_, "127.0.0.1", cm_.port());
    auto instance = vemba_push_service::getInstance();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->start_delay_ms(), 0);  // a negative delay counts as 0
    EXPECT_EQ(instance->device_token_version(), "1.0");
    EXPECT_FALSE(instance->is_connected());
    vemba_push_service::shutdown();
    EXPECT_EQ(vemba_push_service::getInstance(), nullptr);
    flush();
    EXPECT_FALSE(instance->start_requested());
    vemba_push_service::initialize(nullptr, "", 443);
    EXPECT_EQ(vemba_push_service::getInstance(), nullptr);
}

}  // namespace
}  // namespace vemba
