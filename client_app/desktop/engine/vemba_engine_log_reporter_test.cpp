// The desktop log reporter mailing a packed log through the service's mail
// sink (aiosmtpd with AUTH LOGIN, fixture `smtp`); the stored mail is read
// back with Python's own MIME parser.
#include "client_app/desktop/engine/vemba_engine_log_reporter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/property_tree/json_parser.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "client_core/common/messaging/jingle_test_support.h"
#include "client_core/common/messaging/message_jingle_thread.h"
#include "client_core/session/account/account_test_support.h"
#include "tests/standins/account_standins.h"

namespace zindrok::vemba_pc {
namespace {

namespace fs = std::filesystem;
using account_test::StandIns;
using messaging::testing::RecordingJingleThread;

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string run(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

class LogMail : public account_test::AccountTest {
  public:
    void SetUp() override {
        AccountTest::SetUp();
        if (HasFatalFailure()) return;
        boost::property_tree::ptree sink;
        ASSERT_NO_THROW(boost::property_tree::read_json(
            std::string(std::getenv("VEMBA_BINARY_DIR")) + "/service/smtp-fixture/sink.json",
            sink));
        mail_dir_ = sink.get<std::string>("mail_dir");
        config_ = installConfig();
        for (const char* key : {"server", "port", "login", "password", "sender"}) {
            config_->set(std::string("log_mail.") + key,
                         sink.get<std::string>(std::string("log_mail.") + key));
        }
        xmpp::UserInfo& user = *xmpp::UserInfo::getInstance();
        user.load();
        user.setCountryCode("44");
        user.setPhoneNumber("7700900123");
        user.setEmail("someone@example.org");
        messaging::MessageJingleThread::initialize();
        processor_ =
            messaging::MessageJingleThread::create<RecordingJingleThread>("WorkingThread", inbox_);
        ASSERT_TRUE(processor_->startThread());
        StandIns::processor = processor_;
        reporter_ = VembaEngineLogReporter::instance();
        ASSERT_TRUE(reporter_->enableUri("vemba://logenable/q?all=debug", true));
    }
    void TearDown() override {
        reporter_->cleanUp();
        StandIns::processor.reset();
        if (processor_) processor_->stopThread();
        processor_.reset();
        messaging::MessageJingleThread::shutdown();
        AccountTest::TearDown();
    }

    // The stored mails addressed to `recipient`.
    std::vector<std::string> mails_to(const std::string& recipient) {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(mail_dir_)) {
            if (entry.path().extension() == ".eml" &&
                read_all(entry.path()).find(recipient) != std::string::npos)
                found.push_back(entry.path());
        }
        return found;
    }
    std::string attachment() const { return reporter_->log_directory() + "vembalog.bin"; }

    std::shared_ptr<config::PTreeConfig> config_;
    std::string mail_dir_;
    messaging::testing::Inbox inbox_;
    std::shared_ptr<RecordingJingleThread> processor_;
    VembaEngineLogReporter* reporter_ = nullptr;
};

TEST_F(LogMail, SendsThePackedLogWithTheUsersLinesAndRestartsLogging) {
    const std::string recipient = "support" + std::to_string(getpid()) + "@vemba.test";
    EXPECT_EQ(reporter_->log_directory(), root_ + "/data/Vemba/");
    EXPECT_TRUE(reporter_->enableUri("vemba://logsend/q?email=" + recipient, true));

    const std::vector<std::string> mails = mails_to(recipient);
    ASSERT_EQ(mails.size(), 1u);
    const std::string mail = read_all(mails[0]);
    for (const char* line :
         {"Subject: Sending Vemba log file", "X-Priority: 3", "X-Mailer: Vemba PC Client",
          "447700900123\r\n\r\nsomeone@example.org"}) {
        EXPECT_NE(mail.find(line), std::string::npos) << line << "\n" << mail;
    }
    const std::string parts =
        run("/usr/bin/python3 -c 'import sys,email; "
            "m=email.message_from_bytes(open(sys.argv[1],\"rb\").read());"
            "print([(p.get_filename(), len(p.get_payload(decode=True))) for p in m.walk() if "
            "p.get_filename()])' " +
            mails[0]);
    EXPECT_NE(parts.find("('vembalog.bin', "), std::string::npos) << parts;
    EXPECT_EQ(parts.find("), ("), std::string::npos) << "more than one attachment: " << parts;
    EXPECT_NE(parts.find("('vembalog.bin', 0)"), 0u);
    EXPECT_FALSE(fs::exists(attachment()));
    EXPECT_FALSE(reporter_->getLogFilePath().empty()) << "logging did not restart";
    EXPECT_EQ(mail.find(config_->getString("log_mail.password", "")), std::string::npos);
}

TEST_F(LogMail, NothingMailedIsReportedAndLeavesNoAttachment) {
    const struct {
        const char* name;
        std::function<void(LogMail&)> arrange;
    } cases[] = {
        {"no phone number", [](LogMail&) { xmpp::UserInfo::getInstance()->setPhoneNumber(""); }},
        {"refusing server", [](LogMail& t) { t.config_->set("log_mail.port", "9"); }},
        {"no account", [](LogMail& t) { t.config_->set("log_mail.server", ""); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(*this);
        const std::string recipient =
            std::string("nobody") + std::to_string(getpid()) + "@vemba.test";
        EXPECT_FALSE(reporter_->enableUri("vemba://logsend/q?email=" + recipient, true));
        EXPECT_TRUE(mails_to(recipient).empty());
        EXPECT_FALSE(fs::exists(attachment()));
        EXPECT_FALSE(reporter_->getLogFilePath().empty()) << "logging did not restart";
        ASSERT_TRUE(reporter_->enableUri("vemba://logenable/q?all=debug", true));
    }
}

// A mail handed to the reporter's thread goes out there; at the end of the
// program a mail still on its way is cut short at once, whatever the server
// does, and addresses handed over afterwards are dropped.
TEST_F(LogMail, TheReportersThreadMailsAndIsEndedAtOnce) {
    const std::string recipient = "thread" + std::to_string(getpid()) + "@vemba.test";
    reporter_->enableInBackground("vemba://logsend/q?email=" + recipient);
    ASSERT_TRUE(reporter_->waitUntilIdle(60000));
    EXPECT_EQ(mails_to(recipient).size(), 1u);

    // A server that takes the connection and never greets.
    const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(silent, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    config_->set("log_mail.server", "127.0.0.1");
    config_->set("log_mail.port", std::to_string(ntohs(address.sin_port)));
    ASSERT_TRUE(reporter_->enableUri("vemba://logenable/q?all=debug", true));
    reporter_->enableInBackground("vemba://logsend/q?email=held@vemba.test");
    // The mailer has connected: the connection waits in the backlog.
    pollfd waiting{silent, POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 20000), 1);
    const auto start = std::chrono::steady_clock::now();
    reporter_->stopBackground();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
        << "the end waited for the mail";
    reporter_->enableInBackground("vemba://logsend/q?email=late@vemba.test");
    EXPECT_TRUE(reporter_->waitUntilIdle(1000));
    close(silent);
}

}  // namespace
}  // namespace zindrok::vemba_pc
