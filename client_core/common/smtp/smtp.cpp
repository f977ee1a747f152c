#include "client_core/common/smtp/smtp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "client_core/common/smtp/smtp_reply.h"
#include "client_core/common/util/base64.h"

namespace zindrok::smtp {

namespace {

// The size of the send and receive buffers of the dialogue: every formatted
// command, header and line, and every reply line, must fit with its NUL.
constexpr size_t kBufferSize = 10240;
constexpr int64_t kWaitMs = 10000;
// The whole conversation, from the connect to the answer to QUIT: a server
// that answers a byte at a time must not hold the mailer for ever.
constexpr int64_t kDeadlineMs = 180000;
constexpr unsigned short kDefaultPort = 25;
// More challenges than this after AUTH LOGIN are not a server talking.
constexpr int kMaxReplyLines = 100;
constexpr uint64_t kMaxAttachmentBytes = 5 * 1048576;
constexpr size_t kAttachmentPiece = 54;  // 72 base64 characters a line
constexpr size_t kAttachmentFlushBytes = 5120;

const char kBoundary[] = "__MESSAGE__ID__54yg6f6h6y456345";
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

[[noreturn]] void fail(int code) { throw ECSmtp(code); }

bool holdsAny(const std::string& text, const char* chars, size_t count) {
    return text.find_first_of(chars, 0, count) != std::string::npos;
}

// CR, LF or NUL would end a header line early and let the rest be read as
// further headers or commands.
bool breaksHeader(const std::string& text) { return holdsAny(text, "\r\n\0", 3); }
// An address also stands between "<" and ">" in MAIL FROM and RCPT TO.
bool breaksAddress(const std::string& text) { return holdsAny(text, "\r\n\0<>", 5); }

// Fails with 408 when `text` would not fit the send buffer with its NUL.
const std::string& fitting(const std::string& text) {
    if (text.size() >= kBufferSize) fail(ECSmtp::kLackOfMemory);
    return text;
}

// The file name of a path: what follows its last "/".
std::string fileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string addressList(const std::vector<std::pair<std::string, std::string>>& list) {
    std::string text;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) text += ",";
        text += list[i].first + "<" + list[i].second + ">";
    }
    return text;
}

