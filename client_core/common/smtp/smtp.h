// A small synchronous SMTP client: one mail with a plain-text body and file
// attachments (MIME, base64), authenticated with AUTH LOGIN over one TCP
// connection. Unlike the rest of the client it reports failures by throwing
// ECSmtp; its caller catches the exception and logs errorText().
//
// Every wait for the network (connect, each write, each byte of a reply) ends
// after 10 s of the process clock (client_base/sys/clock.h), so tests run the
// waits for a silent server in fake time.
//
// One object is used by one thread at a time; send() blocks its caller for
// the whole dialogue.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace zindrok::smtp {

// A failure of CSmtp: the error code of the table in errorText().
class ECSmtp : public std::exception {
  public:
    enum Code {
        kNoError = 0,
        kWsaStartup = 100,
        kWsaVersion = 101,
        kSendFailed = 102,
        kRecvFailed = 103,
        kConnectFailed = 104,
        kUnknownServer = 105,
        kInvalidSocket = 106,
        kHostnameFailed = 107,
        kNonBlockingFailed = 108,
        kWaitFailed = 109,  // poll failed or reported an error condition; no text
        kBadIpv4 = 110,
        kUndefinedHeader = 200,  // also: a header text holding CR, LF or NUL
        kUndefinedSender = 201,
        kUndefinedSubject = 202,
        kUndefinedRecipient = 203,
        kUndefinedLogin = 204,
        kUndefinedPassword = 205,
        kUndefinedRecipientMail = 206,
        kMailFromFailed = 300,
        kEhloFailed = 301,
        kAuthLoginFailed = 302,
        kDataFailed = 303,
        kQuitFailed = 304,
        kRcptToFailed = 305,
        kMessageBody = 306,
        kConnectionClosed = 400,
        kServerNotReady = 401,
        kServerNotResponding = 402,
        kConnectTimeout = 403,  // no text
        kFileNotExist = 404,
        kMessageTooBig = 405,
        kBadLoginOrPassword = 406,
        kUndefinedResponse = 407,
        kLackOfMemory = 408,  // also: a line that does not fit the 10240-byte buffers
        kTimeError = 409,
        kRecvBufEmpty = 410,
        kSendBufEmpty = 411,
        kOutOfMessageRange = 412,
    };

    explicit ECSmtp(int code) : code_(code) {}

    int code() const { return code_; }
    // The fixed text of the code; "Undefined error id" for a code without one.
    std::string errorText() const;
    const char* what() const noexcept override;

  private:
    int code_;
};

class CSmtp {
  public:
    // Reads the local host name (failure: 107).
    CSmtp();
    virtual ~CSmtp();

    CSmtp(const CSmtp&) = delete;
    CSmtp& operator=(const CSmtp&) = delete;

    // A host name or dotted IPv4 address; port 0 takes the "mail" service's
    // port from the system's service table, else 25.
    void setServer(const std::string& name, unsigned short port = 0);
    void setLogin(const std::string& login);
    void setPassword(const std::string& password);
    void setSenderName(const std::string& name);
    void setSenderMail(const std::string& address);
    void setReplyTo(const std::string& address);
    void setSubject(const std::string& subject);
    void setMailer(const std::string& mailer);
    // 2 high, 4 low, anything else normal.
    void setPriority(int priority);
    int priority() const { return priority_; }

    // An empty address throws 206.
    void addRecipient(const std::string& address, const std::string& name = "");
    void addCcRecipient(const std::string& address, const std::string& name = "");
    void addBccRecipient(const std::string& address, const std::string& name = "");
    void clearRecipients();
    void clearCcRecipients();
    void clearBccRecipients();

    void addAttachment(const std::string& path);
    void clearAttachments();

    void addBodyLine(const std::string& text);
    void clearBody();
    // An index at or beyond the number of lines throws 412.
    std::string bodyLine(size_t index) const;
    void replaceBodyLine(size_t index, const std::string& text);
    void removeBodyLine(size_t index);

    // Connects and runs the whole dialogue; throws ECSmtp on any failure,
    // with the connection closed.
    void send();

  private:
    using Address = std::pair<std::string, std::string>;  // name, address

    class Connection;

    void checkInput() const;
    void runDialogue(Connection& connection);
    std::string formatHeader() const;
    void sendAttachments(Connection& connection);

    std::string localHostName_;
    std::string senderMail_;
    std::string senderName_;
    std::string subject_;
    std::string mailer_;
    std::string replyTo_;
    std::string login_;
    std::string password_;
    std::string serverName_;
    unsigned short serverPort_ = 0;
    int priority_ = 3;
    std::vector<Address> recipients_;
    std::vector<Address> ccRecipients_;
    std::vector<Address> bccRecipients_;
    std::vector<std::string> attachments_;
    std::vector<std::string> body_;
};

}  // namespace zindrok::smtp
