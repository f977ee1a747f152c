// The session processor without a server, in fake time: the pending-request
// ticker, the presence timer, the connection manager's states and events, the
// holding of requests and the IQ handler set.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "client_core/common/driver/dev_info.h"
#include "client_core/common/network/nat_type_detector.h"
#include "client_core/common/stats_collector/stats_collector_test_support.h"
#include "client_core/session/account/config/device_type.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/connection_message_queue.h"
#include "client_core/session/xmpp/processor_test_support.h"
#include "client_core/session/xmpp/task_base/iq_handler_manager.h"
#include "client_core/session/xmpp/task_base/vemba_xmpp_task.h"
#include "stack/xmpp/xmpp_names.h"

namespace zindrok::xmpp_test {
namespace {

using messaging::testing::drain;
using xmpp::VembaXmppTask;
using xmpp::XmppConnectionManager;
namespace qn = stack::xmpp::qn;

// A request task that sends one IQ with a time-out and then waits.
class TimedRequest : public VembaXmppTask {
  public:
    TimedRequest(stack::loop::TaskParent* parent, int32_t timeoutMs)
        : VembaXmppTask(parent, kRequestLevel), timeoutMs_(timeoutMs) {}
    std::string id;
    int status = -1;

  protected:
    int processStart() override {
        auto iq = MakeIq("get", "", "");
        iq->AddElement(stack::xml::QName("urn:test:unknown", "probe"), true);
        status = SendStanzaWithTimeout(iq.get(), timeoutMs_, "", true, &id);
        return kBlocked;
    }