// A reply line without its line end, cut for a log line.
std::string forLog(const std::string& line) {
    std::string text = line.substr(0, std::min<size_t>(line.size(), 200));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

unsigned short mailServicePort() {
    servent entry{};
    servent* found = nullptr;
    char buffer[1024];
    if (getservbyname_r("mail", "tcp", &entry, buffer, sizeof buffer, &found) == 0 &&
        found != nullptr) {
        return ntohs(static_cast<uint16_t>(found->s_port));
    }
    return kDefaultPort;
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

namespace {

const char* textOf(int code) {
    switch (code) {
        case ECSmtp::kNoError:
            return "";
        case ECSmtp::kWsaStartup:
            return "Unable to initialise winsock2";
        case ECSmtp::kWsaVersion:
            return "Wrong version of the winsock2";
        case ECSmtp::kSendFailed:
            return "Function send() failed";
        case ECSmtp::kRecvFailed:
            return "Function recv() failed";
        case ECSmtp::kConnectFailed:
            return "Function connect failed";
        case ECSmtp::kUnknownServer:
            return "Unable to determine remote server";
        case ECSmtp::kInvalidSocket:
            return "Invalid winsock2 socket";
        case ECSmtp::kHostnameFailed:
            return "Function hostname() failed";
        case ECSmtp::kNonBlockingFailed:
            return "Function ioctlsocket() failed";
        case ECSmtp::kBadIpv4:
            return "Improper IPv4 address";
        case ECSmtp::kUndefinedHeader:
            return "Undefined message header";
        case ECSmtp::kUndefinedSender:
            return "Undefined mail sender";
        case ECSmtp::kUndefinedSubject:
            return "Undefined message subject";
        case ECSmtp::kUndefinedRecipient:
            return "Undefined at least one reciepent";
        case ECSmtp::kUndefinedLogin:
            return "Undefined user login";
        case ECSmtp::kUndefinedPassword:
            return "Undefined user password";
        case ECSmtp::kUndefinedRecipientMail:
            return "Undefined recipent mail";
        case ECSmtp::kMailFromFailed:
            return "Server returned error after sending MAIL FROM";
        case ECSmtp::kEhloFailed:
            return "Server returned error after sending EHLO";
        case ECSmtp::kAuthLoginFailed:
            return "Server returned error after sending AUTH LOGIN";
        case ECSmtp::kDataFailed:
            return "Server returned error after sending DATA";
        case ECSmtp::kQuitFailed:
            return "Server returned error after sending QUIT";
        case ECSmtp::kRcptToFailed:
            return "Server returned error after sending RCPT TO";
        case ECSmtp::kMessageBody:
            return "Error in message body";
        case ECSmtp::kConnectionClosed:
            return "Server has closed the connection";
        case ECSmtp::kServerNotReady:
            return "Server is not ready";
        case ECSmtp::kServerNotResponding:
            return "Server not responding";
        case ECSmtp::kFileNotExist:
            return "File not exist";
        case ECSmtp::kMessageTooBig:
            return "Message is too big";
        case ECSmtp::kBadLoginOrPassword:
            return "Bad login or password";
        case ECSmtp::kUndefinedResponse:
            return "Undefined xyz SMTP response";
        case ECSmtp::kLackOfMemory:
            return "Lack of memory";
        case ECSmtp::kTimeError:
            return "time() error";
        case ECSmtp::kRecvBufEmpty:
            return "RecvBuf is empty";
        case ECSmtp::kSendBufEmpty:
            return "SendBuf is empty";
        case ECSmtp::kOutOfMessageRange:
            return "Specified line number is out of message size";
        case ECSmtp::kTlsFailed:
            return "TLS could not be negotiated with the server";
        case ECSmtp::kTlsRequired:
            return "Server offers no TLS: the login is not sent in the clear";
        default:
            return "Undefined error id";
    }
}

}  // namespace

std::string ECSmtp::errorText() const { return textOf(code_); }

const char* ECSmtp::what() const noexcept { return textOf(code_); }

// One TCP connection to the server, optionally switched to TLS, with bounded
// waits. The waits poll the socket together with an eventfd that a time
// listener writes on every move of a fake clock, so a test's clock ends them;
// with the system clock the listener is never called. Closes what it opened
// on every path.
class CSmtp::Connection {
  public:
    // `deadline`: the process-clock time by which the whole conversation ends.
    // `owner`'s abort() wakes the waits and ends them.
    Connection(int64_t deadline, CSmtp& owner) : deadline_(deadline), owner_(owner) {
        wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wakeFd_ < 0) fail(ECSmtp::kWaitFailed);
        const int wake = wakeFd_;
        listener_ = pr::add_time_listener([wake] {
            uint64_t one = 1;
            [[maybe_unused]] ssize_t n = write(wake, &one, sizeof one);
        });
        std::lock_guard<std::mutex> guard(owner_.abortLock_);
        owner_.wakeFd_ = wakeFd_;
    }

    ~Connection() {
        {
            std::lock_guard<std::mutex> guard(owner_.abortLock_);
            owner_.wakeFd_ = -1;
        }
        if (ssl_ != nullptr) SSL_free(ssl_);
        if (ctx_ != nullptr) SSL_CTX_free(ctx_);
        if (fd_ >= 0) close(fd_);
        pr::remove_time_listener(listener_);
        close(wakeFd_);
    }

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void connect(const std::string& server, unsigned short configuredPort) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) fail(ECSmtp::kInvalidSocket);

        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(configuredPort != 0 ? configuredPort : mailServicePort());
        if (inet_pton(AF_INET, server.c_str(), &address.sin_addr) != 1) {
            addrinfo hints{};
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* found = nullptr;
            if (server.empty() || getaddrinfo(server.c_str(), nullptr, &hints, &found) != 0 ||
                found == nullptr) {
                ZK_LOG_WARN(network, "smtp: cannot resolve the mail server \"%s\"", server.c_str());
                fail(ECSmtp::kUnknownServer);
            }
            address.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
            freeaddrinfo(found);
        }
        loopback_ = (ntohl(address.sin_addr.s_addr) >> 24) == 127;

        const int flags = fcntl(fd_, F_GETFL);
        if (flags < 0 || fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
            fail(ECSmtp::kNonBlockingFailed);
        }
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return;
        if (errno != EINPROGRESS) {
            ZK_LOG_WARN(network, "smtp: connect to %s:%u failed: %s", server.c_str(),
                        ntohs(address.sin_port), std::strerror(errno));
            fail(ECSmtp::kConnectFailed);
        }
        wait(POLLOUT, ECSmtp::kConnectTimeout);
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            ZK_LOG_WARN(network, "smtp: connect to %s:%u failed: %s", server.c_str(),
                        ntohs(address.sin_port), std::strerror(error));
            fail(ECSmtp::kWaitFailed);
        }
    }

    // The server's address is a loopback one (127.0.0.0/8).
    bool loopback() const { return loopback_; }
    bool encrypted() const { return ssl_ != nullptr; }

    // The TLS handshake after the server's 220 to STARTTLS. The certificate
    // must chain to `caFile` (empty: the system's CAs) and name `host` (a
    // host name, or the IPv4 address the server was given as).
    void startTls(const std::string& host, const std::string& caFile) {
        // The server's 220 ends what it may say in the clear: anything after
        // it came from someone else, and must not be read as if under TLS.
        if (replies_.hasUnread()) {
            ZK_LOG_WARN(network, "smtp: bytes in the clear after the answer to STARTTLS");
            fail(ECSmtp::kTlsFailed);
        }
        ctx_ = SSL_CTX_new(TLS_client_method());
        if (ctx_ == nullptr) fail(ECSmtp::kTlsFailed);
        SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        const int loaded = caFile.empty()
                               ? SSL_CTX_set_default_verify_paths(ctx_)
                               : SSL_CTX_load_verify_locations(ctx_, caFile.c_str(), nullptr);
        if (loaded != 1) {
            ZK_LOG_WARN(network, "smtp: cannot load the trusted CAs from %s",
                        caFile.empty() ? "the system store" : caFile.c_str());
            fail(ECSmtp::kTlsFailed);
        }
        ssl_ = SSL_new(ctx_);
        if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1) fail(ECSmtp::kTlsFailed);
        in_addr numeric{};
        if (inet_pton(AF_INET, host.c_str(), &numeric) == 1) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str());
        } else {
            SSL_set_tlsext_host_name(ssl_, host.c_str());
            SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            if (SSL_set1_host(ssl_, host.c_str()) != 1) fail(ECSmtp::kTlsFailed);
        }
        for (;;) {
            ERR_clear_error();
            const int result = SSL_connect(ssl_);
            if (result == 1) break;
            const int reason = SSL_get_error(ssl_, result);
            if (reason == SSL_ERROR_WANT_READ) {
                wait(POLLIN, ECSmtp::kServerNotResponding);
            } else if (reason == SSL_ERROR_WANT_WRITE) {
                wait(POLLOUT, ECSmtp::kServerNotResponding);
            } else {
                const long verify = SSL_get_verify_result(ssl_);
                ZK_LOG_WARN(network, "smtp: TLS with %s failed: %s", host.c_str(),
                            verify != X509_V_OK ? X509_verify_cert_error_string(verify)
                                                : "handshake error");
                fail(ECSmtp::kTlsFailed);
            }
        }
        ZK_LOG_DEBUG(network, "smtp: %s with %s established", SSL_get_version(ssl_), host.c_str());
    }

    void sendText(const std::string& text) {
        fitting(text);
        size_t sent = 0;
        while (sent < text.size()) {
            short waitFor = POLLOUT;
            const ssize_t n = rawSend(text.data() + sent, text.size() - sent, &waitFor);
            if (n < 0) {
                wait(waitFor, ECSmtp::kServerNotResponding);
                continue;
            }
            if (n == 0) break;
            sent += static_cast<size_t>(n);
        }
    }

    // A whole reply (RFC 5321 section 4.2.1): returns the code of its last
    // line, -1 when it does not begin with three digits. `lines`, when given,
    // gets the text of every line after its code and separator. A line that
    // does not fit the 10240-byte buffers, or more than 100 lines, fail with
    // 408, a closed connection with 400.
    int readReply(std::vector<std::string>* lines = nullptr) {
        ReplyReader::Reply reply;
        for (;;) {
            const ReplyReader::Status status = replies_.next(&reply);
            if (status == ReplyReader::kReply) break;
            if (status == ReplyReader::kLineTooLong) {
                ZK_LOG_WARN(network, "smtp: a reply line is longer than %zu bytes",
                            ReplyReader::kMaxLine + 1);
                fail(ECSmtp::kLackOfMemory);
            }
            if (status == ReplyReader::kTooManyLines) {
                ZK_LOG_WARN(network, "smtp: a reply of more than %zu lines",
                            ReplyReader::kMaxLines);
                fail(ECSmtp::kLackOfMemory);
            }
            char chunk[4096];
            short waitFor = POLLIN;
            const ssize_t n = rawRecv(chunk, sizeof chunk, &waitFor);
            if (n < 0) {
                wait(waitFor, ECSmtp::kServerNotResponding);
                continue;
            }
            if (n == 0) {
                ZK_LOG_WARN(network, "smtp: the server closed the connection");
                fail(ECSmtp::kConnectionClosed);
            }
            replies_.append(chunk, static_cast<size_t>(n));
        }
        for (const std::string& line : reply.lines) {
            ZK_LOG_DEBUG(network, "smtp: < %s", forLog(line).c_str());
            if (lines != nullptr) lines->push_back(line.size() > 4 ? forLog(line.substr(4)) : "");
        }
        lastReply_ = reply.lines.back();
        return reply.code;
    }

    // Sends a command and reads its reply; `shown` stands for the command
    // in the log (credentials are never logged).
    int command(const std::string& text, const char* shown = nullptr,
                std::vector<std::string>* lines = nullptr) {
        if (shown != nullptr) {
            ZK_LOG_DEBUG(network, "smtp: > %s", shown);
        } else {
            ZK_LOG_DEBUG(network, "smtp: > %s", forLog(text).c_str());
        }
        sendText(text);
        return readReply(lines);
    }

    const std::string& lastReply() const { return lastReply_; }

  private:
    // Bytes sent, or -1 with the event to wait for in *waitFor.
    ssize_t rawSend(const char* data, size_t size, short* waitFor) {
        if (ssl_ == nullptr) {
            const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
            if (n >= 0) return n;
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return -1;
            ZK_LOG_WARN(network, "smtp: send failed: %s", std::strerror(errno));
            fail(ECSmtp::kSendFailed);
        }
        ERR_clear_error();
        const int n = SSL_write(ssl_, data, static_cast<int>(std::min<size_t>(size, 1 << 20)));
        if (n > 0) return n;
        const int reason = SSL_get_error(ssl_, n);
        if (reason == SSL_ERROR_WANT_WRITE || reason == SSL_ERROR_WANT_READ) {
            *waitFor = reason == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
            return -1;
        }
        ZK_LOG_WARN(network, "smtp: TLS send failed");
        fail(ECSmtp::kSendFailed);
    }

    // Bytes read, 0 at the end of the stream, or -1 with the event to wait
    // for in *waitFor.
    ssize_t rawRecv(char* data, size_t size, short* waitFor) {
        if (ssl_ == nullptr) {
            const ssize_t n = recv(fd_, data, size, 0);
            if (n >= 0) return n;
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return -1;
            ZK_LOG_WARN(network, "smtp: recv failed: %s", std::strerror(errno));
            fail(ECSmtp::kRecvFailed);
        }
        ERR_clear_error();
        const int n = SSL_read(ssl_, data, static_cast<int>(size));
        if (n > 0) return n;
        const int reason = SSL_get_error(ssl_, n);
        if (reason == SSL_ERROR_ZERO_RETURN) return 0;
        if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) {
            *waitFor = reason == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
            return -1;
        }
        ZK_LOG_WARN(network, "smtp: TLS receive failed");
        fail(ECSmtp::kRecvFailed);
    }

    // Waits for `events` on the socket up to 10 s of the process clock, and
    // never past the conversation's deadline; returns also on an error
    // condition of the socket (the following call reports it). A failed poll
    // gives 109, the end of the time `timeoutCode`.
    void wait(short events, int timeoutCode) {
        const int64_t deadline = std::min(pr::deadline_after(kWaitMs), deadline_);
        for (;;) {
            if (aborted()) {
                ZK_LOG_WARN(network, "smtp: the send was cut short");
                fail(ECSmtp::kConnectionClosed);
            }
            const int64_t left = std::max<int64_t>(0, deadline - pr::steady_ms());
            pollfd fds[2] = {{fd_, events, 0}, {wakeFd_, POLLIN, 0}};
            const int n = poll(fds, 2, static_cast<int>(std::min<int64_t>(left, kWaitMs)));
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(ECSmtp::kWaitFailed);
            }
            if (fds[0].revents & POLLNVAL) fail(ECSmtp::kWaitFailed);
            if (fds[0].revents != 0) return;
            if (fds[1].revents & POLLIN) {
                uint64_t count;
                [[maybe_unused]] ssize_t r = read(wakeFd_, &count, sizeof count);
            }
            if (pr::steady_ms() >= deadline) {
                if (deadline == deadline_) {
                    ZK_LOG_WARN(network, "smtp: the mail was not through in %lld ms",
                                static_cast<long long>(kDeadlineMs));
                } else {
                    ZK_LOG_WARN(network, "smtp: no answer from the server for %lld ms",
                                static_cast<long long>(kWaitMs));
                }
                fail(timeoutCode);
            }
        }
    }

    bool aborted() {
        std::lock_guard<std::mutex> guard(owner_.abortLock_);
        return owner_.aborted_;
    }

    int fd_ = -1;
    int wakeFd_ = -1;
    int64_t deadline_;
    CSmtp& owner_;
    bool loopback_ = false;
    pr::time_listener_id listener_ = 0;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    ReplyReader replies_;
    std::string lastReply_;
};

