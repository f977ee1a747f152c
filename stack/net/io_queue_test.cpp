#include "stack/net/io_queue.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "stack/net/active_socket.h"
#include "stack/net/status.h"
#include "stack/net/timer_heap.h"

namespace stack::net {
namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// Records every callback; optional hooks let a test act inside one.
struct Recorder : ActiveSocket::Handler {
    std::string stream;
    std::size_t stream_bytes = 0;
    std::vector<int> read_statuses;
    std::size_t keep = 0;  // remainder to ask for on the next data read
    std::vector<std::string> datagrams;
    std::vector<sockaddr_in> sources;
    std::vector<int> recv_errors;
    std::vector<long> sent;
    std::vector<void*> sent_tokens;
    std::vector<int> accepted;
    std::vector<int> connects;
    std::function<void(ActiveSocket&)> on_any;

    void on_data_read(ActiveSocket& s, const std::uint8_t* data, std::size_t size, int status,
                      std::size_t* remainder) override {
        read_statuses.push_back(status);
        stream.append(reinterpret_cast<const char*>(data), size);
        stream_bytes += size;
        stream.push_back('|');
        *remainder = keep;
        keep = 0;
        if (on_any) on_any(s);
    }
    void on_data_received_from(ActiveSocket& s, const std::uint8_t* data, std::size_t size,
                               const sockaddr_in& from, int status) override {
        if (status != kOk) {
            recv_errors.push_back(status);
        } else {
            datagrams.emplace_back(reinterpret_cast<const char*>(data), size);
            sources.push_back(from);
        }
        if (on_any) on_any(s);
    }
    void on_data_sent(ActiveSocket&, void* token, long n) override {
        sent.push_back(n);
        sent_tokens.push_back(token);
    }
    void on_accept_complete(ActiveSocket&, int fd, const sockaddr_in&, int status) override {
        EXPECT_EQ(status, kOk);
        accepted.push_back(fd);
    }
    void on_connect_complete(ActiveSocket&, int status) override { connects.push_back(status); }
};

class NetIoQueueTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(IoQueue::create(&queue_), kOk); }

    // Polls until `done` holds; bounded so a fault fails instead of hanging.
    bool poll_until(const std::function<bool()>& done) {
        for (int i = 0; i < 200 && !done(); ++i) queue_->poll(50);
        return done();
    }

    std::uint16_t port_of(const ActiveSocket& s) {
        std::uint16_t port = 0;
        EXPECT_TRUE(s.local_address(nullptr, &port));
        return port;
    }

    std::unique_ptr<IoQueue> queue_;
};

TEST(NetStatusTest, NumbersAreTheOnesTheSystemLogs) {
    EXPECT_EQ(kOk, 0);
    EXPECT_EQ(kPending, 70002);
    EXPECT_EQ(kInvalid, 70004);
    EXPECT_EQ(kNotSupported, 70012);
    EXPECT_EQ(kEof, 70016);
    EXPECT_EQ(status_from_errno(ECONNREFUSED), 120000 + ECONNREFUSED);
    EXPECT_EQ(status_from_errno(0), kOk);
}

