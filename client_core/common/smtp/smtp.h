// A small synchronous SMTP client: one mail with a plain-text body and file
// attachments (MIME, base64), authenticated with AUTH LOGIN over one TCP
// connection. Unlike the rest of the client it reports failures by throwing
// ECSmtp; its caller catches the exception and logs errorText().
//
// When the server offers STARTTLS the conversation goes on under TLS, the
// server's certificate checked against the configured CA file (or the
// system's CAs) and the server's name. Without TLS the login is sent only to
// a server on a loopback address.
//
// Every wait for the network (connect, each write, each read) ends after
// 10 s of the process clock (client_base/sys/clock.h) without progress, and
// the whole conversation after 180 s, so tests run the waits for a silent or
// dripping server in fake time.
//
// One object is used by one thread at a time (but abort(), from any thread);
// send() blocks its caller for the whole dialogue.
#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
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
        kTlsFailed = 413,    // STARTTLS refused, handshake or certificate check failed
        kTlsRequired = 414,  // no STARTTLS from a server that is not on loopback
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
    // Trusted CAs for the server's certificate; empty (the default): the
    // system's.
    void setCaFile(const std::string& path);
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
    // From any thread: the send on its way, and any later one, ends at once
    // with 400 (the program ends).
    void abort();

  private:
    using Address = std::pair<std::string, std::string>;  // name, address

    class Connection;

    void checkInput() const;
    void runDialogue(Connection& connection);
    std::string formatHeader() const;
    // A fresh "<time.random@sender's domain>".
    std::string messageId() const;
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
    std::string caFile_;
    unsigned short serverPort_ = 0;
    int priority_ = 3;
    std::vector<Address> recipients_;
    std::vector<Address> ccRecipients_;
    std::vector<Address> bccRecipients_;
    std::vector<std::string> attachments_;
    std::vector<std::string> body_;

    std::mutex abortLock_;
    bool aborted_ = false;  // guarded by abortLock_
    int wakeFd_ = -1;       // guarded by abortLock_: the running connection's wake-up
};

}  // namespace zindrok::smtp