CSmtp::CSmtp() {
    char name[255];
    if (gethostname(name, sizeof name) != 0) fail(ECSmtp::kHostnameFailed);
    name[sizeof name - 1] = '\0';
    localHostName_ = name;
}

CSmtp::~CSmtp() = default;

void CSmtp::setCaFile(const std::string& path) { caFile_ = path; }

std::string CSmtp::messageId() const {
    unsigned char random[16];
    if (RAND_bytes(random, sizeof random) != 1) fail(ECSmtp::kTimeError);
    static const char kHex[] = "0123456789abcdef";
    std::string id = "<" + std::to_string(pr::wall_ms()) + ".";
    for (unsigned char b : random) {
        id += kHex[b >> 4];
        id += kHex[b & 15];
    }
    const size_t at = senderMail_.rfind('@');
    const std::string domain = at != std::string::npos && at + 1 < senderMail_.size()
                                   ? senderMail_.substr(at + 1)
                                   : localHostName_;
    return id + "@" + domain + ">";
}

void CSmtp::setServer(const std::string& name, unsigned short port) {
    serverName_ = name;
    serverPort_ = port;
}
void CSmtp::setLogin(const std::string& login) { login_ = login; }
void CSmtp::setPassword(const std::string& password) { password_ = password; }
void CSmtp::setSenderName(const std::string& name) { senderName_ = name; }
void CSmtp::setSenderMail(const std::string& address) { senderMail_ = address; }
void CSmtp::setReplyTo(const std::string& address) { replyTo_ = address; }
void CSmtp::setSubject(const std::string& subject) { subject_ = subject; }
void CSmtp::setMailer(const std::string& mailer) { mailer_ = mailer; }
void CSmtp::setPriority(int priority) { priority_ = priority; }

