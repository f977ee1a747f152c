// The mailer against the service's mail sink (aiosmtpd, fixture `smtp`): the
// mail as the sink stored it, header line by line, and attachments decoded by
// Python's own MIME parser. The clock is fake and stands still, which fixes
// the "Date:" line (TZ=UTC) and shows that no wait ran out.
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/smtp/smtp_test_support.h"

namespace vemba::testing::smtp {
namespace {

using zindrok::pr::fake_clock;
using zindrok::smtp::CSmtp;

constexpr size_t kMiB = 1048576;

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string source_dir() {
    const char* root = std::getenv("VEMBA_SOURCE_DIR");
    return root != nullptr ? root : ".";
}

// What the fixture's sink.json says: the client's "log_mail" settings and the
// folder of stored mails.
struct sink_config {
    std::string server, login, password, sender, mail_dir;
    unsigned short port = 0;
};

sink_config read_sink_config() {
    const char* build = std::getenv("VEMBA_BINARY_DIR");
    boost::property_tree::ptree tree;
    boost::property_tree::read_json(
        std::string(build != nullptr ? build : ".") + "/service/smtp-fixture/sink.json", tree);
    sink_config c;
    c.server = tree.get<std::string>("log_mail.server");
    c.port = static_cast<unsigned short>(std::stoi(tree.get<std::string>("log_mail.port")));
    c.login = tree.get<std::string>("log_mail.login");
    c.password = tree.get<std::string>("log_mail.password");
    c.sender = tree.get<std::string>("log_mail.sender");
    c.mail_dir = tree.get<std::string>("mail_dir");
    return c;
}

class SmtpSinkTest : public ::testing::Test {
  protected:
    // 2026-03-05 07:08:09 UTC.
    SmtpSinkTest() : clock_(1772694489000) {}

    void SetUp() override {
        clock_.install();
        ASSERT_NO_THROW(sink_ = read_sink_config());
    }

    // A mail to the sink from its configured account, to a fresh recipient
    // that finds it again among the stored mails.
    void configure(CSmtp& mail) {
        recipient_ = unique_name("to") + "@vemba.test";
        mail.setServer(sink_.server, sink_.port);
        mail.setLogin(sink_.login);
        mail.setPassword(sink_.password);
        mail.setSenderMail(sink_.sender);
        mail.addRecipient(recipient_);
    }

    // Sends and checks that no descriptor is left open and no wait ran out.
    int send(CSmtp& mail) {
        const int before = open_descriptors();
        const send_result result = send_in_fake_time(mail, clock_);
        EXPECT_TRUE(result.finished);
        EXPECT_EQ(open_descriptors(), before) << "descriptors left open";
        return result.code;
    }

    // The stored mail whose envelope names the recipient ("" when none) and
    // its envelope text.
    std::string stored_mail(std::string* envelope = nullptr) const {
        for (const auto& entry : std::filesystem::directory_iterator(sink_.mail_dir)) {
            if (entry.path().extension() != ".json") continue;
            const std::string json = read_all(entry.path());
            if (json.find("\"" + recipient_ + "\"") == std::string::npos) continue;
            if (envelope != nullptr) *envelope = json;
            std::filesystem::path eml = entry.path();
            return read_all(eml.replace_extension(".eml"));
        }
        return "";
    }

