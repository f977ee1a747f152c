// The XMPP socket on a running loop against a plain TCP peer on loopback.
#include "client_core/session/network/xmpp_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>

#include "stack/loop/closure_runner.h"
#include "stack/loop/loop.h"

namespace zindrok::xmpp {
namespace {

// A listening socket on 127.0.0.1 with an ephemeral port.
class Listener {
  public:
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd_, 4);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~Listener() {
        if (fd_ >= 0) close(fd_);
    }
    int Accept() { return accept(fd_, nullptr, nullptr); }
    uint16_t port() const { return port_; }
    void Stop() {
        close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
    uint16_t port_;
};

class XmppSocketTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(loop_.start()); }
    void TearDown() override {
        onLoop([&] { socket_.reset(); });
        loop_.stop();
    }
    void Make(bool tls) {
        onLoop([&] {
            socket_ = std::make_unique<XmppSocket>(&loop_, tls);
            socket_->SignalConnected.connect([&] { connected_.set_value(); });
            socket_->SignalClosed.connect([&] {
                if (++closes_ == 1) closed_.set_value(socket_->GetError());
            });
            socket_->SignalRead.connect([&] {
                char buffer[256];
                size_t got = 0;
                while (socket_->Read(buffer, sizeof buffer, &got)) received_.append(buffer, got);
                if (received_.find('\n') != std::string::npos && !line_set_) {
                    line_set_ = true;
                    line_.set_value(received_);
                }
            });
        });
    }

    stack::loop::Loop loop_{"WorkingThread"};
    // Runs on the loop's thread and waits for it.
    void onLoop(std::function<void()> fn) { ASSERT_TRUE(runner_.Run(loop_, std::move(fn))); }

    stack::loop::ClosureRunner runner_;
    std::unique_ptr<XmppSocket> socket_;
    std::promise<void> connected_;
    std::promise<int> closed_;
    std::promise<std::string> line_;
    bool line_set_ = false;
    std::string received_;
    std::atomic<int> closes_{0};
};

TEST(XmppSocketNoStream, ConnectReadAndTlsFail) {
    XmppSocket socket(nullptr, true);
    EXPECT_FALSE(socket.Connect({"127.0.0.1", 5222}));
    char buffer[8];
    size_t got = 0;
    EXPECT_FALSE(socket.Read(buffer, sizeof buffer, &got));
    EXPECT_FALSE(socket.StartTls("xmpp.test"));
    EXPECT_TRUE(socket.Close());
}

TEST_F(XmppSocketTest, ExchangesBytesAndReportsTheServerClose) {
    Listener listener;
    Make(true);
    bool started = false;
    onLoop([&] { started = socket_->Connect({"127.0.0.1", listener.port()}); });
    ASSERT_TRUE(started);
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    connected_.get_future().wait();
    onLoop([&] {
        EXPECT_EQ(socket_->state(), XmppSocket::kStateOpen);
        socket_->Write("hello\n", 6);
    });
    char buffer[16] = {};
    ASSERT_EQ(read(peer, buffer, 6), 6);
    EXPECT_STREQ(buffer, "hello\n");
    ASSERT_EQ(write(peer, "world\n", 6), 6);
    EXPECT_EQ(line_.get_future().get(), "world\n");
    close(peer);
    EXPECT_EQ(closed_.get_future().get(), 0);
    onLoop([&] {
        EXPECT_EQ(socket_->state(), XmppSocket::kStateClosed);
        EXPECT_EQ(socket_->error(), XmppSocket::kErrorNone);
        EXPECT_TRUE(socket_->Close()) << "already closed";
    });
    EXPECT_EQ(closes_.load(), 1);
}

TEST_F(XmppSocketTest, ARefusedConnectIsInProgressFirstThenClosesWithTheError) {
    Listener listener;
    uint16_t port = listener.port();
    listener.Stop();
    Make(false);
    bool started = false;
    onLoop([&] { started = socket_->Connect({"127.0.0.1", port}); });
    // Loopback may refuse at once or after the in-progress connect.
    if (started) {
        auto closed = closed_.get_future();
        closed.wait();
        EXPECT_EQ(closed.get(), ECONNREFUSED);
    }
    onLoop([&] { EXPECT_EQ(socket_->state(), XmppSocket::kStateClosed); });
}

TEST_F(XmppSocketTest, LocalCloseEmitsClosedOnce) {
    Listener listener;
    Make(false);
    onLoop([&] { socket_->Connect({"127.0.0.1", listener.port()}); });
    int peer = listener.Accept();
    connected_.get_future().wait();
    onLoop([&] {
        EXPECT_TRUE(socket_->Close());
        EXPECT_TRUE(socket_->Close());
    });
    EXPECT_EQ(closes_.load(), 1);
    close(peer);
}

}  // namespace
}  // namespace zindrok::xmpp
