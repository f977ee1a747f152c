// The mailer against hostile and strict servers, in a private network
// namespace (private_run.sh) where the loopback device also carries the
// documentation address 192.0.2.25, a server "on the network":
//   - a TLS-capable aiosmtpd (tls_smtp_server.py) that takes the login only
//     under STARTTLS, its certificate from the service's CA
//     (service/make-certs.sh);
//   - scripted servers (scripted_smtp_server.py): one without STARTTLS on the
//     network address, one that drips its greeting a byte at a time, one
//     that answers STARTTLS with more than its 220.
// The process clock is fake, as in the dialogue test.
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/http/server_process.h"
#include "tests/smtp/smtp_test_support.h"

namespace vemba::testing::smtp {
namespace {

using zindrok::pr::fake_clock;
using zindrok::smtp::CSmtp;
using zindrok::smtp::ECSmtp;

constexpr const char* kNetworkAddress = "192.0.2.25";

std::string source_dir() {
    const char* root = std::getenv("VEMBA_SOURCE_DIR");
    return root != nullptr ? root : ".";
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SmtpHostileTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Only inside the test's own network namespace (private_run.sh).
        ASSERT_EQ(std::system((std::string("ip addr add ") + kNetworkAddress +
                               "/32 dev lo 2>/dev/null || ip -4 addr show dev lo | grep -q " +
                               kNetworkAddress)
                                  .c_str()),
                  0);
    }
    void SetUp() override { clock_.install(); }

    void configure(CSmtp& mail, const std::string& server, unsigned short port) {
        mail.setServer(server, port);
        mail.setLogin("vembalog");
        mail.setPassword("Pexrulo!");
        mail.setSenderMail("vembalog@vemba.test");
        mail.addRecipient("support@vemba.test");
        mail.addBodyLine("log attached");
    }

    send_result send(CSmtp& mail, bool advance_time = false) {
        const int before = open_descriptors();
        const send_result result = send_in_fake_time(mail, clock_, advance_time);
        EXPECT_EQ(open_descriptors(), before) << "descriptors left open";
        return result;
    }

    // The scripted server with `scenario` on `address`; its transcript.
    std::string start_scripted(const std::string& scenario,
                               const std::string& address = "127.0.0.1") {
        const std::string transcript = folder_.path() + "/" + scenario + ".transcript";
        EXPECT_TRUE(server_.start_script(source_dir() + "/tests/smtp/scripted_smtp_server.py",
                                         {scenario, transcript, address}));
        return transcript;
    }

    // Certificates of the service's CA for "vemba.test" (also good for
    // 127.0.0.1) in certs/.
    std::string make_certs() {
        const std::string certs = folder_.path() + "/certs";
        EXPECT_EQ(
            std::system((source_dir() + "/service/make-certs.sh " + certs + " vemba.test").c_str()),
            0);
        return certs;
    }

    fake_clock clock_;
    temp_folder folder_;
    server_process server_;
};

// The server offers STARTTLS and takes AUTH only under it: the mail goes
// through under TLS with the certificate checked against the service's CA.
// The same server is refused when its certificate cannot be checked: no CA
// for it, or a name it does not carry.
TEST_F(SmtpHostileTest, StartTlsWhenOfferedWithTheCertificateChecked) {
    const std::string certs = make_certs();
    const std::string mails = folder_.path() + "/mails";
    ASSERT_TRUE(server_.start_script(
        source_dir() + "/tests/smtp/tls_smtp_server.py",
        {mails, certs + "/server.pem", certs + "/server.key", "vembalog", "Pexrulo!"}));
    const struct {
        const char* what;
        const char* server;
        bool with_ca;
        int code;
    } cases[] = {
        {"the service's CA", "127.0.0.1", true, 0},
        {"only the system's CAs", "127.0.0.1", false, ECSmtp::kTlsFailed},
        {"a name the certificate does not carry", "localhost", true, ECSmtp::kTlsFailed},
    };
    int stored = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CSmtp mail;
        configure(mail, c.server, server_.port());
        if (c.with_ca) mail.setCaFile(certs + "/ca.pem");
        const send_result result = send(mail);
        EXPECT_TRUE(result.finished);
        EXPECT_EQ(result.code, c.code);
        if (c.code == 0) ++stored;
    }
    ASSERT_EQ(stored, 1);
    boost::property_tree::ptree envelope;
    ASSERT_NO_THROW(boost::property_tree::read_json(mails + "/1.json", envelope));
    EXPECT_EQ(envelope.get<std::string>("login"), "vembalog");
    EXPECT_EQ(envelope.get<std::string>("tls").rfind("TLSv1.", 0), 0u);
    EXPECT_NE(read_all(mails + "/1.eml").find("log attached"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(mails + "/2.json"));
}

// Without STARTTLS the login would cross the network in the clear: refused
// before AUTH for a server on the network, sent to one on loopback.
TEST_F(SmtpHostileTest, NoLoginInTheClearButToLoopback) {
    const struct {
        const char* address;
        int code;
    } cases[] = {
        {kNetworkAddress, ECSmtp::kTlsRequired},
        {"127.0.0.1", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const std::string transcript = start_scripted("willing", c.address);
        CSmtp mail;
        configure(mail, c.address, server_.port());
        EXPECT_EQ(send(mail).code, c.code);
        const std::string said = read_all(transcript);
        EXPECT_EQ(said.rfind("EHLO ", 0), 0u) << said;
        EXPECT_EQ(said.find("AUTH") != std::string::npos, c.code == 0) << said;
        EXPECT_EQ(said.find("dmVtYmFsb2c=") != std::string::npos, c.code == 0) << said;
        server_.stop();
    }
}

// A server that answers STARTTLS with its 220 and more lines in the same
// breath, or refuses it: nothing after the 220 is read as if it came under
// TLS, and the login is never sent.
TEST_F(SmtpHostileTest, AStartTlsAnswerWithMoreOrARefusalEndsTheMail) {
    for (const char* scenario : {"starttls_inject", "starttls_refused"}) {
        SCOPED_TRACE(scenario);
        const std::string transcript = start_scripted(scenario);
        CSmtp mail;
        configure(mail, "127.0.0.1", server_.port());
        EXPECT_EQ(send(mail).code, ECSmtp::kTlsFailed);
        EXPECT_EQ(read_all(transcript).find("AUTH"), std::string::npos);
        server_.stop();
    }
}

// A greeting that drips a byte every 20 ms never leaves the mailer waiting
// 10 s for one byte, but the whole conversation ends at its deadline (180 s
// of the process clock, moved on 100 ms every real millisecond here).
TEST_F(SmtpHostileTest, ADrippingServerIsLeftAtTheDeadline) {
    start_scripted("drip");
    CSmtp mail;
    configure(mail, "127.0.0.1", server_.port());
    const send_result result = send(mail, /*advance_time=*/true);
    EXPECT_EQ(result.code, ECSmtp::kServerNotResponding);
    // Each real millisecond the loop is held up by a busy machine counts as
    // 100 here: allow 30 of them past the deadline.
    EXPECT_LE(result.fake_ms, 183000);
    EXPECT_LT(result.real_ms, 20000) << "waited in real time";
}

}  // namespace
}  // namespace vemba::testing::smtp
