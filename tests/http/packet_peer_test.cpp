// Packet connections against a Python peer that frames as the tests ask.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/common/network/packet_tcp_connection.h"
#include "client_core/common/network/test_support.h"
#include "tests/http/server_process.h"

namespace zindrok::network {
namespace {

using testing::count_log;
using testing::eventually;
using testing::FakeClockNetworkTest;
using testing::logged;
using testing::NetworkTest;
using testing::run_on_poll;
using vemba::testing::server_process;

constexpr unsigned kLoopback = 0x7F000001;

struct inbox {
    std::mutex m;
    std::vector<std::string> packets;
    void add(const buffer& b) {
        std::lock_guard<std::mutex> lock(m);
        packets.emplace_back(b.size() != 0 ? std::string(b.data(), b.size()) : std::string());
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> lock(m);
        return packets;
    }
    size_t size() { return get().size(); }
};

std::string le32(uint32_t n) {
    return std::string{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 24)};
}
std::string be32(uint32_t n) {
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 8), static_cast<char>(n)};
}

// The network log, for failure messages.
std::string network_log() {
    std::string all;
    for (const std::string& line : testing::log_lines()) all += line + "\n";
    return all;
}

buffer text(const std::string& s) { return buffer(s.data(), s.size()); }

// Connects a queued packet connection to a fresh peer; packets offered before
// the connect completes are `early`.
class PacketPeer {
  public:
    PacketPeer(const std::shared_ptr<network_service>& service, bool network_order,
               const std::vector<std::string>& early = {}, unsigned max_packets = 1024,
               uint64_t max_age = packet_tcp_connection::kNoAgeLimit)
        : service_(service) {
        EXPECT_TRUE(peer_.start_script("packet_peer.py", {network_order ? "big" : "little"}));
        run_on_poll(service, [&] {
            conn_ = packet_tcp_connection::create(service, network_order);
            conn_->set_queue_limits(max_packets, max_age);
            conn_->set_disconnect_handler([this] { ++disconnects_; });
            for (const std::string& p : early)
                offers_.push_back(conn_->async_send(text(p), nullptr));
            conn_->async_connect(
                kLoopback, peer_.port(),
                [this](bool ok) {
                    connects_ += ok ? 1 : 100;
                    // The queue has started already.
                    queued_at_connect_ = conn_->queued();
                },
                20000);
            EXPECT_EQ(conn_->async_receive([this](const buffer& b) { inbox_.add(b); }), 0);
        });
    }
    ~PacketPeer() {
        run_on_poll(service_, [&] { conn_->close(); });
    }

    std::shared_ptr<network_service> service_;
    server_process peer_;
    std::shared_ptr<packet_tcp_connection> conn_;
    inbox inbox_;
    std::vector<int> offers_;
    std::atomic<int> connects_{0}, disconnects_{0};
    std::atomic<size_t> queued_at_connect_{999};
};

using PacketPeerTest = NetworkTest;

TEST_F(PacketPeerTest, BothByteOrdersFrameLengthsUpToTheMaximumAndEmptyPackets) {
    for (bool network_order : {true, false}) {
        const std::string p300(300, 'a'), pmax(10240, 'm');
        PacketPeer p(service_, network_order, {"first", p300, "", pmax});
        ASSERT_TRUE(eventually([&] { return p.inbox_.size() == 4; })) << network_log();
        EXPECT_EQ(p.connects_, 1);
        EXPECT_EQ(p.offers_, (std::vector<int>{0, 0, 0, 0}));
        EXPECT_EQ(p.queued_at_connect_, 4u);  // the first is in flight, none sent yet
        auto len = network_order ? be32 : le32;
        const std::vector<std::string> got = p.inbox_.get();
        // The peer echoes the length bytes as they came on the wire.
        EXPECT_EQ(got[0], len(5) + "first");
        EXPECT_EQ(got[1].substr(0, 4), network_order ? std::string("\x00\x00\x01\x2C", 4)
                                                     : std::string("\x2C\x01\x00\x00", 4));
        EXPECT_EQ(got[1].substr(4), p300);
        EXPECT_EQ(got[2], len(0));
        EXPECT_EQ(got[3], pmax);

        // An empty packet from the peer arrives empty and the framing goes on.
        run_on_poll(service_, [&] { p.conn_->async_send(text("send-empty"), nullptr); });
        ASSERT_TRUE(eventually([&] { return p.inbox_.size() == 6; }));
        EXPECT_EQ(p.inbox_.get()[4], "");
        EXPECT_EQ(p.inbox_.get()[5], "after-empty");
        EXPECT_EQ(p.disconnects_, 0);
    }
}

