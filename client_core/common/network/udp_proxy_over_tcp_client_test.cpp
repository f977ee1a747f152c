// The UDP-over-TCP relay client and its proxy-aware socket operations, against
// a relay that only records what arrives and sends what a case gives it.
#include "client_core/common/network/udp_proxy_over_tcp_client.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "client_core/common/network/test_support.h"
#include "stack/net/status.h"

namespace zindrok::network {
namespace {

using testing::count_log;
using testing::eventually;
using testing::logged;
using testing::run_on_poll;
using Bytes = std::vector<std::uint8_t>;

// What the records' callbacks were handed.
struct Delivery {
    Bytes data;
    sockaddr_in from{};
    bool by_read = false;
};
std::mutex g_mutex;
std::vector<Delivery> g_deliveries;

void on_received_from(stack::net::HookedSocket*, const std::uint8_t* data, std::size_t size,
                      const sockaddr_in& from, int) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_deliveries.push_back({Bytes(data, data + size), from, false});
}
void on_read(stack::net::HookedSocket*, const std::uint8_t* data, std::size_t size, int,
             std::size_t*) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_deliveries.push_back({Bytes(data, data + size), {}, true});
}
std::vector<Delivery> deliveries() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_deliveries;
}

// A TCP listener on loopback standing in for the relay: it accepts one
// connection and reads or writes raw bytes, blocking with a time limit.
class RecordingRelay {
  public:
    RecordingRelay() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::listen(listener_, 4) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
            port_ = ntohs(a.sin_port);
        }
        timeval limit{10, 0};
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~RecordingRelay() {
        if (conn_ >= 0) ::close(conn_);
        ::close(listener_);
    }
    unsigned short port() const { return port_; }
    bool accept() {
        conn_ = ::accept(listener_, nullptr, nullptr);
        timeval limit{10, 0};
        if (conn_ >= 0) ::setsockopt(conn_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        return conn_ >= 0;
    }
    // Exactly `n` bytes, or fewer when the limit passed.
    Bytes read(std::size_t n) {
        Bytes out(n);
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = ::recv(conn_, out.data() + got, n - got, 0);
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        out.resize(got);
        return out;
    }
    void write(const Bytes& bytes) { ::send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

  private:
    int listener_ = -1;
    int conn_ = -1;
    unsigned short port_ = 0;
};

Bytes frame(std::uint32_t ip, std::uint16_t port, const Bytes& datagram) {
    const std::size_t n = 6 + datagram.size();
    Bytes out = {static_cast<std::uint8_t>(n),         static_cast<std::uint8_t>(n >> 8),
                 static_cast<std::uint8_t>(n >> 16),   static_cast<std::uint8_t>(n >> 24),
                 static_cast<std::uint8_t>(ip >> 24),  static_cast<std::uint8_t>(ip >> 16),
                 static_cast<std::uint8_t>(ip >> 8),   static_cast<std::uint8_t>(ip),
                 static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)};
    for (std::uint8_t b : datagram) out.push_back(b);
    return out;
}

sockaddr_in address(std::uint32_t ip, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    a.sin_port = htons(port);
    return a;
}

constexpr std::uint32_t kPeer = 0xC0000201;  // 192.0.2.1
constexpr std::uint16_t kPeerPort = 3478;

class UdpProxyTest : public testing::NetworkTest {
  protected:
    void SetUp() override {
        NetworkTest::SetUp();
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_deliveries.clear();
        }
        install_activesock_hooks();
    }
    void TearDown() override {
        run_on_poll(service_, [this] {
            if (socket_ != nullptr) stack::net::socket_hooks().close(socket_);
            socket_ = nullptr;
            set_udp_proxy(false, 0, 0);
        });
        NetworkTest::TearDown();
    }

    // A proxied socket for `relay_port` (on the poll thread), with the given
    // receive callbacks, receiving.
    void make_proxied(unsigned short relay_port, bool received_from, bool read) {
        run_on_poll(service_, [&] {
            set_udp_proxy(true, INADDR_LOOPBACK, relay_port);
            stack::net::HookedCallbacks callbacks;
            if (received_from) callbacks.on_data_received_from = on_received_from;
            if (read) callbacks.on_data_read = on_read;
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ASSERT_EQ(stack::net::socket_hooks().create(&service_->io_queue(), fd,
                                                        stack::net::ActiveSocket::Type::kDatagram,
                                                        &callbacks, this, &socket_),
                      0);
            ::close(fd);
            ASSERT_EQ(socket_->proxied, stack::net::kProxiedSocketMarker);
            EXPECT_EQ(stack::net::socket_hooks().start_recvfrom(socket_, 2000, 0), 0);
        });
    }
    int send_to(const Bytes& datagram, std::uint32_t ip, std::uint16_t port) {
        int status = -1;
        run_on_poll(service_, [&] {
            const sockaddr_in to = address(ip, port);
            std::size_t size = datagram.size();
            status = stack::net::socket_hooks().sendto(socket_, nullptr, datagram.data(), &size, 0,
                                                       &to, sizeof to);
            EXPECT_EQ(size, datagram.size());
        });
        return status;
    }

    stack::net::HookedSocket* socket_ = nullptr;
};

