#include "client_core/session/vemba_push/vemba_push_connector.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_core/common/network/test_support.h"
#include "client_core/session/account/config/version.h"
#include "client_core/session/vemba_push/conmanager_test_support.h"
#include "client_core/session/vemba_push/push_wire.h"

namespace vemba {
namespace {

namespace network = zindrok::network;
using network::testing::count_log;
using network::testing::eventually;
using network::testing::logged;
using network::testing::run_on_poll;

std::atomic<int> g_random{0};
int fixedRandom() { return g_random.load(); }

std::string scheduled(int ms) {
    return "VEMBA PUSH: schedule reconnect, will reconnect to connection manager within " +
           std::to_string(ms) + " msec";
}
std::string refused(uint64_t elapsed) {
    return "Cannot reset reconnect interval since time since last connected time " +
           std::to_string(elapsed) + " less than 900000";
}
const std::string kConnected = "VEMBA PUSH: succeed to connect connection manager";
const std::string kFailed = "VEMBA PUSH: fail to connect connection manager";
const std::string kTimeout = "VEMBA PUSH: presence response timeout";
const std::string kParked =
    "VEMBA PUSH: presence timer is not enabled indicating we use native os timer. Ritht now, the "
    "reconnect interval already reaches upper bound, so we will rely on native os timer to "
    "schedule reconnect";
std::string presenceSent(int id) {
    return "VEMBA PUSH: send presence to server, req_id = " + std::to_string(id);
}
std::string responseReceived(int id) {
    return "VEMBA PUSH: receive presence response, req_id = " + std::to_string(id);
}

class PushConnectorTest : public network::testing::FakeClockNetworkTest {
  protected:
    void SetUp() override {
        FakeClockNetworkTest::SetUp();
        zindrok::log::setModuleLevel(zindrok::log::mod::vemba_push, zindrok::log::kMaskTrace);
        g_random = 0;
        vemba_push_connector::set_random_source_for_testing(&fixedRandom);
        // The stand-in's log outlives this process: one name per run.
        user_ = std::string("user-") +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                std::to_string(getpid());
    }
    void TearDown() override {
        if (connector_) stop();
        vemba_push_connector::set_random_source_for_testing(nullptr);
        FakeClockNetworkTest::TearDown();
    }

    void start(uint16_t port, bool timer = true, int min = 180000, int max = 210000,
               const std::string& host = "127.0.0.1") {
        run_on_poll(service_, [&] {
            connector_ = vemba_push_connector::create(service_, "device-1");
            connector_->configure_presence_timer(timer, min, max);
            connector_->set_message_handler([this](uint16_t type, const network::buffer& b) {
                std::lock_guard<std::mutex> guard(lock_);
                received_.emplace_back(type, std::string(b.data(), b.size()));
            });
            connector_->start_vemba_push_connector(host, port, user_);
        });
    }
    void stop() {
        run_on_poll(service_, [&] { connector_->stop_vemba_push_connector(); });
        connector_.reset();
    }
    void flush() {
        run_on_poll(service_, [] {});
    }
    // Moves fake time once the poll thread has armed what it was doing.
    void advance(int64_t ms) {
        settle();
        clock_->advance(ms);
        settle();
    }
    bool waitLog(const std::string& text, int count = 1) {
        const bool ok = eventually([&] { return count_log(text) >= count; });
        flush();
        return ok;
    }
    std::vector<std::pair<uint16_t, std::string>> received() {
        std::lock_guard<std::mutex> guard(lock_);
        return received_;
    }
    // Lines of the connector (the network layer logs its polling as well).
    static int connectorLines() {
        int n = 0;
        for (const std::string& line : network::testing::log_lines()) {
            n += line.find("VEMBA") != std::string::npos ||
                 line.find("reconnect") != std::string::npos;
        }
        return n;
    }
    std::string cmd(const std::string& name, const std::string& rest = "") {
        return "{\"cmd\": \"" + name + "\", \"user\": \"" + user_ + "\"" + rest + "}";
    }

