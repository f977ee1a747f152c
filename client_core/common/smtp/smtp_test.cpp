// The mailer's checks that need no server: error texts, the body-line
// operations, and input that is refused before any connection is made.
#include "client_core/common/smtp/smtp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

namespace zindrok::smtp {
namespace {

int codeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ECSmtp& e) {
        return e.code();
    }
    return 0;
}

TEST(ECSmtpTest, TextsOfCodesAndCodesWithoutText) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {0, ""},
        {203, "Undefined at least one reciepent"},
        {206, "Undefined recipent mail"},
        {302, "Server returned error after sending AUTH LOGIN"},
        {400, "Server has closed the connection"},
        {402, "Server not responding"},
        {412, "Specified line number is out of message size"},
        // Raised, but without a text of their own.
        {109, "Undefined error id"},
        {403, "Undefined error id"},
        {-1, "Undefined error id"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ECSmtp(c.code).errorText(), c.text) << c.code;
        EXPECT_STREQ(ECSmtp(c.code).what(), c.text) << c.code;
    }
}

TEST(CSmtpTest, BodyLinesByIndexAndOutOfRange) {
    CSmtp mail;
    mail.addBodyLine("one");
    mail.addBodyLine("two");
    mail.addBodyLine("three");
    mail.replaceBodyLine(1, "TWO");
    mail.removeBodyLine(0);
    EXPECT_EQ(mail.bodyLine(0), "TWO");
    EXPECT_EQ(mail.bodyLine(1), "three");
    EXPECT_EQ(codeOf([&] { mail.bodyLine(2); }), 412);
    EXPECT_EQ(codeOf([&] { mail.replaceBodyLine(2, "x"); }), 412);
    EXPECT_EQ(codeOf([&] { mail.removeBodyLine(2); }), 412);
    mail.clearBody();
    EXPECT_EQ(codeOf([&] { mail.bodyLine(0); }), 412);
}

TEST(CSmtpTest, RecipientWithoutAddressIsRefused) {
    CSmtp mail;
    EXPECT_EQ(codeOf([&] { mail.addRecipient(""); }), 206);
    EXPECT_EQ(codeOf([&] { mail.addCcRecipient("", "Name"); }), 206);
    EXPECT_EQ(codeOf([&] { mail.addBccRecipient(""); }), 206);
    EXPECT_EQ(mail.priority(), 3);
}

// Texts that would end a command or a header line early are refused before
// the mailer connects: the listening socket never sees a connection.
TEST(CSmtpTest, LineBreakingInputIsRefusedBeforeConnecting) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    using Setup = std::function<void(CSmtp&)>;
    const struct {
        const char* what;
        Setup setup;
        int code;
    } cases[] = {
        {"CR LF in a recipient", [](CSmtp& m) { m.addRecipient("a@b\r\nDATA"); }, 206},
        {"'>' in a recipient", [](CSmtp& m) { m.addRecipient("a@b> NOTIFY=x"); }, 206},
        {"'<' in a copy recipient", [](CSmtp& m) { m.addCcRecipient("<a@b"); }, 206},
        {"NUL in a blind copy", [](CSmtp& m) { m.addBccRecipient(std::string("a\0b", 3)); }, 206},
        {"LF in the sender", [](CSmtp& m) { m.setSenderMail("s@v\nRCPT TO:<x@y>"); }, 201},
        {"'>' in the sender", [](CSmtp& m) { m.setSenderMail("s@v>"); }, 201},
        {"CR in the subject", [](CSmtp& m) { m.setSubject("hi\rBcc: x@y"); }, 200},
        {"LF in the sender name", [](CSmtp& m) { m.setSenderName("Eve\nX: y"); }, 200},
        {"LF in a recipient name", [](CSmtp& m) { m.addRecipient("a@b", "A\n"); }, 200},
        {"NUL in the mailer", [](CSmtp& m) { m.setMailer(std::string("M\0", 2)); }, 200},
        {"LF in the reply-to", [](CSmtp& m) { m.setReplyTo("r@v\n"); }, 200},
        {"LF in a file name", [](CSmtp& m) { m.addAttachment("/tmp/a\nb"); }, 200},
    };
    for (const auto& c : cases) {
        CSmtp mail;
        mail.setServer("127.0.0.1", ntohs(address.sin_port));
        mail.setLogin("login");
        mail.setPassword("password");
        mail.setSenderMail("sender@vemba.test");
        mail.addRecipient("to@vemba.test");
        c.setup(mail);
        EXPECT_EQ(codeOf([&] { mail.send(); }), c.code) << c.what;
        EXPECT_LT(accept(listener, nullptr, nullptr), 0) << c.what << ": connected";
    }
    close(listener);
}

}  // namespace
}  // namespace zindrok::smtp