TEST_F(NetIoQueueTest, DatagramsTravelBothWaysWithTheirSource) {
    Recorder ra, rb;
    std::shared_ptr<ActiveSocket> a, b;
    ASSERT_EQ(ActiveSocket::create_udp(*queue_, INADDR_LOOPBACK, 0, &ra, &a), kOk);
    ASSERT_EQ(ActiveSocket::create_udp(*queue_, INADDR_LOOPBACK, 0, &rb, &b), kOk);
    ASSERT_EQ(b->start_recvfrom(2000), kOk);
    EXPECT_EQ(a->start_read(10), kNotSupported);
    EXPECT_EQ(a->start_connect(loopback(1)), kNotSupported);

    const std::string empty, hello = "hello";
    std::size_t n = hello.size();
    ASSERT_EQ(a->sendto(hello.data(), &n, loopback(port_of(*b)), nullptr), kOk);
    EXPECT_EQ(n, 5u);
    n = 0;
    ASSERT_EQ(a->sendto(empty.data(), &n, loopback(port_of(*b)), nullptr), kOk);
    ASSERT_TRUE(poll_until([&] { return rb.datagrams.size() == 2; }));
    EXPECT_EQ(rb.datagrams[0], "hello");
    EXPECT_EQ(rb.datagrams[1], "");
    EXPECT_EQ(ntohs(rb.sources[0].sin_port), port_of(*a));
    EXPECT_EQ(ntohl(rb.sources[0].sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_EQ(queue_->size(), 2u);
    a->close();
    a->close();
    EXPECT_EQ(queue_->size(), 1u);
    n = 1;
    EXPECT_EQ(a->sendto("x", &n, loopback(port_of(*b)), nullptr), kInvalid);
}

TEST_F(NetIoQueueTest, DatagramLargerThanTheBufferIsRefusedNotCut) {
    Recorder ra, rb;
    std::shared_ptr<ActiveSocket> a, b;
    ASSERT_EQ(ActiveSocket::create_udp(*queue_, INADDR_LOOPBACK, 0, &ra, &a), kOk);
    ASSERT_EQ(ActiveSocket::create_udp(*queue_, INADDR_LOOPBACK, 0, &rb, &b), kOk);
    ASSERT_EQ(b->start_recvfrom(4), kOk);
    for (const std::string d : {"12345", "1234"}) {
        std::size_t n = d.size();
        ASSERT_EQ(a->sendto(d.data(), &n, loopback(port_of(*b)), nullptr), kOk);
    }
    ASSERT_TRUE(poll_until([&] { return rb.datagrams.size() == 1; }));
    EXPECT_EQ(rb.recv_errors, std::vector<int>{status_from_errno(EMSGSIZE)});
    EXPECT_EQ(rb.datagrams[0], "1234");
}

TEST_F(NetIoQueueTest, PortUnreachableIsReportedAndReadingGoesOn) {
    // A connected UDP socket is told of the ICMP error by the kernel.
    std::shared_ptr<ActiveSocket> probe, a, later;
    Recorder rp, ra, rl;
    ASSERT_EQ(ActiveSocket::create_udp(*queue_, INADDR_LOOPBACK, 0, &rp, &probe), kOk);
    const std::uint16_t dead_port = port_of(*probe);
    probe.reset();  // the port is now closed

    ASSERT_EQ(ActiveSocket::create_udp(*queue_, INADDR_LOOPBACK, 0, &ra, &a), kOk);
    const sockaddr_in dead = loopback(dead_port);
    ASSERT_EQ(::connect(a->fd(), reinterpret_cast<const sockaddr*>(&dead), sizeof dead), 0);
    ASSERT_EQ(a->start_recvfrom(2000), kOk);
    std::size_t n = 4;
    ASSERT_EQ(a->send("ping", &n, nullptr), kOk);
    ASSERT_TRUE(poll_until([&] { return !ra.recv_errors.empty(); }));
    EXPECT_EQ(ra.recv_errors[0], status_from_errno(ECONNREFUSED));

    ASSERT_EQ(ActiveSocket::create_udp(*queue_, INADDR_LOOPBACK, dead_port, &rl, &later), kOk);
    n = 4;
    ASSERT_EQ(later->sendto("pong", &n, loopback(port_of(*a)), nullptr), kOk);
    ASSERT_TRUE(poll_until([&] { return !ra.datagrams.empty(); }));
    EXPECT_EQ(ra.datagrams[0], "pong");
}

class NetStreamTest : public NetIoQueueTest {
  protected:
    // A listener, a client connected to it, and the accepted server side.
    void connect_pair() {
        int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in any = loopback(0);
        ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
        ASSERT_EQ(::listen(lfd, 4), 0);
        ASSERT_EQ(ActiveSocket::create(*queue_, lfd, ActiveSocket::Type::kStream, &rl_, &listener_),
                  kOk);
        ASSERT_EQ(listener_->start_accept(), kOk);

        int cfd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(ActiveSocket::create(*queue_, cfd, ActiveSocket::Type::kStream, &rc_, &client_),
                  kOk);
        const int st = client_->start_connect(loopback(port_of(*listener_)));
        ASSERT_TRUE(st == kOk || st == kPending) << st;
        if (st == kPending) {
            ASSERT_TRUE(poll_until([&] { return !rc_.connects.empty(); }));
            ASSERT_EQ(rc_.connects[0], kOk);
        }
        ASSERT_TRUE(poll_until([&] { return !rl_.accepted.empty(); }));
        ASSERT_EQ(ActiveSocket::create(*queue_, rl_.accepted[0], ActiveSocket::Type::kStream, &rs_,
                                       &server_),
                  kOk);
    }

    Recorder rl_, rc_, rs_;
    std::shared_ptr<ActiveSocket> listener_, client_, server_;
};

TEST_F(NetStreamTest, RemainderComesBackInFrontOfTheNextData) {
    connect_pair();
    ASSERT_EQ(server_->start_read(64), kOk);
    rs_.keep = 2;
    std::size_t n = 5;
    ASSERT_EQ(client_->send("abcde", &n, nullptr), kOk);
    ASSERT_TRUE(poll_until([&] { return rs_.stream == "abcde|"; }));
    n = 3;
    ASSERT_EQ(client_->send("fgh", &n, nullptr), kOk);
    ASSERT_TRUE(poll_until([&] { return rs_.stream == "abcde|defgh|"; }));

    client_->close();
    ASSERT_TRUE(poll_until([&] { return rs_.read_statuses.back() == kEof; }));
    EXPECT_EQ(rs_.stream, "abcde|defgh||");
    // Reading stopped at the end of the stream: no further wake-ups.
    EXPECT_EQ(queue_->poll(0), 0);
}

TEST_F(NetStreamTest, BlockedSendKeepsItsBytesAndCompletesWhenWritable) {
    connect_pair();
    int small = 4096;
    ASSERT_EQ(::setsockopt(client_->fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    std::string big(1 << 20, 'x');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    int token = 0;
    std::size_t n = big.size();
    ASSERT_EQ(client_->send(big.data(), &n, &token), kPending);
    std::size_t one = 1;
    EXPECT_EQ(client_->send("y", &one, nullptr), status_from_errno(EAGAIN));

    rs_.stream.reserve(big.size() * 2);
    ASSERT_EQ(server_->start_read(65536), kOk);
    ASSERT_TRUE(poll_until([&] { return !rc_.sent.empty(); }));
    EXPECT_EQ(rc_.sent[0], static_cast<long>(big.size()));
    EXPECT_EQ(rc_.sent_tokens[0], &token);
    ASSERT_TRUE(poll_until([&] { return rs_.stream_bytes == big.size(); }));
    std::string joined;
    for (char c : rs_.stream)
        if (c != '|') joined.push_back(c);
    EXPECT_EQ(joined, big);
}

TEST_F(NetStreamTest, SendToAClosedPeerFailsWithoutSignal) {
    connect_pair();
    server_->close();
    std::string chunk(65536, 'z');
    int st = kOk;
    for (int i = 0; i < 100 && (st == kOk || st == kPending); ++i) {
        std::size_t n = chunk.size();
        st = client_->send(chunk.data(), &n, nullptr);
        if (st == kPending) poll_until([&] { return !rc_.sent.empty(); });
        if (!rc_.sent.empty() && rc_.sent.back() < 0) st = static_cast<int>(-rc_.sent.back());
    }
    EXPECT_TRUE(st == status_from_errno(EPIPE) || st == status_from_errno(ECONNRESET)) << st;
}

TEST_F(NetStreamTest, RefusedConnectIsReported) {
    std::shared_ptr<ActiveSocket> probe;
    ASSERT_EQ(ActiveSocket::create(*queue_, ::socket(AF_INET, SOCK_STREAM, 0),
                                   ActiveSocket::Type::kStream, &rc_, &probe),
              kOk);
    sockaddr_in any = loopback(0);
    ASSERT_EQ(::bind(probe->fd(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    const std::uint16_t dead_port = port_of(*probe);
    probe->close();

    ASSERT_EQ(ActiveSocket::create(*queue_, ::socket(AF_INET, SOCK_STREAM, 0),
                                   ActiveSocket::Type::kStream, &rc_, &client_),
              kOk);
    const int st = client_->start_connect(loopback(dead_port));
    if (st == kPending) {
        ASSERT_TRUE(poll_until([&] { return !rc_.connects.empty(); }));
        EXPECT_EQ(rc_.connects[0], status_from_errno(ECONNREFUSED));
    } else {
        EXPECT_EQ(st, status_from_errno(ECONNREFUSED));
    }
}

TEST_F(NetStreamTest, SocketClosedAndDroppedInsideItsOwnCallbackGetsNoMoreCalls) {
    connect_pair();
    ASSERT_EQ(server_->start_read(4), kOk);
    int calls = 0;
    rs_.on_any = [&](ActiveSocket& s) {
        ++calls;
        s.close();
        server_.reset();  // the queue keeps it alive until the callback returns
    };
    std::size_t n = 12;
    ASSERT_EQ(client_->send("0123456789ab", &n, nullptr), kOk);
    ASSERT_TRUE(poll_until([&] { return calls > 0; }));
    for (int i = 0; i < 5; ++i) queue_->poll(10);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(queue_->size(), 2u);  // listener and client
}

// Runs `call` on a second thread while this one is inside a poll (in a
// socket's callback), with a timer heap tied to the queue's poll thread.
void call_while_polling(const std::function<void(IoQueue&, ActiveSocket&, TimerHeap&)>& call) {
    std::unique_ptr<IoQueue> queue;
    ASSERT_EQ(IoQueue::create(&queue), kOk);
    TimerHeap heap;
    heap.run_on(queue->poll_thread());
    Recorder r;
    std::shared_ptr<ActiveSocket> s;
    ASSERT_EQ(ActiveSocket::create_udp(*queue, INADDR_LOOPBACK, 0, &r, &s), kOk);
    ASSERT_EQ(s->start_recvfrom(100), kOk);
    std::uint16_t port = 0;
    ASSERT_TRUE(s->local_address(nullptr, &port));
    r.on_any = [&](ActiveSocket& socket) {
        std::thread other([&] { call(*queue, socket, heap); });
        other.join();
    };
    ASSERT_EQ(s->sendto_now("x", 1, loopback(port)), kOk);
    for (int i = 0; i < 200 && r.datagrams.empty(); ++i) queue->poll(50);
}

TEST(NetPollThreadDeathTest, AnotherThreadUsingTheLoopWhileItPollsAborts) {
    ASSERT_TRUE(VEMBA_THREAD_CHECKS_ON) << "the test builds check the thread contracts";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<void(IoQueue&, ActiveSocket&, TimerHeap&)> call;
        const char* message;
    };
    const Case cases[] = {
        {"socket send",
         [](IoQueue&, ActiveSocket& s, TimerHeap&) { s.sendto_now("y", 1, loopback(9)); },
         "thread check failed: queue_.on_poll_thread"},
        {"socket close", [](IoQueue&, ActiveSocket& s, TimerHeap&) { s.close(); },
         "thread check failed: queue_.on_poll_thread"},
        {"timer", [](IoQueue&, ActiveSocket&, TimerHeap& heap) { heap.schedule(0, [] {}); },
         "thread check failed: on_loop_thread"},
        {"second poll", [](IoQueue& queue, ActiveSocket&, TimerHeap&) { queue.poll(0); },
         "thread check failed: a second thread runs the loop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(call_while_polling(c.call), c.message);
    }
}

}  // namespace
}  // namespace stack::net