    testing::conmanager_stand_in cm_;
    std::string user_;
    std::shared_ptr<vemba_push_connector> connector_;
    std::mutex lock_;
    std::vector<std::pair<uint16_t, std::string>> received_;  // guarded by lock_
};

TEST_F(PushConnectorTest, FirstPresenceLeavesAtOnceAndIsAnswered) {
    ASSERT_TRUE(cm_.ready());
    start(cm_.port());
    ASSERT_TRUE(waitLog(responseReceived(0)));
    EXPECT_TRUE(logged(kConnected));
    EXPECT_TRUE(logged("VEMBA PUSH: connect to host 127.0.0.1:" + std::to_string(cm_.port()) +
                       ", username " + user_));
    EXPECT_TRUE(logged("VEMBA PUSH: connect to 127.0.0.1:" + std::to_string(cm_.port())));
    // An answer right after the connect keeps the back-off.
    EXPECT_TRUE(logged(refused(0)));
    EXPECT_TRUE(connector_->is_connected());
    const auto presences = cm_.packets(user_, PRESENCE_REQUEST);
    ASSERT_EQ(presences.size(), 1u);
    EXPECT_EQ(presences[0].get<std::string>("message.username"), user_);
    EXPECT_EQ(presences[0].get<int>("message.kind"), 1);
    EXPECT_EQ(presences[0].get<int>("message.version"), 2004000);
    EXPECT_EQ(presences[0].get<int>("message.request_id", 0), 0);
    EXPECT_EQ(presences[0].get<std::string>("message.connector_id"), "device-1");
    EXPECT_EQ(presences[0].get<std::string>("message.client_version"),
              zindrok::util::getClientVersionString());
    // The response is handed on too.
    ASSERT_TRUE(eventually([&] { return received().size() == 1; }));
    EXPECT_EQ(received()[0].first, PRESENCE_RESPONSE);
}

// The delay is min + r mod (max - min + 1), drawn as each presence leaves; a
// minimum above the maximum is taken as both bounds.
TEST_F(PushConnectorTest, PresenceDelaysStayWithinTheirBounds) {
    ASSERT_TRUE(cm_.ready());
    struct Case {
        int min, max, random, delay;
    } cases[] = {{180000, 210000, 0, 180000},
                 {180000, 210000, 30000, 210000},
                 {180000, 210000, 30001, 180000},
                 {180000, 210000, 32767, 182766},
                 {200000, 100000, 12345, 200000}};
    g_random = cases[0].random;
    start(cm_.port(), true, cases[0].min, cases[0].max);
    ASSERT_TRUE(waitLog(responseReceived(0)));
    for (int i = 0; i + 1 < static_cast<int>(std::size(cases)); ++i) {
        SCOPED_TRACE(i);
        advance(cases[i].delay - 1);
        EXPECT_FALSE(logged(presenceSent(i + 1)));
        const Case& next = cases[i + 1];
        g_random = next.random;
        run_on_poll(service_,
                    [&] { connector_->configure_presence_timer(true, next.min, next.max); });
        advance(1);
        ASSERT_TRUE(waitLog(responseReceived(i + 1)));
    }
    const int last = static_cast<int>(std::size(cases)) - 1;
    advance(cases[last].delay - 1);
    EXPECT_FALSE(logged(presenceSent(last + 1)));
    advance(1);
    ASSERT_TRUE(waitLog(presenceSent(last + 1)));
}

TEST_F(PushConnectorTest, FailedConnectsBackOffToFifteenMinutesAndKeepTrying) {
    for (bool highRandom : {false, true}) {
        SCOPED_TRACE(highRandom);
        g_random = highRandom ? INT_MAX : 0;
        // Without the presence timer the bound is reached and kept: no parking.
        const std::vector<int> delays =
            highRandom ? std::vector<int>{60000, 149999, 374997, 900000, 900000, 900000}
                       : std::vector<int>{60000, 120000, 240000, 480000, 900000, 900000};
        const int before = count_log(kFailed);
        start(testing::refused_port(), false);
        ASSERT_TRUE(waitLog(kFailed, before + 1));
        int failures = before + 1;
        int parked = count_log(kParked);
        for (std::size_t i = 0; i < delays.size(); ++i) {
            SCOPED_TRACE(i);
            if (delays[i] == 900000) {
                EXPECT_EQ(count_log(kParked), ++parked);
            } else {
                EXPECT_TRUE(logged(scheduled(delays[i])));
            }
            advance(delays[i] - 1);
            EXPECT_EQ(count_log(kFailed), failures);
            advance(1);
            ASSERT_TRUE(waitLog(kFailed, ++failures));
        }
        EXPECT_FALSE(connector_->is_connected());
        stop();
    }
}

// Resets count only for a link older than 900000 ms; a silent server after
// that is left at once, and the delay after it is 60000.
TEST_F(PushConnectorTest, BackOffResetsOnlyAfterFifteenMinutesOfLink) {
    ASSERT_TRUE(cm_.ready());
    ASSERT_TRUE(cm_.command(cmd("presence", ", \"answer\": false")));
    // One presence every 900000 ms exactly.
    start(cm_.port(), true, 900000, 900000);
    ASSERT_TRUE(waitLog(presenceSent(0)));
    advance(10000);
    ASSERT_TRUE(waitLog(kTimeout));
    EXPECT_TRUE(logged(refused(10000)));
    EXPECT_TRUE(logged(scheduled(60000)));
    advance(60000);
    ASSERT_TRUE(waitLog(presenceSent(1)));
    advance(10000);
    ASSERT_TRUE(waitLog(kTimeout, 2));
    EXPECT_TRUE(logged(scheduled(120000)));

    ASSERT_TRUE(cm_.command(cmd("presence", ", \"answer\": true")));
    advance(120000);
    ASSERT_TRUE(waitLog(responseReceived(2)));
    EXPECT_TRUE(logged(refused(0)));
    advance(900000);
    ASSERT_TRUE(waitLog(responseReceived(3)));
    EXPECT_TRUE(logged(refused(900000)));  // exactly 900000 is still refused

    // Silent from now on: the time-out 910000 ms after the connect resets to 0.
    ASSERT_TRUE(cm_.command(cmd("presence", ", \"answer\": false")));
    advance(900000);
    ASSERT_TRUE(waitLog(presenceSent(4)));
    advance(10000);
    ASSERT_TRUE(waitLog(kTimeout, 3));
    EXPECT_TRUE(logged(scheduled(0)));
    ASSERT_TRUE(waitLog(presenceSent(5)));  // reconnected at once
    advance(10000);
    ASSERT_TRUE(waitLog(kTimeout, 4));
    EXPECT_EQ(count_log(scheduled(60000)), 2);
}

TEST_F(PushConnectorTest, IdsRunOnAcrossReconnectsAndRestartWithANewConnector) {
    ASSERT_TRUE(cm_.ready());
    start(cm_.port());
    ASSERT_TRUE(waitLog(responseReceived(0)));
    ASSERT_TRUE(cm_.command(cmd("call", ", \"id\": \"n-a\", \"from\": \"bob\"")));
    ASSERT_TRUE(cm_.wait_packets(user_, PUSH_ACK, 1));
    ASSERT_TRUE(cm_.command(cmd("close")));
    ASSERT_TRUE(waitLog(scheduled(60000)));
    EXPECT_FALSE(connector_->is_connected());
    advance(60000);
    ASSERT_TRUE(waitLog(responseReceived(1)));
    ASSERT_TRUE(cm_.command(cmd("call", ", \"id\": \"n-b\", \"from\": \"bob\"")));
    ASSERT_TRUE(cm_.wait_packets(user_, PUSH_ACK, 2));
    auto acks = cm_.packets(user_, PUSH_ACK);
    EXPECT_EQ(acks[0].get<std::string>("message.ack_id"), "0");
    EXPECT_EQ(acks[0].get<std::string>("message.notification_id"), "n-a");
    EXPECT_EQ(acks[0].get<int>("message.result", 0), 0);
    EXPECT_EQ(acks[1].get<std::string>("message.ack_id"), "1");
    EXPECT_EQ(acks[1].get<std::string>("message.notification_id"), "n-b");

    stop();
    start(cm_.port());
    ASSERT_TRUE(waitLog(responseReceived(0), 2));
    ASSERT_TRUE(cm_.command(cmd("call", ", \"id\": \"n-c\", \"from\": \"bob\"")));
    ASSERT_TRUE(cm_.wait_packets(user_, PUSH_ACK, 3));
    acks = cm_.packets(user_, PUSH_ACK);
    EXPECT_EQ(acks[2].get<std::string>("message.ack_id"), "0");
    const auto presences = cm_.packets(user_, PRESENCE_REQUEST);
    ASSERT_EQ(presences.size(), 3u);
    EXPECT_EQ(presences[1].get<int>("message.request_id"), 1);
    EXPECT_EQ(presences[2].get<int>("message.request_id", 0), 0);
    // Every notification reached the handler after its acknowledgement.
    int notifications = 0;
    for (const auto& r : received()) notifications += r.first == PUSH_NOTIFICATION;
    EXPECT_EQ(notifications, 3);
}

TEST_F(PushConnectorTest, NothingHappensAfterStop) {
    ASSERT_TRUE(cm_.ready());
    start(cm_.port());
    ASSERT_TRUE(waitLog(responseReceived(0)));
    stop();
    const int lines = connectorLines();
    const auto handled = received().size();
    for (int i = 0; i < 5; ++i) advance(900000);
    EXPECT_EQ(connectorLines(), lines);
    EXPECT_EQ(received().size(), handled);
    EXPECT_EQ(cm_.packets(user_, PRESENCE_REQUEST).size(), 1u);
    // And nothing at all before a start.
    run_on_poll(service_, [&] {
        auto idle = vemba_push_connector::create(service_, "idle");
        idle->send_presence();
        EXPECT_FALSE(idle->is_connected());
    });
    EXPECT_EQ(connectorLines(), lines);
}

// Bad packets are logged and the link survives them, except a length over
// the limit, which ends it (a reconnect follows).
TEST_F(PushConnectorTest, BadPacketsAreLoggedAndSurvived) {
    ASSERT_TRUE(cm_.ready());
    start(cm_.port());
    ASSERT_TRUE(waitLog(responseReceived(0)));
    // A type without a message byte.
    ASSERT_TRUE(cm_.command(cmd("raw", ", \"hex\": \"000000020001\"")));
    ASSERT_TRUE(waitLog("VEMBA PUSH: invalid message received from server, size=2"));
    // A presence response that does not parse still counts as the answer.
    ASSERT_TRUE(cm_.command(cmd("raw", ", \"hex\": \"0000000400010801\"")));
    ASSERT_TRUE(waitLog("VEMBA_PUSH: Failed to parse message from server, protobuf type 1"));
    // Garbage as a notification: no acknowledgement, still handed on.
    ASSERT_TRUE(cm_.command(cmd("raw", ", \"hex\": \"000000050002ffffff\"")));
    ASSERT_TRUE(waitLog("VEMBA_PUSH: push notification received"));
    // An unknown type is only handed on.
    ASSERT_TRUE(cm_.command(cmd("raw", ", \"hex\": \"000000030009aa\"")));
    ASSERT_TRUE(eventually([&] { return received().size() == 4; }));
    auto r = received();
    EXPECT_EQ(r[1], (std::pair<uint16_t, std::string>{1, "\x08\x01"}));
    EXPECT_EQ(r[2], (std::pair<uint16_t, std::string>{2, "\xff\xff\xff"}));
    EXPECT_EQ(r[3], (std::pair<uint16_t, std::string>{9, "\xaa"}));
    EXPECT_TRUE(cm_.packets(user_, PUSH_ACK).empty());
    EXPECT_TRUE(connector_->is_connected());

    // 10241 bytes announced: the connection ends the link.
    ASSERT_TRUE(cm_.command(cmd("raw", ", \"hex\": \"00002801\"")));
    ASSERT_TRUE(waitLog(scheduled(60000)));
    EXPECT_FALSE(connector_->is_connected());
    advance(60000);
    ASSERT_TRUE(waitLog(responseReceived(1)));
}

// Without a stored address a reconnect looks the host up again.
TEST_F(PushConnectorTest, AFailedLookupIsRetriedAtTheReconnect) {
    start(1, true, 180000, 210000, "");
    const std::string failed = "VEMBA PUSH: fail to resolve connection manager host name";
    ASSERT_TRUE(waitLog(failed));
    advance(60000);
    ASSERT_TRUE(waitLog(failed, 2));
    EXPECT_FALSE(logged("VEMBA PUSH: connect to 0.0.0.0:0"));
    EXPECT_FALSE(logged(kFailed));
}

TEST_F(PushConnectorTest, IsConnectedIsSafeFromOtherThreads) {
    ASSERT_TRUE(cm_.ready());
    start(cm_.port());
    auto connector = connector_;
    std::atomic<bool> done{false};
    std::atomic<int> seenUp{0};
    std::thread asker([&] {
        while (!done) seenUp += connector->is_connected();
    });
    ASSERT_TRUE(waitLog(responseReceived(0)));
    EXPECT_TRUE(eventually([&] { return seenUp > 0; }));
    ASSERT_TRUE(cm_.command(cmd("close")));
    ASSERT_TRUE(waitLog(scheduled(60000)));
    advance(60000);
    ASSERT_TRUE(waitLog(responseReceived(1)));
    done = true;
    asker.join();
    EXPECT_TRUE(connector->is_connected());
}

// A connector stopped while its connection is still being made leaves
// nothing open behind it: the connection manager sees every connection it
// made end, so nothing sent there is taken for delivered, and its handler
// is never called. The stop comes after each number of poll rounds from the
// start, so that it meets the lookup, the connect and the established link.
TEST_F(PushConnectorTest, AStopWhileConnectingLeavesNoLinkBehind) {
    for (int rounds : {0, 1, 2, 3, 4, 6, 8, 12}) {
        SCOPED_TRACE("stopped after " + std::to_string(rounds) + " poll rounds");
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener, 16), 0);
        socklen_t length = sizeof address;
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

