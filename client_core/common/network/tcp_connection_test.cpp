#include "client_core/common/network/tcp_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/common/network/test_support.h"

namespace zindrok::network {
namespace {

using testing::count_log;
using testing::eventually;
using testing::FakeClockNetworkTest;
using testing::logged;
using testing::NetworkTest;
using testing::run_on_poll;

constexpr unsigned kLoopback = 0x7F000001;

// A listening loopback socket on a free port.
int listen_socket(int backlog, unsigned short* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

// Starts a non-blocking connect and waits up to wait_ms for it to complete.
int connect_to(unsigned short port, int wait_ms, bool* connected) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    a.sin_port = htons(port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    pollfd p{fd, POLLOUT, 0};
    int err = -1;
    socklen_t len = sizeof err;
    *connected = ::poll(&p, 1, wait_ms) == 1 &&
                 ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    return fd;
}

// A connected pair: the client end (blocking, for the test thread) and the
// accepted end (for a tcp_connection).
void connected_pair(int* client, int* accepted) {
    unsigned short port = 0;
    const int l = listen_socket(1, &port);
    ASSERT_GE(l, 0);
    bool ok = false;
    *client = connect_to(port, 5000, &ok);
    ASSERT_TRUE(ok);
    const int flags = ::fcntl(*client, F_GETFL, 0);
    ::fcntl(*client, F_SETFL, flags & ~O_NONBLOCK);
    *accepted = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(*accepted, 0);
    ::close(l);
}

unsigned short closed_port() {
    unsigned short port = 0;
    const int fd = listen_socket(1, &port);
    ::close(fd);
    return port;
}

struct received {
    std::mutex m;
    std::vector<std::string> pieces;
    void add(const buffer& b) {
        std::lock_guard<std::mutex> lock(m);
        pieces.emplace_back(b.data() != nullptr ? std::string(b.data(), b.size()) : std::string());
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> lock(m);
        return pieces;
    }
};

// Writes `data` cut into the given chunks, letting the reader drain each one
// before the next is written.
void write_chunks(int client, int reader_fd, const std::string& data,
                  const std::vector<size_t>& cuts) {
    size_t at = 0;
    for (size_t n : cuts) {
        ASSERT_EQ(::send(client, data.data() + at, n, MSG_NOSIGNAL), static_cast<ssize_t>(n));
        at += n;
        ASSERT_TRUE(eventually([&] {
            int pending = 0;
            return ::ioctl(reader_fd, FIONREAD, &pending) == 0 && pending == 0;
        }));
    }
}

using TcpConnectionTest = NetworkTest;

TEST_F(TcpConnectionTest, ExactSizeReadsReassembleHoweverTheStreamIsCut) {
    struct read_case {
        std::vector<size_t> cuts;
        bool renew_size;  // the handler asks for 4 bytes again
    };
    const read_case cases[] = {
        {{1, 2, 5}, true},
        {{8}, true},
        {{1, 1, 1, 1, 1, 1, 1, 1}, true},
        {{2, 2, 2, 2}, true},
        {{3, 5}, true},
        {{5, 3}, true},
        // Without a new size the rest of a chunk arrives as it came.
        {{1, 2, 5}, false},
    };
    for (const read_case& rc : cases) {
        int client = -1, accepted = -1;
        connected_pair(&client, &accepted);
        received got;
        std::shared_ptr<tcp_connection> c;
        run_on_poll(service_, [&] {
            c = tcp_connection::create(service_, accepted);
            EXPECT_TRUE(c->is_connected());
            c->set_read_size(4);
            EXPECT_EQ(c->async_receive([&, raw = c.get()](const buffer& b) {
                got.add(b);
                if (rc.renew_size) raw->set_read_size(4);
            }),
                      0);
        });
        write_chunks(client, accepted, "abcdefgh", rc.cuts);
        ASSERT_TRUE(eventually([&] { return got.get().size() == 2; }));
        EXPECT_EQ(got.get(), (std::vector<std::string>{"abcd", "efgh"}));
        run_on_poll(service_, [&] { c->close(); });
        ::close(client);
    }
}

TEST_F(TcpConnectionTest, AHandlerThatClosesDropsTheRestOfTheChunk) {
    int client = -1, accepted = -1;
    connected_pair(&client, &accepted);
    received got;
    std::shared_ptr<tcp_connection> c;
    run_on_poll(service_, [&] {
        c = tcp_connection::create(service_, accepted);
        c->set_read_size(2);
        c->async_receive([&, raw = c.get()](const buffer& b) {
            got.add(b);
            raw->set_read_size(2);
            raw->close();
        });
    });
    ASSERT_EQ(::send(client, "aabbcc", 6, MSG_NOSIGNAL), 6);
    ASSERT_TRUE(eventually([&] { return !got.get().empty(); }));
    run_on_poll(service_, [] {});
    EXPECT_EQ(got.get(), (std::vector<std::string>{"aa"}));
    run_on_poll(service_, [&] { EXPECT_FALSE(c->is_open()); });
    ::close(client);
}

TEST_F(TcpConnectionTest, ConnectToAClosedPortReportsFailureOnce) {
    const unsigned short port = closed_port();
    std::atomic<int> calls{0}, failures{0};
    run_on_poll(service_, [&] {
        auto c = tcp_connection::create(service_);
        c->async_connect(
            kLoopback, port,
            [&](bool ok) {
                ++calls;
                failures += ok ? 0 : 1;
            },
            5000);
        EXPECT_EQ(calls, 0);  // never inside async_connect
    });
    ASSERT_TRUE(eventually([&] { return calls == 1; }));
    run_on_poll(service_, [] {});
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(failures, 1);
}

TEST_F(TcpConnectionTest, ConnectSendAndEndOfStream) {
    unsigned short port = 0;
    const int l = listen_socket(1, &port);
    ASSERT_GE(l, 0);
    std::shared_ptr<tcp_connection> c;
    std::atomic<int> connected{-1}, disconnects{0};
    std::mutex m;
    std::vector<unsigned> reports;
    std::vector<int> second_send;
    run_on_poll(service_, [&] {
        c = tcp_connection::create(service_);
        c->set_disconnect_handler([&] { ++disconnects; });
        c->async_connect(
            kLoopback, port,
            [&](bool ok) {
                connected = ok ? 1 : 0;
                // The first send is in flight until its handler runs.
                EXPECT_EQ(c->async_send_all(buffer("hello", 5),
                                            [&](unsigned n) {
                                                std::lock_guard<std::mutex> lock(m);
                                                reports.push_back(n);
                                                // From inside the handler the next send is
                                                // accepted.
                                                second_send.push_back(c->async_send(
                                                    buffer(" world", 6), [&](unsigned n2) {
                                                        std::lock_guard<std::mutex> lock2(m);
                                                        reports.push_back(n2);
                                                    }));
                                            }),
                          0);
                second_send.push_back(c->async_send(buffer("x", 1), nullptr));
            },
            -1);
    });
    const int peer = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(eventually([&] { return connected == 1; }));
    run_on_poll(service_, [&] { EXPECT_EQ(c->async_receive([](const buffer&) {}), 0); });
    std::string got;
    char tmp[64];
    while (got.size() < 11) {
        const ssize_t n = ::recv(peer, tmp, sizeof tmp, 0);
        ASSERT_GT(n, 0);
        got.append(tmp, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "hello world");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(m);
        return reports.size() == 2;
    }));
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(reports, (std::vector<unsigned>{5, 6}));
        EXPECT_EQ(second_send, (std::vector<int>{-1, 0}));
    }
    EXPECT_EQ(count_log("There is data being sent now. Best practice: send your next data in your "
                        "*send_handler*"),
              1);
    ::close(peer);
    ASSERT_TRUE(eventually([&] { return disconnects == 1; }));
    run_on_poll(service_, [&] {
        EXPECT_FALSE(c->is_connected());
        EXPECT_FALSE(c->is_open());
        EXPECT_EQ(c->async_send(buffer("y", 1), nullptr), -1);
    });
    EXPECT_TRUE(logged("Error: send after socket is closed"));
    EXPECT_EQ(disconnects, 1);
    ::close(l);
}