void CSmtp::addRecipient(const std::string& address, const std::string& name) {
    if (address.empty()) fail(ECSmtp::kUndefinedRecipientMail);
    recipients_.emplace_back(name, address);
}
void CSmtp::addCcRecipient(const std::string& address, const std::string& name) {
    if (address.empty()) fail(ECSmtp::kUndefinedRecipientMail);
    ccRecipients_.emplace_back(name, address);
}
void CSmtp::addBccRecipient(const std::string& address, const std::string& name) {
    if (address.empty()) fail(ECSmtp::kUndefinedRecipientMail);
    bccRecipients_.emplace_back(name, address);
}
void CSmtp::clearRecipients() { recipients_.clear(); }
void CSmtp::clearCcRecipients() { ccRecipients_.clear(); }
void CSmtp::clearBccRecipients() { bccRecipients_.clear(); }

void CSmtp::addAttachment(const std::string& path) { attachments_.push_back(path); }
void CSmtp::clearAttachments() { attachments_.clear(); }

void CSmtp::addBodyLine(const std::string& text) { body_.push_back(text); }
void CSmtp::clearBody() { body_.clear(); }

std::string CSmtp::bodyLine(size_t index) const {
    if (index >= body_.size()) fail(ECSmtp::kOutOfMessageRange);
    return body_[index];
}

