#include "stack/xmpp/tcp_stream.h"

#include <netdb.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace stack::xmpp {

bool IsBlockingError(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS;
}

TcpStream::TcpStream(stack::loop::Loop& loop) : loop_(loop) {}

TcpStream::~TcpStream() { Close(); }

void TcpStream::Watch() {
    uint32_t events = EPOLLIN;
    if (state_ == kConnecting || want_write_) events |= EPOLLOUT;
    loop_.watchFd(fd_, events, this);
}

int TcpStream::Connect(const ServerAddress& address) {
    if (state_ != kClosed) {
        error_ = EISCONN;
        return -1;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Numeric only: a name lookup here would block the loop.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string port = std::to_string(address.port);
    if (getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
        error_ = EINVAL;
        return -1;
    }
    fd_ = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd_ < 0) {
        error_ = errno;
        freeaddrinfo(found);
        return -1;
    }
    int result = ::connect(fd_, found->ai_addr, found->ai_addrlen);
    int err = errno;
    freeaddrinfo(found);
    eof_ = false;
    want_write_ = false;
    if (result == 0) {
        state_ = kConnected;
        error_ = 0;
        Watch();
        return 0;
    }
    error_ = err;
    if (!IsBlockingError(err)) {
        ::close(fd_);
        fd_ = -1;
        return -1;
    }
    state_ = kConnecting;
    Watch();
    return -1;
}

int TcpStream::Send(const void* bytes, size_t length) {
    if (state_ != kConnected) {
        error_ = ENOTCONN;
        return -1;
    }
    ssize_t sent = ::send(fd_, bytes, length, MSG_NOSIGNAL);
    if (sent < 0) {
        error_ = errno;
        if (IsBlockingError(error_) && !want_write_) {
            want_write_ = true;
            Watch();
        }
        return -1;
    }
    return static_cast<int>(sent);
}

int TcpStream::Recv(void* buffer, size_t capacity) {
    if (state_ != kConnected) {
        error_ = ENOTCONN;
        return -1;
    }
    ssize_t got = ::recv(fd_, buffer, capacity, 0);
    if (got < 0) {
        error_ = errno;
        return -1;
    }
    if (got == 0) eof_ = true;
    return static_cast<int>(got);
}

int TcpStream::Close() {
    if (fd_ >= 0) {
        loop_.unwatchFd(fd_);
        ::close(fd_);
        fd_ = -1;
    }
    state_ = kClosed;
    want_write_ = false;
    return 0;
}

void TcpStream::Fail(int code) {
    error_ = code;
    Close();
    SignalCloseEvent(this, code);
}

void TcpStream::onFdReady(int fd, uint32_t events) {
    if (fd != fd_) return;
    if (state_ == kConnecting) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            Fail(err);
            return;
        }
        if (!(events & EPOLLOUT)) return;
        state_ = kConnected;
        error_ = 0;
        Watch();
        SignalConnectEvent(this);
        return;
    }
    if (state_ != kConnected) return;
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
        SignalReadEvent(this);
        if (fd_ != fd || state_ != kConnected) return;  // closed by a reader
        if (eof_) {
            Fail(0);
            return;
        }
        if (events & (EPOLLHUP | EPOLLERR)) {
            int err = 0;
            socklen_t len = sizeof err;
            getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
            // A reader that left data unread is told again; an error or a
            // hang-up with nothing to read ends the stream.
            char probe;
            ssize_t left = ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
            if (left <= 0) {
                Fail(err != 0 ? err : (left == 0 ? 0 : errno));
                return;
            }
        }
    }
    if ((events & EPOLLOUT) && want_write_ && fd_ == fd && state_ == kConnected) {
        want_write_ = false;
        Watch();
        SignalWriteEvent(this);
    }
}

}  // namespace stack::xmpp