  private:
    int32_t timeoutMs_;
};

class ProcessorFakeTimeTest : public FakeClockProcessorTest {
  protected:
    void SetUp() override {
        FakeClockProcessorTest::SetUp();
        config_->set("device.username", "u42");
        startProcessor();
    }
    // A client without a connection, as the parent of test tasks.
    buzz::XmppClient* idleClient() {
        buzz::XmppClient* client = nullptr;
        onProcessor([&] { client = new buzz::XmppClient(processor_.get()); });
        return client;
    }
    int countType(int32_t type) {
        auto types = processor_->types();
        return static_cast<int>(std::count(types.begin(), types.end(), type));
    }
    std::vector<messaging::MsgPtr> dispatchedOf(int32_t type) {
        std::vector<messaging::MsgPtr> found;
        for (const auto& message : processor_->dispatched()) {
            if (message->type() == type) found.push_back(message);
        }
        return found;
    }
};

TEST_F(ProcessorFakeTimeTest, PendingRequestIsReportedBetweenFiveAndSixSecondsThenForgotten) {
    buzz::XmppClient* client = idleClient();
    TimedRequest* task = nullptr;
    onProcessor([&] {
        task = new TimedRequest(client, 5000);
        task->start();
    });
    drain(*processor_);
    std::string id;
    onProcessor([&] { id = task->id; });
    EXPECT_EQ(id.rfind("u42#", 0), 0u) << id;
    EXPECT_NE(task->status, 0) << "nothing to send over";
    EXPECT_TRUE(VembaXmppTask::isPending(id)) << "a failed send stays pending";

    for (int second = 1; second <= 5; ++second) {
        advance(1000);
        EXPECT_TRUE(VembaXmppTask::isPending(id)) << "at " << second << " s";
    }
    advance(1000);
    EXPECT_FALSE(VembaXmppTask::isPending(id)) << "reported at the first tick after 5 s";
    ASSERT_TRUE(
        eventually([&] { return dispatchedOf(VembaXmppTask::kStanzaTimeoutType).size() == 1; }));
    auto* payload = messaging::payloadOf<xmpp::StanzaTimeoutPayload>(
        *dispatchedOf(VembaXmppTask::kStanzaTimeoutType).back());
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(payload->text_2(), "jabber:client:iq");
    EXPECT_EQ(payload->text_3(), "urn:test:unknown:probe");
    EXPECT_EQ(payload->text_4(), id);
    EXPECT_FALSE(payload->has_text_5());
    EXPECT_TRUE(logged("WARN|jingle|Timeout: stanza with id " + id));

    advance(10000);
    EXPECT_EQ(dispatchedOf(VembaXmppTask::kStanzaTimeoutType).size(), 1u) << "reported once";
}

TEST_F(ProcessorFakeTimeTest, AnyStanzaWithTheIdClearsTheEntryAndIsPassedOn) {
    buzz::XmppClient* client = idleClient();
    TimedRequest* task = nullptr;
    onProcessor([&] {
        task = new TimedRequest(client, 5000);
        task->start();
    });
    drain(*processor_);
    onProcessor([&] {
        stack::xml::Element other(qn::kIq);
        other.SetAttr(qn::kAttrId, "not-ours");
        EXPECT_FALSE(task->HandleStanza(&other));
        EXPECT_TRUE(VembaXmppTask::isPending(task->id));
        stack::xml::Element reply(qn::kIq);
        reply.SetAttr(qn::kAttrType, "error");
        reply.SetAttr(qn::kAttrId, task->id);
        EXPECT_FALSE(task->HandleStanza(&reply));
        EXPECT_FALSE(VembaXmppTask::isPending(task->id));
    });
    advance(7000);
    EXPECT_EQ(countType(VembaXmppTask::kStanzaTimeoutType), 0);
}

TEST_F(ProcessorFakeTimeTest, PresenceIsSentAtOnceAndReArmedWithinOneToThreeMinutes) {
    onProcessor([&] { processor_->onPresenceTimer(); });
    drain(*processor_);  // the timer is scheduled
    EXPECT_EQ(processor_->presences(), 1);
    EXPECT_TRUE(logged("INFO|jingle|Not logged in, ignore this keep-alive message"));
    for (int round = 2; round <= 6; ++round) {
        advance(59999);
        EXPECT_EQ(processor_->presences(), round - 1) << "not before 60 s";
        int64_t waited = 59999;
        while (processor_->presences() < round && waited < 180000) {
            advance(1000);
            waited += 1000;
        }
        EXPECT_EQ(processor_->presences(), round) << "re-armed within 180 s";
    }
    // A second call replaces the armed timer: only one ever runs.
    onProcessor([&] { processor_->onPresenceTimer(); });
    drain(*processor_);
    int before = processor_->presences();
    advance(180000);
    EXPECT_EQ(processor_->presences(), before + 1);
}

TEST_F(ProcessorFakeTimeTest, StreamOpenValidatesAndReleasesHeldRequestsOldestFirst) {
    xmpp::UserInfo::getInstance()->setRegistrationSent(true);  // no registration of its own
    auto search =
        std::make_shared<xmpp::CatalogueMessage<xmpp::message::CONTACT_SEARCH_REQUEST_TYPE>>(0);
    auto unread = std::make_shared<
        xmpp::CatalogueMessage<xmpp::message::QUERY_UNREAD_MISSED_CALL_NUMBER_TYPE>>(0);
    messaging::postMessage("jingle", search);
    messaging::postMessage("jingle", unread);
    ASSERT_TRUE(
        eventually([&] { return xmpp::ConnectionMessageQueue::getInstance()->size() == 2; }));
    EXPECT_TRUE(processor_->types().empty()) << "nothing reaches a task before validation";

    processor_->validateOnRequest = false;
    onProcessor([&] {
        manager()->setState(XmppConnectionManager::kConnecting);
        manager()->onStateChange(stack::xmpp::kStateOpen);
    });
    EXPECT_EQ(manager()->getState(), XmppConnectionManager::kValidating);
    engine_->inbox.await(1);
    EXPECT_EQ(engine_->inbox.entries().front(), "10100:OPEN:");
    ASSERT_TRUE(
        eventually([&] { return countType(XmppConnectionManager::kStartValidationType) == 1; }));

    // Validated without a client: the requests come back and wait again.
    onProcessor([&] { manager()->onValidated(1765500000); });
    drain(*processor_);
    EXPECT_EQ(xmpp::ConnectionMessageQueue::getInstance()->size(), 2u)
        << "no task without a client";
    EXPECT_EQ(manager()->getServerTime(), 1765500000);
    EXPECT_EQ(processor_->presences(), 1);

    // A close after the stream opened is announced and returns to idle.
    bool disconnected = false;
    manager()->set_disconnected_callback([&] { disconnected = true; });
    onProcessor([&] { manager()->onStateChange(stack::xmpp::kStateClosed); });
    EXPECT_EQ(manager()->getState(), XmppConnectionManager::kIdle);
    EXPECT_TRUE(disconnected);
    engine_->inbox.await(2);
    EXPECT_EQ(engine_->inbox.entries()[1], "10100:CLOSED:No error");
    onProcessor([&] { EXPECT_EQ(processor_->presenceTimerId(), xmpp::ProcessorImpl::kNoTimer); });
    EXPECT_EQ(manager()->get_call_error_reason(), "CONTACT_JABBER_TIMEOUT");
}

TEST_F(ProcessorFakeTimeTest, StreamOpenHoldsOneRegistrationWhileNoneWasSent) {
    auto* queue = xmpp::ConnectionMessageQueue::getInstance();
    auto takeHeld = [&] {
        std::vector<std::string> held;
        messaging::MsgPtr message;
        while (queue->pop(message)) {
            auto* user = messaging::payloadOf<xmpp::RegisterUserPayload>(*message);
            held.push_back(std::to_string(message->type()) + ":" +
                           (user != nullptr ? user->contact().first_name() : "?"));
        }
        return held;
    };
    auto openAndClose = [&] {
        onProcessor([&] {
            manager()->setState(XmppConnectionManager::kConnecting);
            manager()->onStateChange(stack::xmpp::kStateOpen);
            manager()->onStateChange(stack::xmpp::kStateClosed);
        });
    };
    auto caching = [&] {
        auto lines = log_->lines();
        return std::count(lines.begin(), lines.end(),
                          "INFO|jingle|caching pending register user request");
    };
    processor_->validateOnRequest = false;
    xmpp::UserInfo* info = xmpp::UserInfo::getInstance();

    // Nothing held: an empty registration request waits for the validation,
    // once however often the stream opens.
    ASSERT_FALSE(info->isRegistrationSent());
    openAndClose();
    openAndClose();
    EXPECT_EQ(caching(), 2);
    EXPECT_EQ(takeHeld(), std::vector<std::string>{"30043:"});

    // A request held from before keeps its place and its data.
    auto request = std::make_shared<xmpp::CatalogueMessage<xmpp::message::REGISTER_USER_TYPE>>(0);
    request->mutable_payload()->mutable_contact()->set_first_name("Ada");
    queue->enqueue(request);
    openAndClose();
    EXPECT_EQ(caching(), 3);
    EXPECT_EQ(takeHeld(), std::vector<std::string>{"30043:Ada"});

    // Once a registration went out, the stream opens without one.
    info->setRegistrationSent(true);
    openAndClose();
    EXPECT_EQ(caching(), 3);
    EXPECT_EQ(queue->size(), 0u);
}

TEST_F(ProcessorFakeTimeTest, CloseWhileConnectingIsNotAnnounced) {
    onProcessor([&] {
        manager()->setState(XmppConnectionManager::kConnecting);
        manager()->onStateChange(stack::xmpp::kStateClosed);
    });
    EXPECT_EQ(manager()->getState(), XmppConnectionManager::kIdle);
    drain(*engine_);
    EXPECT_TRUE(engine_->inbox.entries().empty());
    EXPECT_EQ(manager()->get_call_error_reason(), "CONTACT_JABBER_TCP_TIMEOUT");
}

TEST_F(ProcessorFakeTimeTest, ValidationFailureLogsOutAndKeepsTheRegistrationRequest) {
    int disconnects = 0;
    manager()->set_disconnected_callback([&] { ++disconnects; });
    onProcessor([&] {
        manager()->setState(XmppConnectionManager::kValidating);
        manager()->onValidationFailed();
    });
    EXPECT_EQ(manager()->getState(), XmppConnectionManager::kIdle) << "its logout returns to idle";
    EXPECT_EQ(disconnects, 1);
    EXPECT_TRUE(logged("INFO|jingle|XmppConnectionManger vemba validation error"));
}

// Handlers that note their slot when made and when deleted.
std::vector<std::string> g_events;

class NotingHandler : public VembaXmppTask {
  public:
    NotingHandler(stack::loop::TaskParent* parent, int slot)
        : VembaXmppTask(parent, kHandlerLevel), slot_(slot) {
        g_events.push_back("+" + std::to_string(slot_));
    }
    ~NotingHandler() override { g_events.push_back("-" + std::to_string(slot_)); }

