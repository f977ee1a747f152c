// The XMPP socket's TLS against openssl s_server: a good certificate carries
// data both ways, over TLS 1.3 and over TLS 1.2 with an ECDHE suite; an
// expired certificate, one for another name, one that names the host only in
// its CN, one from a CA the client does not trust, and a TLS 1.2 server
// without forward secrecy are refused as TLS errors.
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

// openssl s_server in its line-reversing mode, for one connection; `options`
// are more s_server options (protocol versions, suites).
class TlsServer {
  public:
    TlsServer(const std::string& cert, const std::string& key, const std::string& options) {
        std::string command = "openssl s_server -rev -naccept 1 -accept 127.0.0.1:0 -cert " + cert +
                              " -key " + key + " " + options + " 2>&1";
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

TlsOutcome Handshake(const std::string& cert_name, const std::string& ca_file,
                     const std::string& server_options = "") {
    std::string certs = CertDir();
    TlsServer server(certs + "/" + cert_name + ".pem", certs + "/" + cert_name + "-key.pem",
                     server_options);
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
    const struct {
        const char* what;
        const char* server_options;
    } cases[] = {
        {"TLS 1.3", ""},
        {"TLS 1.2, RSA key exchange and ECDHE offered",
         "-no_tls1_3 -cipher AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TlsOutcome outcome = Handshake("good", CertDir() + "/ca.pem", c.server_options);
        EXPECT_TRUE(outcome.connected);
        EXPECT_EQ(outcome.echo, "olleh\n");
        EXPECT_EQ(outcome.error, 0);
    }
}

TEST(XmppSocketTls, RefusedCertificatesAreTlsErrors) {
    const std::string ca = CertDir() + "/ca.pem";
    struct Case {
        const char* what;
        const char* cert;
        std::string ca_file;
        const char* server_options;
    } cases[] = {
        {"expired", "expired", ca, ""},
        {"another host name", "other", ca, ""},
        {"host name only in the CN (RFC 6125 6.4.4)", "cn-only", ca, ""},
        {"unknown CA (system store only)", "good", "", ""},
        {"TLS 1.2 without forward secrecy", "good", ca, "-no_tls1_3 -cipher AES128-GCM-SHA256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TlsOutcome outcome = Handshake(c.cert, c.ca_file, c.server_options);
        EXPECT_FALSE(outcome.connected);
        EXPECT_TRUE(outcome.echo.empty());
        EXPECT_EQ(outcome.error, zindrok::xmpp::XmppSocket::kErrorSsl);
        EXPECT_EQ(outcome.close_code, 1);
    }
}

}  // namespace
}  // namespace vemba::xmpptest