TEST_F(UdpProxyTest, DatagramsAreFramedWithTheirDestinationUpTo1994Bytes) {
    RecordingRelay relay;
    make_proxied(relay.port(), true, false);
    ASSERT_TRUE(relay.accept());
    struct Case {
        std::size_t size;
        bool sent;
    };
    Bytes request(20);
    for (std::size_t i = 0; i < request.size(); ++i) request[i] = static_cast<std::uint8_t>(i + 1);
    ASSERT_EQ(send_to(request, kPeer, kPeerPort), 0);
    Bytes expected = {0x1A, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x02, 0x01, 0x0D, 0x96};
    for (std::uint8_t b : request) expected.push_back(b);
    EXPECT_EQ(relay.read(expected.size()), expected);

    for (const Case& c : {Case{1994, true}, Case{1995, false}, Case{1, true}}) {
        SCOPED_TRACE(c.size);
        ASSERT_EQ(send_to(Bytes(c.size, 0x5A), kPeer, kPeerPort), 0);
        if (c.sent) {
            EXPECT_EQ(relay.read(10 + c.size), frame(kPeer, kPeerPort, Bytes(c.size, 0x5A)));
        }
    }
    EXPECT_EQ(count_log("packet length 2001 is greater than 2000, refuse to send"), 1);
}

TEST_F(UdpProxyTest, RelayPayloadsReachTheReceiveCallbackWithTheirSource) {
    RecordingRelay relay;
    make_proxied(relay.port(), true, false);
    ASSERT_TRUE(relay.accept());
    ASSERT_TRUE(eventually([] { return logged("udp_proxy_over_tcp_client connect succ 1"); }));
    struct Case {
        Bytes packet;  // as the relay writes it
        bool delivered;
    };
    const Case cases[] = {
        {frame(kPeer, 4000, {1, 2, 3}), true},
        {frame(kPeer, 4001, {}), true},        // a 6-byte payload: an empty datagram
        {{5, 0, 0, 0, 1, 2, 3, 4, 5}, false},  // 5 bytes: below the header
        {frame(0x0A000001, 9, {7}), true},     // and the stream goes on after it
    };
    std::size_t expected = 0;
    for (const Case& c : cases) relay.write(c.packet);
    for (const Case& c : cases) expected += c.delivered;
    ASSERT_TRUE(eventually([&] { return deliveries().size() == expected; }));
    const auto got = deliveries();
    EXPECT_EQ(got[0].data, (Bytes{1, 2, 3}));
    EXPECT_EQ(ntohl(got[0].from.sin_addr.s_addr), kPeer);
    EXPECT_EQ(ntohs(got[0].from.sin_port), 4000);
    EXPECT_TRUE(got[1].data.empty());
    EXPECT_EQ(ntohs(got[1].from.sin_port), 4001);
    EXPECT_EQ(got[2].data, (Bytes{7}));
    EXPECT_EQ(ntohl(got[2].from.sin_addr.s_addr), 0x0A000001u);
    EXPECT_EQ(
        count_log("udp_proxy_over_tcp_client: get packet with size 5 less than header size 6"), 1);
}

TEST_F(UdpProxyTest, SendsBeforeTheConnectArriveOnceItIsUp) {
    RecordingRelay relay;
    make_proxied(relay.port(), true, false);
    // Nothing accepted yet: the connection is still coming up when these go.
    ASSERT_EQ(send_to({1}, kPeer, 1), 0);
    ASSERT_EQ(send_to({2, 2}, kPeer, 2), 0);
    ASSERT_TRUE(relay.accept());
    Bytes expected = frame(kPeer, 1, {1});
    const Bytes second = frame(kPeer, 2, {2, 2});
    for (std::uint8_t b : second) expected.push_back(b);
    EXPECT_EQ(relay.read(expected.size()), expected);
}