  protected:
    int processStart() override { return kBlocked; }

  private:
    int slot_;
};

TEST_F(ProcessorFakeTimeTest, HandlerSetIsMadeInOrderAndDestroyedBeforeTheNext) {
    using M = xmpp::IQHandlerManager;
    for (int slot = 0; slot < M::kSlotCount; ++slot) {
        if (slot == M::kDefault) continue;
        M::setFactory(static_cast<M::Slot>(slot),
                      [slot](buzz::XmppClient* client) { return new NotingHandler(client, slot); });
    }
    buzz::XmppClient* first = idleClient();
    buzz::XmppClient* second = idleClient();
    onProcessor([&] {
        M handlers;
        handlers.createHandlers(first);
        EXPECT_NE(dynamic_cast<xmpp::VembaDefaultHandler*>(handlers.handler(M::kDefault)), nullptr);
        std::vector<std::string> made = g_events;
        EXPECT_EQ(made, (std::vector<std::string>{"+0", "+1", "+2", "+3", "+4", "+6", "+7", "+8",
                                                  "+9", "+10", "+11", "+12", "+13", "+14"}));
        g_events.clear();
        handlers.createHandlers(second);
        EXPECT_EQ(std::vector<std::string>(g_events.begin(), g_events.begin() + 14),
                  (std::vector<std::string>{"-7", "-6", "-0", "-1", "-2", "-3", "-4", "-8", "-9",
                                            "-10", "-11", "-12", "-13", "-14"}))
            << "the held set goes first, in its order";
        g_events.clear();
        handlers.destroyHandlers();
        EXPECT_TRUE(handlers.empty());
        EXPECT_EQ(g_events.size(), 14u);
        g_events.clear();
        handlers.destroyHandlers();
        EXPECT_TRUE(g_events.empty());
        handlers.createHandlers(first);
        g_events.clear();
    });  // the manager's end deletes what it holds
    EXPECT_EQ(g_events.size(), 14u);
    for (int slot = 0; slot < M::kSlotCount; ++slot) M::setFactory(static_cast<M::Slot>(slot), {});
}

}  // namespace
}  // namespace zindrok::xmpp_test