TEST_F(TcpConnectionTest, AFailedPendingSendIsADisconnectionNotACount) {
    int client = -1, accepted = -1;
    connected_pair(&client, &accepted);
    // Far more than the socket buffers hold, so the send stays pending.
    std::string big(64 << 20, 'x');
    std::shared_ptr<tcp_connection> c;
    std::atomic<int> sends{0}, disconnects{0};
    run_on_poll(service_, [&] {
        c = tcp_connection::create(service_, accepted);
        c->set_disconnect_handler([&] { ++disconnects; });
        EXPECT_EQ(c->async_send_all(buffer(big.data(), big.size()), [&](unsigned) { ++sends; }), 0);
    });
    // The peer resets the connection without reading.
    linger lg{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    ::close(client);
    ASSERT_TRUE(eventually([&] { return disconnects == 1; }));
    run_on_poll(service_, [&] { EXPECT_FALSE(c->is_open()); });
    EXPECT_EQ(sends, 0);
    EXPECT_EQ(disconnects, 1);
}

using TcpConnectionFakeTimeTest = FakeClockNetworkTest;

// The black hole is a loopback listener whose accept queue is full: the
// kernel drops further SYNs, so a connect stays pending until it times out.
TEST_F(TcpConnectionFakeTimeTest, ConnectToABlackHoleTimesOutOnceAndCloses) {
    unsigned short port = 0;
    const int l = listen_socket(0, &port);
    ASSERT_GE(l, 0);
    std::vector<int> fillers;
    bool full = false;
    for (int i = 0; i < 8 && !full; ++i) {
        bool ok = false;
        fillers.push_back(connect_to(port, 300, &ok));
        full = !ok;
    }
    ASSERT_TRUE(full);
    std::shared_ptr<tcp_connection> c;
    std::atomic<int> calls{0}, failures{0};
    run_on_poll(service_, [&] {
        c = tcp_connection::create(service_);
        c->async_connect(
            kLoopback, port,
            [&](bool ok) {
                ++calls;
                failures += ok ? 0 : 1;
            },
            5000);
    });
    run_on_poll(service_, [] {});
    clock_->advance(4999);
    settle();
    EXPECT_EQ(calls, 0);
    clock_->advance(1);
    ASSERT_TRUE(eventually([&] { return calls == 1; }));
    run_on_poll(service_, [&] { EXPECT_FALSE(c->is_open()); });
    clock_->advance(60'000);
    settle();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(failures, 1);
    for (int fd : fillers) ::close(fd);
    ::close(l);
}

TEST_F(TcpConnectionTest, ASendRefusedAtOnceDoesNotBlockLaterSends) {
    run_on_poll(service_, [&] {
        // Not connected: the socket refuses the write at once.
        auto c = tcp_connection::create(service_);
        EXPECT_EQ(c->async_send(buffer("a", 1), [](unsigned) { ADD_FAILURE(); }), -1);
        EXPECT_EQ(c->async_send_all(buffer("b", 1), [](unsigned) { ADD_FAILURE(); }), -1);
    });
    run_on_poll(service_, [] {});
    EXPECT_FALSE(
        logged("There is data being sent now. Best practice: send your next data in your "
               "*send_handler*"));
    int refusals = 0;
    for (const std::string& line : testing::log_lines()) {
        refusals += line.find(", send error, status ") != std::string::npos;
    }
    EXPECT_EQ(refusals, 2);
}

TEST_F(TcpConnectionTest, AConnectionThatCouldNotBeMadeFailsItsConnect) {
    std::atomic<int> calls{0};
    run_on_poll(service_, [&] {
        auto c = tcp_connection::create(service_);
        c->close();
        EXPECT_EQ(c->async_receive([](const buffer&) {}), -1);
        c->async_connect(
            kLoopback, 1, [&](bool ok) { calls += ok ? 100 : 1; }, -1);
    });
    ASSERT_TRUE(eventually([&] { return calls == 1; }));
    EXPECT_TRUE(logged("tcp socket is not open, connect fail"));
}

}  // namespace
}  // namespace zindrok::network