void CSmtp::replaceBodyLine(size_t index, const std::string& text) {
    if (index >= body_.size()) fail(ECSmtp::kOutOfMessageRange);
    body_[index] = text;
}

void CSmtp::removeBodyLine(size_t index) {
    if (index >= body_.size()) fail(ECSmtp::kOutOfMessageRange);
    body_.erase(body_.begin() + static_cast<std::ptrdiff_t>(index));
}

void CSmtp::checkInput() const {
    if (breaksAddress(senderMail_)) fail(ECSmtp::kUndefinedSender);
    for (const auto* list : {&recipients_, &ccRecipients_, &bccRecipients_}) {
        for (const Address& entry : *list) {
            if (breaksAddress(entry.second)) fail(ECSmtp::kUndefinedRecipientMail);
            if (breaksHeader(entry.first)) fail(ECSmtp::kUndefinedHeader);
        }
    }
    for (const std::string* text : {&senderName_, &subject_, &mailer_, &replyTo_}) {
        if (breaksHeader(*text)) fail(ECSmtp::kUndefinedHeader);
    }
    for (const std::string& path : attachments_) {
        if (breaksHeader(fileName(path))) fail(ECSmtp::kUndefinedHeader);
    }
}

void CSmtp::send() {
    try {
        checkInput();
        Connection connection(pr::deadline_after(kDeadlineMs), *this);
        connection.connect(serverName_, serverPort_);
        runDialogue(connection);
    } catch (const ECSmtp& e) {
        ZK_LOG_WARN(network, "smtp: sending failed (%d, %s)", e.code(), e.errorText().c_str());
        throw;
    } catch (const std::bad_alloc&) {
        ZK_LOG_WARN(network, "smtp: sending failed: out of memory");
        fail(ECSmtp::kLackOfMemory);
    }
}