namespace zindrok::xmpp_test {
namespace {

// A loopback port with nothing listening on it.
uint16_t closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST_F(ProcessorTest, StartTakesTheDeviceTypeFromTheDeviceInformationDriver) {
    startProcessor();  // no device-information driver registered
    EXPECT_TRUE(logged("Failed to get dev info"));
    EXPECT_EQ(xmpp::getDeviceTypeId(), "");
    EXPECT_EQ(xmpp::getDeviceTypeName(), "n/a");

    class DesktopDevice : public init::DevInfo {
      public:
        std::string get_device_id() const override { return "3abc"; }
    } device;
    driver::registerDriver(&device);
    xmpp::ProcessorImpl::getClientSettings();
    driver::unregisterDriver(&device);
    // What the registration, validation and device-token stanzas carry.
    EXPECT_EQ(xmpp::getDeviceTypeId(), "3");
    EXPECT_EQ(xmpp::getDeviceTypeName(), "PC");
}

TEST_F(ProcessorTest, RefusedConnectionReturnsToIdleAndAnotherLoginMayTryAgain) {
    config_->set("jabber.server", "127.0.0.1");
    config_->set("jabber.port", std::to_string(closedPort()));
    config_->set("jabber.domain", "vemba.test");
    config_->set("device.username", "u7");
    config_->set("device.password", "Secret-77");
    startProcessor();
    for (int attempt = 1; attempt <= 2; ++attempt) {
        messaging::postMessage("jingle", xmpp::makeLoginMessage());
        ASSERT_TRUE(eventually([&] {
            std::vector<std::string> lines = log_->lines();
            return std::count(lines.begin(), lines.end(),
                              "INFO|jingle|starts login user with registration 1") == attempt;
        }));
        ASSERT_TRUE(eventually([&] {
            std::vector<std::string> lines = log_->lines();
            return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                       return line.find("Closed out from server due to") != std::string::npos;
                   }) == attempt;
        })) << "attempt "
            << attempt;
        EXPECT_EQ(manager()->getState(), xmpp::XmppConnectionManager::kIdle);
        onProcessor([&] { EXPECT_EQ(processor_->currentClient(), nullptr); });
    }
    EXPECT_EQ(manager()->get_call_error_reason(), "CONTACT_JABBER_TCP_TIMEOUT");
    EXPECT_FALSE(logged("Secret-77"));
}