    fake_clock clock_;
    sink_config sink_;
    std::string recipient_;
};

TEST_F(SmtpSinkTest, MailArrivesWithTheHeaderAsBuiltAndTheBodyIntact) {
    CSmtp mail;
    configure(mail);
    mail.addRecipient("second@vemba.test", "Second User");
    mail.addCcRecipient("copy@vemba.test", "Copy");
    mail.addBccRecipient("blind@vemba.test");
    mail.setSenderName("Vemba Log");
    mail.setMailer("Vemba PC Client");
    mail.setReplyTo("support@vemba.test");
    mail.setPriority(2);
    mail.setSubject("Sending Vemba log file");
    for (const char* line : {"+1 5551234", "", ".", "..two dots", ".QUIT", "a@vemba.test"}) {
        mail.addBodyLine(line);
    }
    // A line break inside a body line does not let "." end the data.
    mail.addBodyLine("before\r\n.\r\nMAIL FROM:<x@y>\nafter");
    ASSERT_EQ(send(mail), 0);

    std::string envelope;
    std::string stored = stored_mail(&envelope);
    // The Message-ID is fresh each time: its form here, its uniqueness below.
    const std::regex id_line("\r\nMessage-ID: <[0-9]+\\.[0-9a-f]{32}@([^>\r\n]+)>\r\n");
    std::smatch id;
    ASSERT_TRUE(std::regex_search(stored, id, id_line)) << stored;
    EXPECT_EQ(id[1].str(), sink_.sender.substr(sink_.sender.find('@') + 1));
    const std::string message_id = id[0].str();
    stored.erase(static_cast<size_t>(id.position(0)), message_id.size() - 2);
    EXPECT_EQ(stored,
              "Date: Thu, 05 Mar 2026 07:08:09 +0000\r\n"
              "From: Vemba Log <" +
                  sink_.sender +
                  ">\r\n"
                  "X-Mailer: Vemba PC Client\r\n"
                  "Reply-To: support@vemba.test\r\n"
                  "X-Priority: 2 (High)\r\n"
                  "To: <" +
                  recipient_ +
                  ">,Second User<second@vemba.test>\r\n"
                  "Cc: Copy<copy@vemba.test>\r\n"
                  "Bcc: <blind@vemba.test>\r\n"
                  "Subject: Sending Vemba log file\r\n"
                  "MIME-Version: 1.0\r\n"
                  "Content-type: text/plain; charset=US-ASCII\r\n"
                  "Content-Transfer-Encoding: 7bit\r\n"
                  "\r\n"
                  "+1 5551234\r\n"
                  "\r\n"
                  ".\r\n"
                  "..two dots\r\n"
                  ".QUIT\r\n"
                  "a@vemba.test\r\n"
                  "before\r\n.\r\nMAIL FROM:<x@y>\r\nafter\r\n"
                  "\r\n");
    EXPECT_NE(envelope.find("\"mail_from\": \"" + sink_.sender + "\""), std::string::npos)
        << envelope;
    for (const std::string& to :
         {recipient_, std::string("second@vemba.test"), std::string("copy@vemba.test"),
          std::string("blind@vemba.test")}) {
        EXPECT_NE(envelope.find("\"" + to + "\""), std::string::npos) << to;
    }
    EXPECT_NE(envelope.find("\"login\": \"" + sink_.login + "\""), std::string::npos);
}

// The header as a strict reader takes it (RFC 5322): Python's parser reads
// the date with its zone, and each mail has an id of its own.
TEST_F(SmtpSinkTest, DateAndMessageIdAreReadByAStrictParser) {
    std::vector<std::string> reports;
    for (int i = 0; i < 2; ++i) {
        CSmtp mail;
        configure(mail);
        ASSERT_EQ(send(mail), 0);
        temp_folder files;
        const std::string eml = files.path() + "/stored.eml";
        std::ofstream(eml, std::ios::binary) << stored_mail();
        const std::string command =
            "/usr/bin/python3 -c 'import sys, email, email.utils, email.policy; "
            "m = email.message_from_bytes(open(sys.argv[1], \"rb\").read(), "
            "policy=email.policy.strict); "
            "print(email.utils.parsedate_to_datetime(m[\"Date\"]).isoformat(), "
            "m[\"Message-ID\"].strip())' " +
            eml;
        std::string report;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[512];
            while (fgets(buffer, sizeof buffer, pipe) != nullptr) report += buffer;
            EXPECT_EQ(pclose(pipe), 0) << report;
        }
        EXPECT_EQ(report.rfind("2026-03-05T07:08:09+00:00 <", 0), 0u) << report;
        reports.push_back(report);
    }
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0], reports[1]) << "the same Message-ID twice";
}