void CSmtp::abort() {
    std::lock_guard<std::mutex> guard(abortLock_);
    aborted_ = true;
    if (wakeFd_ >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
    }
}

void CSmtp::runDialogue(Connection& c) {
    if (c.readReply() != 220) fail(ECSmtp::kServerNotReady);
    std::vector<std::string> extensions;
    if (c.command("EHLO " + localHostName_ + "\r\n", nullptr, &extensions) != 250) {
        fail(ECSmtp::kEhloFailed);
    }
    const bool offersTls =
        std::any_of(extensions.begin(), extensions.end(), [](const std::string& line) {
            return strncasecmp(line.c_str(), "STARTTLS", 8) == 0 &&
                   (line.size() == 8 || line[8] == ' ');
        });
    if (offersTls) {
        if (c.command("STARTTLS\r\n") != 220) fail(ECSmtp::kTlsFailed);
        c.startTls(serverName_, caFile_);
        // The session starts afresh under TLS (RFC 3207 section 4.2).
        if (c.command("EHLO " + localHostName_ + "\r\n") != 250) fail(ECSmtp::kEhloFailed);
    } else if (!c.loopback()) {
        // The login would cross the network in the clear.
        ZK_LOG_WARN(network, "smtp: %s offers no STARTTLS: the login is not sent",
                    serverName_.c_str());
        fail(ECSmtp::kTlsRequired);
    }
    if (c.command("AUTH LOGIN\r\n") != 334) fail(ECSmtp::kAuthLoginFailed);

    if (login_.empty()) fail(ECSmtp::kUndefinedLogin);
    if (c.command(util::base64_encode(login_) + "\r\n", "(login)") != 334) {
        fail(ECSmtp::kUndefinedResponse);
    }
    if (password_.empty()) fail(ECSmtp::kUndefinedPassword);
    int code = c.command(util::base64_encode(password_) + "\r\n", "(password)");
    // Further challenges are not part of AUTH LOGIN; skip them as they come.
    for (int extra = 0; code == 334 && extra < kMaxReplyLines; ++extra) code = c.readReply();
    if (code == 535) fail(ECSmtp::kBadLoginOrPassword);
    if (code != 235) fail(ECSmtp::kUndefinedResponse);

    if (senderMail_.empty()) fail(ECSmtp::kUndefinedSender);
    if (c.command("MAIL FROM:<" + senderMail_ + ">\r\n") != 250) fail(ECSmtp::kMailFromFailed);

    if (recipients_.empty()) fail(ECSmtp::kUndefinedRecipient);
    // A refused recipient is counted and the next one tried; the mail goes
    // on while at least one "To" recipient is taken.
    size_t refused = 0;
    for (const Address& to : recipients_) {
        const int reply = c.command("RCPT TO:<" + to.second + ">\r\n");
        if (reply != 250 && reply != 251) {
            ZK_LOG_WARN(network, "smtp: recipient refused: %s", forLog(c.lastReply()).c_str());
            ++refused;
        }
    }
    if (refused == recipients_.size()) fail(ECSmtp::kRcptToFailed);
    for (const auto* list : {&ccRecipients_, &bccRecipients_}) {
        for (const Address& to : *list) {
            const int reply = c.command("RCPT TO:<" + to.second + ">\r\n");
            if (reply != 250 && reply != 251) {
                ZK_LOG_WARN(network, "smtp: recipient refused: %s", forLog(c.lastReply()).c_str());
            }
        }
    }

    if (c.command("DATA\r\n") != 354) fail(ECSmtp::kDataFailed);
    c.sendText(formatHeader());

    // Every line break inside a body line ends a line of its own, and a
    // line that begins with "." gets a second one (RFC 5321 section
    // 4.5.2), so no body text can end the data early.
    if (body_.empty()) c.sendText(" \r\n");
    for (const std::string& text : body_) {
        size_t start = 0;
        for (;;) {
            const size_t end = text.find_first_of("\r\n", start);
            std::string line = text.substr(start, end == std::string::npos ? end : end - start);
            if (!line.empty() && line[0] == '.') line.insert(0, 1, '.');
            c.sendText(fitting(line + "\r\n"));
            if (end == std::string::npos) break;
            start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        }
    }

    sendAttachments(c);
    if (!attachments_.empty()) c.sendText(std::string("\r\n--") + kBoundary + "--\r\n");

    ZK_LOG_DEBUG(network, "smtp: > (end of data)");
    c.sendText("\r\n.\r\n");
    if (c.readReply() != 250) fail(ECSmtp::kMessageBody);
    if (c.command("QUIT\r\n") != 221) fail(ECSmtp::kQuitFailed);
    ZK_LOG_DEBUG(network, "smtp: mail sent");
}