TEST_F(UdpProxyTest, RefusedConnectRefusesEverySendWithAWarning) {
    unsigned short closed_port = 0;
    {
        RecordingRelay gone;  // a port nobody listens on any more
        closed_port = gone.port();
    }
    make_proxied(closed_port, true, false);
    ASSERT_TRUE(eventually([] { return logged("udp_proxy_over_tcp_client connect succ 0"); }));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(send_to({9}, kPeer, 1), 0);
    EXPECT_EQ(count_log("udp_proxy_over_tcp_client can not send packet!"), 3);
}

TEST_F(UdpProxyTest, ReadOnlySocketGetsWholeReadsFromItsConnectedPeer) {
    RecordingRelay relay;
    make_proxied(relay.port(), false, true);
    ASSERT_TRUE(relay.accept());
    run_on_poll(service_, [&] {
        const sockaddr_in peer = address(kPeer, 5000);
        EXPECT_EQ(stack::net::socket_hooks().start_connect(socket_, &peer, sizeof peer), 0);
        const std::uint8_t data[] = {4, 5};
        std::size_t size = sizeof data;
        EXPECT_EQ(stack::net::socket_hooks().send(socket_, nullptr, data, &size, 0), 0);
        EXPECT_EQ(size, 2u);
    });
    EXPECT_EQ(relay.read(12), frame(kPeer, 5000, {4, 5}));
    relay.write(frame(kPeer, 5000, {6, 7, 8}));
    ASSERT_TRUE(eventually([] { return deliveries().size() == 1; }));
    EXPECT_TRUE(deliveries()[0].by_read);
    EXPECT_EQ(deliveries()[0].data, (Bytes{6, 7, 8}));
}

TEST_F(UdpProxyTest, BothCallbacksLogAndOnlyReceivedFromIsCalled) {
    RecordingRelay relay;
    make_proxied(relay.port(), true, true);
    ASSERT_TRUE(relay.accept());
    relay.write(frame(kPeer, 1, {1}));
    ASSERT_TRUE(eventually([] { return deliveries().size() == 1; }));
    EXPECT_FALSE(deliveries()[0].by_read);
    EXPECT_TRUE(logged("receive udp packet on_data_read is not NULL"));
}

TEST_F(UdpProxyTest, ClosingEndsTheRelayConnection) {
    RecordingRelay relay;
    make_proxied(relay.port(), true, false);
    ASSERT_TRUE(relay.accept());
    run_on_poll(service_, [&] {
        EXPECT_EQ(stack::net::socket_hooks().close(socket_), 0);
        socket_ = nullptr;
    });
    EXPECT_TRUE(relay.read(1).empty());  // end of stream
    EXPECT_TRUE(deliveries().empty());
}

TEST_F(UdpProxyTest, WithTheProxyOffSocketsAreRealAndMissingArgumentsAreInvalid) {
    run_on_poll(service_, [&] {
        set_udp_proxy(true, INADDR_LOOPBACK, 0);  // the port decides: still off
        stack::net::HookedCallbacks callbacks;
        callbacks.on_data_received_from = on_received_from;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(proxy_activesock_create(&service_->io_queue(), fd,
                                          stack::net::ActiveSocket::Type::kDatagram, &callbacks,
                                          this, &socket_),
                  0);
        EXPECT_EQ(socket_->proxied, stack::net::kRealSocketMarker);
        EXPECT_NE(stack::net::passthrough::active_socket(socket_), nullptr);
        EXPECT_EQ(proxy_activesock_get_user_data(socket_), this);
        EXPECT_EQ(proxy_activesock_get_user_data(nullptr), nullptr);
        std::size_t size = 1;
        EXPECT_EQ(proxy_activesock_send(socket_, nullptr, nullptr, &size, 0), stack::net::kInvalid);
        EXPECT_EQ(proxy_activesock_sendto(socket_, nullptr, "x", &size, 0, nullptr, 16),
                  stack::net::kInvalid);
        EXPECT_EQ(proxy_activesock_start_connect(nullptr, nullptr, 16), stack::net::kInvalid);
        EXPECT_EQ(proxy_activesock_set_user_data(nullptr, nullptr), stack::net::kInvalid);
        EXPECT_EQ(proxy_activesock_close(nullptr), stack::net::kInvalid);
    });
}

}  // namespace
}  // namespace zindrok::network
