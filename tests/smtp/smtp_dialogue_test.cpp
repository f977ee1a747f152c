// The mailer against a scripted SMTP server (scripted_smtp_server.py) for the
// replies a willing server does not give. The process clock is fake and
// stands still unless a case moves it, so a case that waited for a time-out
// would never end: every outcome here but the silent server's comes at once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_base/log/writer.h"
#include "tests/http/server_process.h"
#include "tests/smtp/smtp_test_support.h"

namespace vemba::testing::smtp {
namespace {

using zindrok::pr::fake_clock;
using zindrok::smtp::CSmtp;

std::string script_path() {
    const char* root = std::getenv("VEMBA_SOURCE_DIR");
    return std::string(root != nullptr ? root : ".") + "/tests/smtp/scripted_smtp_server.py";
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SmtpDialogueTest : public ::testing::Test {
  protected:
    void SetUp() override { clock_.install(); }

    // Starts the server with `scenario`, mails `recipients` through it and
    // checks that the send leaves no descriptor open.
    send_result mail_through(const std::string& scenario, int recipients = 1,
                             bool advance_time = false) {
        transcript_ = folder_.path() + "/transcript";
        EXPECT_TRUE(server_.start_script(script_path(), {scenario, transcript_})) << scenario;
        return mail_to_port(server_.port(), recipients, advance_time);
    }

    send_result mail_to_port(unsigned short port, int recipients = 1, bool advance_time = false) {
        const int before = open_descriptors();
        send_result result;
        {
            CSmtp mail;
            mail.setServer("127.0.0.1", port);
            mail.setLogin("vembalog");
            mail.setPassword("secret");
            mail.setSenderMail("vembalog@vemba.test");
            for (int i = 0; i < recipients; ++i) {
                mail.addRecipient("user" + std::to_string(i) + "@vemba.test");
            }
            mail.addBodyLine("hello");
            result = send_in_fake_time(mail, clock_, advance_time);
        }
        EXPECT_EQ(open_descriptors(), before) << "descriptors left open";
        return result;
    }

    std::string transcript() const { return read_all(transcript_); }

    fake_clock clock_;
    temp_folder folder_;
    server_process server_;
    std::string transcript_;
};

TEST_F(SmtpDialogueTest, RepliesOfTheServerGiveTheirCodes) {
    const struct {
        const char* scenario;
        int recipients;
        int code;
    } cases[] = {
        // Multi-line EHLO reply, read whole before AUTH LOGIN goes out.
        {"willing", 1, 0},
        {"no_auth", 1, 302},
        {"bad_password", 1, 406},
        {"auth_unavailable", 1, 407},
        // One refused recipient of two: the mail goes to the other.
        {"first_rcpt_refused", 2, 0},
        // Every recipient refused: 305 at once, no wait for more lines.
        {"all_rcpt_refused", 2, 305},
        {"close_mid_reply", 1, 400},
        {"not_ready", 1, 401},
        // A 20000-byte reply line does not fit the 10240-byte buffer.
        {"long_line", 1, 408},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        const send_result result = mail_through(c.scenario, c.recipients);
        EXPECT_TRUE(result.finished);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.fake_ms, 0);
        server_.stop();
    }
}

TEST_F(SmtpDialogueTest, AuthLoginFollowsTheWholeEhloReplyAndHidesNothingElse) {
    ASSERT_EQ(mail_through("first_rcpt_refused", 2).code, 0);
    std::vector<std::string> lines;
    std::istringstream in(transcript());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(lines[0].rfind("EHLO ", 0), 0u);
    EXPECT_EQ(lines[1], "AUTH LOGIN\r");
    EXPECT_EQ(lines[2], "dmVtYmFsb2c=\r");  // "vembalog"
    EXPECT_EQ(lines[3], "c2VjcmV0\r");      // "secret"
    EXPECT_EQ(lines[4], "MAIL FROM:<vembalog@vemba.test>\r");
    EXPECT_EQ(lines[5], "RCPT TO:<user0@vemba.test>\r");
    EXPECT_EQ(lines[6], "RCPT TO:<user1@vemba.test>\r");
    EXPECT_EQ(lines[7], "DATA\r");
    EXPECT_EQ(lines.back(), "QUIT\r");
}

// Keeps the text of every record it is handed.
class CollectingWriter : public zindrok::log::Writer {
  public:
    explicit CollectingWriter(std::vector<std::string>* texts) : Writer("collect"), texts_(texts) {}
    bool write(const zindrok::log::Record& record) override {
        texts_->push_back(record.text);
        return true;
    }

  private:
    std::vector<std::string>* texts_;
};

// The dialogue is logged at every level, the credentials never: neither as
// given nor in Base64 ("secret" is "c2VjcmV0", "vembalog" "dmVtYmFsb2c=").
TEST_F(SmtpDialogueTest, CredentialsNeverReachTheLog) {
    std::vector<std::string> texts;
    zindrok::log::initialize([](const std::string& key) -> std::string {
        return key == "log.config" ? "all=trace" : "";
    });
    ASSERT_TRUE(zindrok::log::addWriter_(new CollectingWriter(&texts), "collect"));
    EXPECT_EQ(mail_through("willing").code, 0);
    zindrok::log::uninit();
    bool logged_auth = false;
    for (const std::string& text : texts) {
        logged_auth = logged_auth || text.find("smtp: > AUTH LOGIN") != std::string::npos;
        for (const char* secret : {"secret", "c2VjcmV0", "dmVtYmFsb2c="}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
        }
    }
    EXPECT_TRUE(logged_auth) << "the dialogue was not logged";
}

TEST_F(SmtpDialogueTest, SilentServerTimesOutAfterTenSecondsOfFakeTime) {
    const send_result result = mail_through("silent", 1, /*advance_time=*/true);
    EXPECT_EQ(result.code, 402);
    EXPECT_GE(result.fake_ms, 10000);
    EXPECT_LT(result.fake_ms, 12000);
    EXPECT_LT(result.real_ms, 5000) << "waited in real time";
}

TEST_F(SmtpDialogueTest, UnreachablePortFailsToConnect) {
    // A port that was free a moment ago: nothing listens there.
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    close(probe);

    const send_result result = mail_to_port(ntohs(address.sin_port));
    EXPECT_TRUE(result.code == 104 || result.code == 109) << result.code;
    EXPECT_TRUE(result.finished);
}

}  // namespace
}  // namespace vemba::testing::smtp
