// The XMPP socket's TLS against openssl s_server: a good certificate carries
// data both ways; an expired one, one for another name, and one from a CA
// the client does not trust are refused as TLS errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>

#include "client_core/session/network/xmpp_socket.h"
#include "tests/xmpp/login_harness.h"

namespace vemba::xmpptest {
namespace {

// openssl s_server in its line-reversing mode, for one connection.
class TlsServer {
  public:
    explicit TlsServer(const std::string& cert, const std::string& key) {
        std::string command = "openssl s_server -rev -naccept 1 -accept 127.0.0.1:0 -cert " + cert +
                              " -key " + key + " 2>&1";
        pipe_ = popen(command.c_str(), "r");
        char line[512];
        while (pipe_ && fgets(line, sizeof line, pipe_)) {
            if (const char* at = std::strstr(line, "ACCEPT 127.0.0.1:")) {
                port_ = static_cast<uint16_t>(std::atoi(at + std::strlen("ACCEPT 127.0.0.1:")));
                break;
            }
        }
    }
    ~TlsServer() {
        if (pipe_) pclose(pipe_);
    }
    uint16_t port() const { return port_; }

  private:
    FILE* pipe_ = nullptr;
    uint16_t port_ = 0;
};

struct TlsOutcome {
    bool connected = false;
    int error = 0;       // XmppSocket::error()
    int close_code = 0;  // XmppSocket::GetError()
    std::string echo;
};

TlsOutcome Handshake(const std::string& cert_name, const std::string& ca_file) {
    std::string certs = CertDir();
    TlsServer server(certs + "/" + cert_name + ".pem", certs + "/" + cert_name + "-key.pem");
    EXPECT_NE(server.port(), 0);

    stack::loop::Loop loop("WorkingThread");
    loop.start();
    stack::loop::ClosureRunner runner;
    std::unique_ptr<zindrok::xmpp::XmppSocket> socket;
    auto result = std::make_shared<std::promise<void>>();
    std::string received;
    bool finished = false;
    TlsOutcome outcome;
    auto finish = [&] {
        if (finished) return;
        finished = true;
        outcome.error = socket->error();
        outcome.close_code = socket->GetError();
        result->set_value();
    };
    runner.Run(loop, [&] {
        socket = std::make_unique<zindrok::xmpp::XmppSocket>(&loop, true, ca_file);
        socket->SignalConnected.connect([&] {
            EXPECT_TRUE(socket->StartTls("xmpp.test"));
            // Written during the handshake: held until it completes.
            socket->Write("hello\n", 6);
        });
        socket->SignalSSLConnected.connect([&] { outcome.connected = true; });
        socket->SignalRead.connect([&] {
            char buffer[64];
            size_t got = 0;
            while (socket->Read(buffer, sizeof buffer, &got)) received.append(buffer, got);
            if (received.find('\n') != std::string::npos) {
                outcome.echo = received;
                finish();
            }
        });
        socket->SignalClosed.connect(finish);
        EXPECT_TRUE(socket->Connect({"127.0.0.1", server.port()}));
    });
    result->get_future().wait();
    runner.Run(loop, [&] { socket.reset(); });
    loop.stop();
    return outcome;
}

TEST(XmppSocketTls, GoodCertificateCarriesDataBothWays) {
    TlsOutcome outcome = Handshake("good", CertDir() + "/ca.pem");
    EXPECT_TRUE(outcome.connected);
    EXPECT_EQ(outcome.echo, "olleh\n");
    EXPECT_EQ(outcome.error, 0);
}

TEST(XmppSocketTls, RefusedCertificatesAreTlsErrors) {
    const std::string ca = CertDir() + "/ca.pem";
    struct Case {
        const char* what;
        const char* cert;
        std::string ca_file;
    } cases[] = {
        {"expired", "expired", ca},
        {"another host name", "other", ca},
        {"unknown CA (system store only)", "good", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TlsOutcome outcome = Handshake(c.cert, c.ca_file);
        EXPECT_FALSE(outcome.connected);
        EXPECT_TRUE(outcome.echo.empty());
        EXPECT_EQ(outcome.error, zindrok::xmpp::XmppSocket::kErrorSsl);
        EXPECT_EQ(outcome.close_code, 1);
    }
}

}  // namespace
}  // namespace vemba::xmpptest