std::string CSmtp::formatHeader() const {
    const int64_t now = pr::wall_ms() / 1000;
    if (now <= 0) fail(ECSmtp::kTimeError);
    const time_t seconds = static_cast<time_t>(now);
    tm local{};
    if (localtime_r(&seconds, &local) == nullptr) fail(ECSmtp::kTimeError);
    if (recipients_.empty()) fail(ECSmtp::kUndefinedRecipient);
    if (senderMail_.empty()) fail(ECSmtp::kUndefinedSender);

    // RFC 5322 section 3.3: day of week, two-digit time fields and the zone.
    const long offset = local.tm_gmtoff / 60;
    const long zone = std::labs(offset);
    char date[96];
    std::snprintf(date, sizeof date, "Date: %s, %02d %s %d %02d:%02d:%02d %c%02ld%02ld\r\n",
                  kDays[local.tm_wday % 7], local.tm_mday, kMonths[local.tm_mon % 12],
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                  offset < 0 ? '-' : '+', zone / 60, zone % 60);
    std::string header = date;
    header += "Message-ID: " + messageId() + "\r\n";
    header += "From: " + senderName_ + " <" + senderMail_ + ">\r\n";
    if (!mailer_.empty()) header += "X-Mailer: " + mailer_ + "\r\n";
    if (!replyTo_.empty()) header += "Reply-To: " + replyTo_ + "\r\n";
    if (priority_ == 2) {
        header += "X-Priority: 2 (High)\r\n";
    } else if (priority_ == 4) {
        header += "X-Priority: 4 (Low)\r\n";
    } else {
        header += "X-Priority: 3 (Normal)\r\n";
    }
    header += "To: " + addressList(recipients_) + "\r\n";
    if (!ccRecipients_.empty()) header += "Cc: " + addressList(ccRecipients_) + "\r\n";
    if (!bccRecipients_.empty()) header += "Bcc: " + addressList(bccRecipients_) + "\r\n";
    header += subject_.empty() ? "Subject:  \r\n" : "Subject: " + subject_ + "\r\n";
    header += "MIME-Version: 1.0\r\n";
    if (!attachments_.empty()) {
        header += std::string("Content-Type: multipart/mixed; boundary=\"") + kBoundary + "\"\r\n";
        header += "\r\n";
        header += std::string("--") + kBoundary + "\r\n";
    }
    header += "Content-type: text/plain; charset=US-ASCII\r\n";
    header += "Content-Transfer-Encoding: 7bit\r\n\r\n";
    return fitting(header);
}

