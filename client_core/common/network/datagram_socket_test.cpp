#include "client_core/common/network/datagram_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "client_core/common/network/test_support.h"

namespace zindrok::network {
namespace {

using testing::count_log;
using testing::eventually;
using testing::logged;
using testing::NetworkTest;
using testing::run_on_poll;

constexpr unsigned kLoopback = 0x7F000001u;

// A plain blocking UDP socket on loopback: the peer the tests talk to.
class peer {
  public:
    peer() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = address(0);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        timeval tv{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~peer() { ::close(fd_); }
    static sockaddr_in address(unsigned short port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(kLoopback);
        a.sin_port = htons(port);
        return a;
    }
    unsigned short port() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    void send_to(unsigned short port, const std::string& data) {
        sockaddr_in a = address(port);
        ASSERT_EQ(
            ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
            static_cast<ssize_t>(data.size()));
    }
    std::string receive() {
        std::string data(65536, '\0');
        const ssize_t n = ::recv(fd_, data.data(), data.size(), 0);
        data.resize(n > 0 ? n : 0);
        return data;
    }

  private:
    int fd_;
};

struct received {
    std::mutex m;
    std::vector<std::string> data;
    std::vector<std::pair<unsigned, unsigned short>> from;
    size_t size() {
        std::lock_guard<std::mutex> lock(m);
        return data.size();
    }
};

class DatagramSocketTest : public NetworkTest {
  protected:
    std::shared_ptr<datagram_socket> make(unsigned ip = kLoopback, unsigned short port = 0) {
        std::shared_ptr<datagram_socket> s;
        run_on_poll(service_, [&] { s = datagram_socket::create(service_, ip, port); });
        return s;
    }
    unsigned short port_of(const std::shared_ptr<datagram_socket>& s) {
        unsigned short port = 0;
        run_on_poll(service_, [&] { port = s->local_port(); });
        return port;
    }
    datagram_socket::receive_handler recorder(received& r) {
        return [&r](const buffer& b, unsigned ip, unsigned short port) {
            std::lock_guard<std::mutex> lock(r.m);
            r.data.emplace_back(b.data() ? std::string(b.data(), b.size()) : "");
            r.from.emplace_back(ip, port);
        };
    }
};

TEST_F(DatagramSocketTest, SendsTwoThousandBytesFromPiecesAndRefusesOneMore) {
    auto s = make();
    ASSERT_TRUE(s);
    peer p;
    std::string head(500, 'h'), body(1500, 'b');
    buffers packet;
    packet.push_back(buffer(head.data(), head.size()));
    packet.push_back(buffer());  // contributes nothing
    packet.push_back(buffer(body.data(), body.size()));
    s->async_send(packet, kLoopback, p.port());
    EXPECT_EQ(p.receive(), head + body);

    packet.push_back(buffer("!", 1));
    s->async_send(packet, kLoopback, p.port());
    s->async_send(buffers(buffer("next", 4)), "127.0.0.1", p.port());
    EXPECT_EQ(p.receive(), "next");  // the 2001-byte datagram never went out
    EXPECT_TRUE(logged("Packet length 2001 too large for UDP, refuse to send"));
    s->close();
}

TEST_F(DatagramSocketTest, DeliversWithTheSourceInHostOrder) {
    auto s = make();
    ASSERT_TRUE(s);
    peer p;
    received r;
    s->async_receive(recorder(r));
    run_on_poll(service_, [] {});
    p.send_to(port_of(s), "hello");
    ASSERT_TRUE(eventually([&] { return r.size() >= 1; }));
    std::lock_guard<std::mutex> lock(r.m);
    ASSERT_EQ(r.data.size(), 1u);
    EXPECT_EQ(r.data[0], "hello");
    EXPECT_EQ(r.from[0].first, kLoopback);
    EXPECT_EQ(r.from[0].second, p.port());
    s->close();
}

TEST_F(DatagramSocketTest, PortUnreachableDoesNotCloseTheSocket) {
    auto s = make();
    ASSERT_TRUE(s);
    received r;
    s->async_receive(recorder(r));
    unsigned short dead_port;
    {
        peer gone;
        dead_port = gone.port();
    }
    // The ICMP port-unreachable answers come back while the socket keeps going.
    for (int i = 0; i < 5; ++i) s->async_send(buffers(buffer("x", 1)), kLoopback, dead_port);
    run_on_poll(service_, [] {});
    peer p;
    for (int i = 0; i < 3; ++i) {
        p.send_to(port_of(s), "alive");
        s->async_send(buffers(buffer("back", 4)), kLoopback, p.port());
        EXPECT_EQ(p.receive(), "back");
    }
    ASSERT_TRUE(eventually([&] { return r.size() == 3; }));
    EXPECT_FALSE(logged("UDP recv error 120111, close socket !!!!!!!!!!!!!"));
    s->close();
}

TEST_F(DatagramSocketTest, PortChoiceAndBindFailures) {
    auto a = make(0, 0);
    ASSERT_TRUE(a);
    unsigned short port = 0;
    run_on_poll(service_, [&] { port = a->local_port(); });
    EXPECT_GE(port, 1200);
    EXPECT_LE(port, 56199);
    EXPECT_FALSE(make(0, port));  // in use
    std::shared_ptr<datagram_socket> by_text;
    run_on_poll(service_, [&] { by_text = datagram_socket::create(service_, "127.0.0.1", 0); });
    ASSERT_TRUE(by_text);
    by_text->close();
    a->close();
}

TEST_F(DatagramSocketTest, ClosedSocketRefusesSendsAndCloseIsIdempotent) {
    auto s = make();
    ASSERT_TRUE(s);
    peer p;
    // Posted from this thread in this order: the send still goes out.
    s->async_send(buffers(buffer("last", 4)), kLoopback, p.port());
    s->close();
    EXPECT_EQ(p.receive(), "last");
    s->close();
    s->async_send(buffers(buffer("late", 4)), kLoopback, p.port());
    run_on_poll(service_, [] {});
    EXPECT_EQ(
        count_log("in datagram_socket::__async_send, socket is already closed, cannot send packet"),
        1);
}

TEST_F(DatagramSocketTest, HandlerMayDropTheLastReference) {
    auto s = make();
    ASSERT_TRUE(s);
    std::weak_ptr<datagram_socket> watch = s;
    std::atomic<int> calls{0};
    s->async_receive([&](const buffer&, unsigned, unsigned short) {
        ++calls;
        s->close();
        s.reset();
    });
    unsigned short port = 0;
    run_on_poll(service_, [&] { port = watch.lock()->local_port(); });
    peer p;
    p.send_to(port, "one");
    p.send_to(port, "two");
    ASSERT_TRUE(eventually([&] { return watch.expired(); }));
    run_on_poll(service_, [] {});
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace zindrok::network