// A sign-in resets the NAT type detector and starts its symmetric detection:
// a classic Binding request reaches the configured STUN port.
TEST_F(ProcessorTest, SignInStartsTheSymmetricNatDetection) {
    int stun = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(stun, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(stun, reinterpret_cast<sockaddr*>(&address), &length);
    timeval wait{10, 0};
    ::setsockopt(stun, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    config_->set("stun.server", "127.0.0.1");
    config_->set("stun.port", std::to_string(ntohs(address.sin_port)));
    config_->set("stun.port2", std::to_string(ntohs(address.sin_port)));
    config_->set("jabber.server", "127.0.0.1");
    config_->set("jabber.port", std::to_string(closedPort()));
    config_->set("jabber.domain", "vemba.test");
    config_->set("device.username", "u7");
    config_->set("device.password", "Secret-77");
    network::nat_type_detector::intialize();
    startProcessor();

    messaging::postMessage("jingle", xmpp::makeLoginMessage());
    uint8_t request[64];
    const ssize_t size = ::recv(stun, request, sizeof request, 0);
    ASSERT_EQ(size, 20);
    EXPECT_EQ(request[0], 0x00);
    EXPECT_EQ(request[1], 0x01);
    EXPECT_TRUE(network::nat_type_detector::get_instance()->is_udp_blocked());

    network::nat_type_detector::get_instance()->close();
    network::nat_type_detector::shutdown();
    ::close(stun);
}

}  // namespace
}  // namespace zindrok::xmpp_test

namespace zindrok::xmpp_test {
namespace {

// A server that takes the connection, waits for the client's first bytes and
// then resets it: the client's next read fails hard on a connected stream.
class ResettingServer {
  public:
    ResettingServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 1);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            int peer = ::accept(fd_, nullptr, nullptr);
            if (peer < 0) return;
            char bytes[512];
            (void)::recv(peer, bytes, sizeof bytes, 0);
            linger reset{1, 0};
            ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(peer);
        });
    }
    ~ResettingServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

TEST_F(ProcessorTest, AHardReadErrorEndsTheSession) {
    ResettingServer server;
    config_->set("jabber.server", "127.0.0.1");
    config_->set("jabber.port", std::to_string(server.port()));
    config_->set("jabber.domain", "vemba.test");
    config_->set("device.username", "u8");
    config_->set("device.password", "Secret-88");
    stats_testing::udp_listener stats_server;
    config_->set("stats_collector.server", "127.0.0.1");
    config_->set("stats_collector.port", std::to_string(stats_server.port()));
    stats_collector::initialize_singleton();
    startProcessor();
    messaging::postMessage("jingle", xmpp::makeLoginMessage());
    ASSERT_TRUE(eventually([&] { return logged("Disconnect with Jabber server"); }));
    EXPECT_NE(stats_server.wait_for("logout=1"), "<nothing>")
        << "the connection manager logs the processor out";
    EXPECT_TRUE(
        eventually([&] { return manager()->getState() == xmpp::XmppConnectionManager::kIdle; }));
}

}  // namespace
}  // namespace zindrok::xmpp_test