void CSmtp::sendAttachments(Connection& c) {
    uint64_t total = 0;
    for (const std::string& path : attachments_) {
        const std::string name = fileName(path);
        c.sendText(fitting(std::string("--") + kBoundary + "\r\n" +
                           "Content-Type: application/x-msdownload; name=\"" + name + "\"\r\n" +
                           "Content-Transfer-Encoding: base64\r\n" +
                           "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n"));

        std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rbe"));
        if (!file) {
            ZK_LOG_WARN(network, "smtp: cannot open the attachment \"%s\": %s", path.c_str(),
                        std::strerror(errno));
            fail(ECSmtp::kFileNotExist);
        }
        char piece[kAttachmentPiece];
        uint64_t size = 0;
        for (size_t n; (n = std::fread(piece, 1, sizeof piece, file.get())) > 0;) size += n;
        if (std::ferror(file.get())) fail(ECSmtp::kFileNotExist);
        total += size;
        if ((total & ~uint64_t(1023)) > kMaxAttachmentBytes) {
            ZK_LOG_WARN(network, "smtp: attachments of %llu bytes are too big",
                        static_cast<unsigned long long>(total));
            fail(ECSmtp::kMessageTooBig);
        }

        std::rewind(file.get());
        std::string text;
        size_t counted = 0;
        for (uint64_t i = 0; i < size / kAttachmentPiece + 1; ++i) {
            const size_t n = std::fread(piece, 1, sizeof piece, file.get());
            if (std::ferror(file.get())) fail(ECSmtp::kFileNotExist);
            text += util::base64_encode(std::string(piece, n)) + "\r\n";
            counted += n + 2;
            if (counted >= kAttachmentFlushBytes) {
                c.sendText(text);
                text.clear();
                counted = 0;
            }
        }
        if (!text.empty()) c.sendText(text);
    }
}

}  // namespace zindrok::smtp