TEST_F(PacketPeerTest, OversizeIsRefusedBySenderAndClosesTheReceiver) {
    PacketPeer p(service_, true);
    ASSERT_TRUE(eventually([&] { return p.connects_ == 1; }));
    std::atomic<int> sent{0};
    run_on_poll(service_, [&] {
        // The framed send itself refuses; the queue passes it through and drops it.
        auto raw = std::static_pointer_cast<basic_packet_tcp_connection>(p.conn_);
        EXPECT_EQ(raw->basic_packet_tcp_connection::async_send(buffer(10241), nullptr), -1);
        EXPECT_EQ(
            raw->basic_packet_tcp_connection::async_send(text("ok"), [&](unsigned n) { sent = n; }),
            0);
        // A second framed send while one is in flight is refused.
        EXPECT_EQ(raw->basic_packet_tcp_connection::async_send(text("no"), nullptr), -1);
    });
    EXPECT_TRUE(logged("Send packet length 10241 exceeds max length 10240, refuse to send"));
    EXPECT_TRUE(
        logged("basic_packet_tcp_connection: there is data being sent now. Best practice: "
               "send your next data in your *send_handler*"));
    ASSERT_TRUE(
        eventually([&] { return sent == 2; }));  // the payload size, not counting the prefix
    ASSERT_TRUE(eventually([&] { return p.inbox_.size() == 1; }));

    run_on_poll(service_, [&] { p.conn_->async_send(text("send-oversize"), nullptr); });
    ASSERT_TRUE(eventually([&] { return p.disconnects_ == 1; }));
    EXPECT_TRUE(
        logged("Receive packet length 10241 exceeds max length 10240, close the connection\n"));
    run_on_poll(service_, [&] { EXPECT_FALSE(p.conn_->is_open()); });
    EXPECT_EQ(p.inbox_.size(), 1u);
    EXPECT_EQ(p.disconnects_, 1);
}

TEST_F(PacketPeerTest, QueueKeepsOrderAndDropsBeyondItsCount) {
    std::vector<std::string> early;
    for (int i = 0; i < 5; ++i) early.push_back("packet " + std::to_string(i));
    PacketPeer p(service_, true, early, 4);
    ASSERT_TRUE(eventually([&] { return p.inbox_.size() == 4; }));
    EXPECT_EQ(p.offers_, (std::vector<int>{0, 0, 0, 0, -1}));
    EXPECT_TRUE(logged("packet queue size is too big (size >= 4) and drop packet with size 8"));
    const std::vector<std::string> got = p.inbox_.get();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i].substr(4), "packet " + std::to_string(i));
    // Offered while connected, one after another in the same turn.
    run_on_poll(service_, [&] {
        for (int i = 0; i < 3; ++i) p.conn_->async_send(text("late " + std::to_string(i)), nullptr);
    });
    ASSERT_TRUE(eventually([&] { return p.inbox_.size() == 7; }));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(p.inbox_.get()[4 + i].substr(4), "late " + std::to_string(i));
    // A packet the framing refuses is dropped and the queue goes on.
    run_on_poll(service_, [&] {
        EXPECT_EQ(p.conn_->async_send(buffer(10241), nullptr), 0);
        EXPECT_EQ(p.conn_->async_send(text("after"), nullptr), 0);
    });
    ASSERT_TRUE(eventually([&] { return p.inbox_.size() == 8; }));
    EXPECT_EQ(p.inbox_.get()[7].substr(4), "after");
    EXPECT_TRUE(logged("send refused, drop packet with size 10241"));
    EXPECT_EQ(p.disconnects_, 0);
}

TEST_F(PacketPeerTest, AFailedConnectKeepsTheQueueUntilClose) {
    server_process gone;
    ASSERT_TRUE(gone.start_script("raw_http_server.py"));
    const unsigned short port = gone.port();
    gone.stop();
    std::shared_ptr<packet_tcp_connection> c;
    std::atomic<int> result{-1};
    run_on_poll(service_, [&] {
        c = packet_tcp_connection::create(service_, true);
        c->async_send(text("a"), nullptr);
        c->async_send(text("b"), nullptr);
        c->async_connect(
            kLoopback, port, [&](bool ok) { result = ok ? 1 : 0; }, 20000);
    });
    ASSERT_TRUE(eventually([&] { return result == 0; }));
    run_on_poll(service_, [&] {
        EXPECT_EQ(c->queued(), 2u);  // not ready: nothing was handed to the socket
        c->close();
        EXPECT_EQ(c->queued(), 0u);
    });
    EXPECT_FALSE(logged("Error: send after socket is closed"));
}

using PacketPeerFakeTimeTest = FakeClockNetworkTest;

TEST_F(PacketPeerFakeTimeTest, PacketsOlderThanTheAgeLimitAreDroppedWhenASendCompletes) {
    server_process peer;
    ASSERT_TRUE(peer.start_script("packet_peer.py", {"big"}));
    std::shared_ptr<packet_tcp_connection> c;
    inbox in;
    std::atomic<int> connected{0};
    run_on_poll(service_, [&] {
        c = packet_tcp_connection::create(service_, true);
        c->set_queue_limits(1024, 5000);
        c->async_send(text("old 0"), nullptr);  // goes out first: nothing is before it
        c->async_send(text("old 1"), nullptr);
        c->async_send(text("old 2"), nullptr);
        c->async_receive([&](const buffer& b) { in.add(b); });
    });
    clock_->advance(3000);
    run_on_poll(service_, [&] { c->async_send(text("young"), nullptr); });
    clock_->advance(2001);
    run_on_poll(service_, [&] {
        c->async_connect(
            kLoopback, peer.port(), [&](bool ok) { connected = ok; }, -1);
    });
    ASSERT_TRUE(eventually([&] { return in.size() == 2; })) << network_log();
    EXPECT_EQ(in.get()[0].substr(4), "old 0");
    EXPECT_EQ(in.get()[1].substr(4), "young");
    EXPECT_EQ(count_log("packet queue size is too big (oldest packet is 5001 msec old) and drop "
                        "packet with size 5"),
              2);
    run_on_poll(service_, [&] { c->close(); });
}

}  // namespace
}  // namespace zindrok::network
