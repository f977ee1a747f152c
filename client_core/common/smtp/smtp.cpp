#include "client_core/common/smtp/smtp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "client_core/common/util/base64.h"

namespace zindrok::smtp {

namespace {

// The size of the send and receive buffers of the dialogue: every formatted
// command, header and line, and every reply line, must fit with its NUL.
constexpr size_t kBufferSize = 10240;
constexpr int64_t kWaitMs = 10000;
constexpr unsigned short kDefaultPort = 25;
// A reply of more lines than this is not an SMTP server talking.
constexpr int kMaxReplyLines = 100;
constexpr uint64_t kMaxAttachmentBytes = 5 * 1048576;
constexpr size_t kAttachmentPiece = 54;  // 72 base64 characters a line
constexpr size_t kAttachmentFlushBytes = 5120;

const char kBoundary[] = "__MESSAGE__ID__54yg6f6h6y456345";
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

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
        default:
            return "Undefined error id";
    }
}

}  // namespace

std::string ECSmtp::errorText() const { return textOf(code_); }

const char* ECSmtp::what() const noexcept { return textOf(code_); }

// One TCP connection to the server with bounded waits. The waits poll the
// socket together with an eventfd that a time listener writes on every move
// of a fake clock, so a test's clock ends them; with the system clock the
// listener is never called. Closes what it opened on every path.
class CSmtp::Connection {
  public:
    Connection() {
        wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wakeFd_ < 0) fail(ECSmtp::kWaitFailed);
        const int wake = wakeFd_;
        listener_ = pr::add_time_listener([wake] {
            uint64_t one = 1;
            [[maybe_unused]] ssize_t n = write(wake, &one, sizeof one);
        });
    }

    ~Connection() {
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

    void sendText(const std::string& text) {
        fitting(text);
        size_t sent = 0;
        while (sent < text.size()) {
            wait(POLLOUT, ECSmtp::kServerNotResponding);
            const ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
                ZK_LOG_WARN(network, "smtp: send failed: %s", std::strerror(errno));
                fail(ECSmtp::kSendFailed);
            }
            if (n == 0) break;
            sent += static_cast<size_t>(n);
        }
    }

    // One reply line with its line end. A line of kBufferSize - 1 bytes
    // without a line feed fails with 408, a closed connection with 400.
    std::string readLine() {
        std::string line;
        for (;;) {
            wait(POLLIN, ECSmtp::kServerNotResponding);
            char c;
            const ssize_t n = recv(fd_, &c, 1, 0);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
                ZK_LOG_WARN(network, "smtp: recv failed: %s", std::strerror(errno));
                fail(ECSmtp::kRecvFailed);
            }
            if (n == 0) {
                ZK_LOG_WARN(network, "smtp: the server closed the connection");
                fail(ECSmtp::kConnectionClosed);
            }
            line += c;
            if (c == '\n') return line;
            if (line.size() >= kBufferSize - 1) {
                ZK_LOG_WARN(network, "smtp: a reply line is longer than %zu bytes",
                            kBufferSize - 1);
                fail(ECSmtp::kLackOfMemory);
            }
        }
    }

    // A whole reply: its "xyz-" continuation lines and the last "xyz " line
    // (RFC 5321 section 4.2.1). Returns the code of the last line, -1 when
    // it does not begin with three digits.
    int readReply() {
        for (int lines = 0; lines < kMaxReplyLines; ++lines) {
            const std::string line = readLine();
            ZK_LOG_DEBUG(network, "smtp: < %s", forLog(line).c_str());
            lastReply_ = line;
            if (line.size() > 3 && line[3] == '-') continue;
            if (line.size() < 3 || !std::all_of(line.begin(), line.begin() + 3,
                                                [](char c) { return c >= '0' && c <= '9'; })) {
                return -1;
            }
            return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        }
        ZK_LOG_WARN(network, "smtp: a reply of more than %d lines", kMaxReplyLines);
        fail(ECSmtp::kLackOfMemory);
    }

    // Sends a command and reads its reply; `shown` stands for the command
    // in the log (credentials are never logged).
    int command(const std::string& text, const char* shown = nullptr) {
        if (shown != nullptr) {
            ZK_LOG_DEBUG(network, "smtp: > %s", shown);
        } else {
            ZK_LOG_DEBUG(network, "smtp: > %s", forLog(text).c_str());
        }
        sendText(text);
        return readReply();
    }

    const std::string& lastReply() const { return lastReply_; }

  private:
    // Waits up to 10 s of the process clock for `events` on the socket;
    // returns also on an error condition of the socket (the following call
    // reports it). A failed poll gives 109, the end of the time `timeoutCode`.
    void wait(short events, int timeoutCode) {
        const int64_t deadline = pr::deadline_after(kWaitMs);
        for (;;) {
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
                ZK_LOG_WARN(network, "smtp: no answer from the server for %lld ms",
                            static_cast<long long>(kWaitMs));
                fail(timeoutCode);
            }
        }
    }

    int fd_ = -1;
    int wakeFd_ = -1;
    pr::time_listener_id listener_ = 0;
    std::string lastReply_;
};

CSmtp::CSmtp() {
    char name[255];
    if (gethostname(name, sizeof name) != 0) fail(ECSmtp::kHostnameFailed);
    name[sizeof name - 1] = '\0';
    localHostName_ = name;
}

CSmtp::~CSmtp() = default;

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
        Connection connection;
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

void CSmtp::runDialogue(Connection& c) {
    if (c.readReply() != 220) fail(ECSmtp::kServerNotReady);
    if (c.command("EHLO " + localHostName_ + "\r\n") != 250) fail(ECSmtp::kEhloFailed);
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

    char date[96];
    std::snprintf(date, sizeof date, "Date: %d %s %d %d:%d:%d\r\n", local.tm_mday,
                  kMonths[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min,
                  local.tm_sec);
    std::string header = date;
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