        start(ntohs(address.sin_port));
        for (int i = 0; i < rounds; ++i) flush();
        stop();

        // A connection of our own marks the end of what the connector made.
        const int marker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::connect(marker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        sockaddr_in marker_address{};
        length = sizeof marker_address;
        ::getsockname(marker, reinterpret_cast<sockaddr*>(&marker_address), &length);
        while (true) {
            pollfd incoming{listener, POLLIN, 0};
            ASSERT_EQ(::poll(&incoming, 1, 10000), 1) << "the marker never arrived";
            sockaddr_in peer{};
            length = sizeof peer;
            const int accepted =
                ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
            ASSERT_GE(accepted, 0);
            if (peer.sin_port == marker_address.sin_port) {
                ::close(accepted);
                break;
            }
            // The connector's: it must end. A push sent there first.
            const char push[] = {0, 0, 0, 3, 0, 3, 0};
            ::send(accepted, push, sizeof push, MSG_NOSIGNAL);
            // What it sent before the stop (its presence) is read up to the end.
            while (true) {
                pollfd readable{accepted, POLLIN, 0};
                const bool ready = ::poll(&readable, 1, 10000) == 1;
                EXPECT_TRUE(ready) << "a stopped connector's connection stays open";
                char chunk[512];
                if (!ready || ::recv(accepted, chunk, sizeof chunk, 0) <= 0) break;
            }
            ::close(accepted);
        }
        ::close(marker);
        ::close(listener);
        flush();
        EXPECT_TRUE(received().empty());
    }
}

}  // namespace
}  // namespace vemba