TEST_F(SmtpSinkTest, HeaderLinesOfPriorityNameSubjectAndEmptyBody) {
    const struct {
        int priority;
        const char* priority_line;
    } cases[] = {
        {2, "X-Priority: 2 (High)\r\n"},
        {3, "X-Priority: 3 (Normal)\r\n"},
        {4, "X-Priority: 4 (Low)\r\n"},
        {7, "X-Priority: 3 (Normal)\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.priority);
        CSmtp mail;
        configure(mail);
        mail.setPriority(c.priority);
        ASSERT_EQ(send(mail), 0);
        const std::string stored = stored_mail();
        EXPECT_NE(stored.find(c.priority_line), std::string::npos) << stored;
        // No sender name, no mailer, no reply-to, no subject, no body line.
        EXPECT_NE(stored.find("\r\nFrom:  <" + sink_.sender + ">\r\n"), std::string::npos);
        EXPECT_EQ(stored.find("X-Mailer:"), std::string::npos);
        EXPECT_EQ(stored.find("Reply-To:"), std::string::npos);
        EXPECT_NE(stored.find("\r\nSubject:  \r\nMIME-Version: 1.0\r\n"
                              "Content-type: text/plain; charset=US-ASCII\r\n"
                              "Content-Transfer-Encoding: 7bit\r\n\r\n \r\n\r\n"),
                  std::string::npos)
            << stored;
        EXPECT_EQ(stored.find("multipart"), std::string::npos);
    }
}

// Python's MIME parser decodes every attachment byte for byte; the encoded
// text has lines of 72 characters, and an empty line where the size is a
// multiple of 54.
TEST_F(SmtpSinkTest, AttachmentsDecodeByteIdenticalInPython) {
    temp_folder files;
    const struct {
        const char* name;
        size_t size;
        const char* lines;  // what check_mail.py reports about the encoded text
    } cases[] = {
        {"empty.bin", 0, "full=0 rest=0"},
        {"a54.bin", 54, "full=1 rest=0"},
        {"a55.bin", 55, "full=1 rest=4"},
        // 5 MiB - 1 = 97090 * 54 + 19 bytes; the last part is followed by the
        // line end before the closing boundary.
        {"vembalog.bin", 5 * kMiB - 1, "full=97090 rest=28,0"},
    };
    CSmtp mail;
    configure(mail);
    mail.addBodyLine("log attached");
    std::string args;
    for (const auto& c : cases) {
        const std::string path = files.write_file(c.name, c.size, static_cast<unsigned>(c.size));
        mail.addAttachment(path);
        args += std::string(" ") + c.name + "=" + path;
    }
    ASSERT_EQ(send(mail), 0);
    const std::string stored = stored_mail();
    ASSERT_FALSE(stored.empty());
    EXPECT_NE(stored.find("MIME-Version: 1.0\r\n"
                          "Content-Type: multipart/mixed; "
                          "boundary=\"__MESSAGE__ID__54yg6f6h6y456345\"\r\n\r\n"
                          "--__MESSAGE__ID__54yg6f6h6y456345\r\n"
                          "Content-type: text/plain; charset=US-ASCII\r\n"
                          "Content-Transfer-Encoding: 7bit\r\n\r\n"
                          "log attached\r\n"
                          "--__MESSAGE__ID__54yg6f6h6y456345\r\n"
                          "Content-Type: application/x-msdownload; name=\"empty.bin\"\r\n"
                          "Content-Transfer-Encoding: base64\r\n"
                          "Content-Disposition: attachment; filename=\"empty.bin\"\r\n\r\n"),
              std::string::npos);
    EXPECT_NE(stored.rfind("\r\n--__MESSAGE__ID__54yg6f6h6y456345--\r\n\r\n"), std::string::npos);

    const std::string eml = files.path() + "/stored.eml";
    std::ofstream(eml, std::ios::binary) << stored;
    const std::string command =
        "/usr/bin/python3 " + source_dir() + "/tests/smtp/check_mail.py " + eml + args;
    std::string report;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr) report += buffer;
        EXPECT_EQ(pclose(pipe), 0) << report;
    }
    std::string expected;
    for (const auto& c : cases) expected += std::string(c.name) + " identical " + c.lines + "\n";
    EXPECT_EQ(report, expected);
}

TEST_F(SmtpSinkTest, AttachmentSizeLimitAndMissingFile) {
    temp_folder files;
    const std::string five_mib = files.write_file("five.bin", 5 * kMiB);
    const struct {
        const char* what;
        std::vector<std::string> attachments;
        int code;
    } cases[] = {
        // The total with its low ten bits cleared is compared with 5 MiB.
        {"5 MiB + 1023", {five_mib, files.write_file("rest1023.bin", 1023)}, 0},
        {"5 MiB + 1024", {five_mib, files.write_file("rest1024.bin", 1024)}, 405},
        {"missing file", {files.path() + "/missing.bin"}, 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CSmtp mail;
        configure(mail);
        for (const std::string& path : c.attachments) mail.addAttachment(path);
        EXPECT_EQ(send(mail), c.code);
        EXPECT_EQ(stored_mail().empty(), c.code != 0) << "stored or not";
    }
}

}  // namespace
}  // namespace vemba::testing::smtp
