#include "stack/net/active_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "stack/loop/thread_checker.h"
#include "stack/net/io_queue.h"
#include "stack/net/status.h"

namespace stack::net {

namespace {

// Reads per readiness event: enough to drain a burst, few enough that one busy
// socket cannot hold the poll thread.
constexpr int kReadsPerEvent = 16;

int set_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return last_error_status();
    return kOk;
}

}  // namespace

void ActiveSocket::Handler::on_data_read(ActiveSocket&, const std::uint8_t*, std::size_t, int,
                                         std::size_t*) {}
void ActiveSocket::Handler::on_data_received_from(ActiveSocket&, const std::uint8_t*, std::size_t,
                                                  const sockaddr_in&, int) {}
void ActiveSocket::Handler::on_data_sent(ActiveSocket&, void*, long) {}
void ActiveSocket::Handler::on_accept_complete(ActiveSocket&, int fd, const sockaddr_in&, int) {
    if (fd >= 0) ::close(fd);
}
void ActiveSocket::Handler::on_connect_complete(ActiveSocket&, int) {}

ActiveSocket::ActiveSocket(IoQueue& queue, int fd, Type type, Handler* handler)
    : queue_(queue), fd_(fd), type_(type), handler_(handler) {}

// The last reference may drop on any thread: no poll can be using the socket
// then, since a poll holds a reference while it runs the callbacks.
ActiveSocket::~ActiveSocket() { close_fd(); }

int ActiveSocket::create(IoQueue& queue, int fd, Type type, Handler* handler,
                         std::shared_ptr<ActiveSocket>* out) {
    if (fd < 0 || out == nullptr) {
        if (fd >= 0) ::close(fd);
        return kInvalid;
    }
    const int st = set_nonblocking(fd);
    if (st != kOk) {
        ::close(fd);
        return st;
    }
    std::shared_ptr<ActiveSocket> socket(new ActiveSocket(queue, fd, type, handler));
    socket->key_ = queue.attach(socket);
    *out = std::move(socket);
    return kOk;
}

int ActiveSocket::create_udp(IoQueue& queue, std::uint32_t ip, std::uint16_t port, Handler* handler,
                             std::shared_ptr<ActiveSocket>* out) {
    if (out == nullptr) return kInvalid;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return last_error_status();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(ip);
    addr.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        const int st = last_error_status();
        ::close(fd);
        return st;
    }
    return create(queue, fd, Type::kDatagram, handler, out);
}

void ActiveSocket::close() {
    VEMBA_DCHECK_THREAD(queue_.on_poll_thread());
    close_fd();
}

void ActiveSocket::close_fd() {
    if (fd_ < 0) return;
    queue_.watch(key_, fd_, watched_, 0);
    queue_.detach(key_);
    ::close(fd_);
    fd_ = -1;
    watched_ = 0;
    read_op_ = ReadOp::kNone;
    read_buffer_.clear();
    read_buffer_.shrink_to_fit();
    read_kept_ = 0;
    connecting_ = false;
    send_pending_ = false;
    pending_ = PendingSend{};
}

void ActiveSocket::set_handler(Handler* handler) {
    VEMBA_DCHECK_THREAD(queue_.on_poll_thread());
    handler_ = handler;
}

bool ActiveSocket::local_address(std::uint32_t* ip, std::uint16_t* port) const {
    VEMBA_DCHECK_THREAD(queue_.on_poll_thread());
    if (fd_ < 0) return false;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        addr.sin_family != AF_INET)
        return false;
    if (ip != nullptr) *ip = ntohl(addr.sin_addr.s_addr);
    if (port != nullptr) *port = ntohs(addr.sin_port);
    return true;
}

int ActiveSocket::update_watch() {
    std::uint32_t events = 0;
    if (read_op_ != ReadOp::kNone) events |= EPOLLIN;
    if (connecting_ || send_pending_) events |= EPOLLOUT;
    const int st = queue_.watch(key_, fd_, watched_, events);
    if (st == kOk) watched_ = events;
    return st;
}

int ActiveSocket::start_read(std::size_t buffer_size) {
    VEMBA_DCHECK_THREAD(queue_.on_poll_thread());
    if (fd_ < 0 || buffer_size == 0) return kInvalid;
    if (type_ != Type::kStream) return kNotSupported;
    read_buffer_.assign(buffer_size, 0);
    read_kept_ = 0;
    read_op_ = ReadOp::kRead;
    return update_watch();
}

int ActiveSocket::start_recvfrom(std::size_t buffer_size) {
    VEMBA_DCHECK_THREAD(queue_.on_poll_thread());
    if (fd_ < 0 || buffer_size == 0) return kInvalid;
    if (type_ != Type::kDatagram) return kNotSupported;
    read_buffer_.assign(buffer_size, 0);
    read_op_ = ReadOp::kRecvFrom;
    return update_watch();
}

int ActiveSocket::start_accept() {
    VEMBA_DCHECK_THREAD(queue_.on_poll_thread());
    if (fd_ < 0) return kInvalid;
    if (type_ != Type::kStream) return kNotSupported;
    read_op_ = ReadOp::kAccept;
    return update_watch();
}

int ActiveSocket::start_connect(const sockaddr_in& to) {
    VEMBA_DCHECK_THREAD(queue_.on_poll_thread());
    if (fd_ < 0) return kInvalid;
    if (type_ != Type::kStream) return kNotSupported;
    if (connecting_ || send_pending_) return status_from_errno(EALREADY);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return kOk;
    if (errno != EINPROGRESS) return last_error_status();
    connecting_ = true;
    const int st = update_watch();
    if (st != kOk) {
        connecting_ = false;
        return st;
    }
    return kPending;
}

int ActiveSocket::send(const void* data, std::size_t* size, void* token) {
    VEMBA_DCHECK_THREAD(queue_.on_poll_thread());
    return start_send(data, size, nullptr, token);
}

int ActiveSocket::sendto(const void* data, std::size_t* size, const sockaddr_in& to, void* token) {
    VEMBA_DCHECK_THREAD(queue_.on_poll_thread());
    return start_send(data, size, &to, token);
}

int ActiveSocket::sendto_now(const void* data, std::size_t size, const sockaddr_in& to) {
    VEMBA_DCHECK_THREAD(queue_.on_poll_thread());
    if (fd_ < 0 || type_ != Type::kDatagram || (data == nullptr && size != 0)) return kInvalid;
    if (send_pending_) return status_from_errno(EAGAIN);
    ssize_t n;
    do {
        n = ::sendto(fd_, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return last_error_status();
    return kOk;
}

int ActiveSocket::start_send(const void* data, std::size_t* size, const sockaddr_in* to,
                             void* token) {
    if (fd_ < 0 || size == nullptr || (data == nullptr && *size != 0)) return kInvalid;
    if (connecting_ || send_pending_) return status_from_errno(EAGAIN);
    ssize_t n;
    if (type_ == Type::kStream) {
        n = ::send(fd_, data, *size, MSG_NOSIGNAL);
    } else if (to != nullptr) {
        n = ::sendto(fd_, data, *size, 0, reinterpret_cast<const sockaddr*>(to), sizeof *to);
    } else {
        n = ::send(fd_, data, *size, 0);
    }
    if (n >= 0 && static_cast<std::size_t>(n) == *size) return kOk;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return last_error_status();
    }
    // Would block (or a stream took part of it): the rest goes out when writable.
    pending_ = PendingSend{};
    pending_.data = static_cast<const std::uint8_t*>(data);
    pending_.size = *size;
    pending_.done = (n > 0 && type_ == Type::kStream) ? static_cast<std::size_t>(n) : 0;
    pending_.token = token;
    if (to != nullptr) {
        pending_.has_address = true;
        pending_.to = *to;
    }
    send_pending_ = true;
    const int st = update_watch();
    if (st != kOk) {
        send_pending_ = false;
        pending_ = PendingSend{};
        return st;
    }
    return kPending;
}

void ActiveSocket::clear_socket_error() {
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
}

void ActiveSocket::handle_events(std::uint32_t events) {
    if (fd_ < 0) return;
    const bool failed = (events & (EPOLLERR | EPOLLHUP)) != 0;
    if ((events & EPOLLOUT) || (failed && (connecting_ || send_pending_))) handle_writable();
    if (fd_ < 0) return;
    if ((events & EPOLLIN) || failed) {
        if (read_op_ != ReadOp::kNone) {
            handle_readable();
        } else if (events & EPOLLERR) {
            clear_socket_error();
        }
    }
}

void ActiveSocket::handle_writable() {
    if (connecting_) {
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        connecting_ = false;
        update_watch();
        if (handler_ != nullptr) handler_->on_connect_complete(*this, status_from_errno(err));
        return;
    }
    if (!send_pending_) return;
    for (;;) {
        const std::uint8_t* p = pending_.data + pending_.done;
        const std::size_t left = pending_.size - pending_.done;
        ssize_t n;
        if (type_ == Type::kStream) {
            n = ::send(fd_, p, left, MSG_NOSIGNAL);
        } else if (pending_.has_address) {
            n = ::sendto(fd_, p, left, 0, reinterpret_cast<const sockaddr*>(&pending_.to),
                         sizeof pending_.to);
        } else {
            n = ::send(fd_, p, left, 0);
        }
        long result;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            result = -static_cast<long>(last_error_status());
        } else {
            pending_.done += static_cast<std::size_t>(n);
            if (type_ == Type::kStream && pending_.done < pending_.size) continue;
            result = static_cast<long>(type_ == Type::kStream ? pending_.size
                                                              : static_cast<std::size_t>(n));
        }
        void* token = pending_.token;
        send_pending_ = false;
        pending_ = PendingSend{};
        update_watch();
        if (handler_ != nullptr) handler_->on_data_sent(*this, token, result);
        return;
    }
}

void ActiveSocket::handle_readable() {
    switch (read_op_) {
        case ReadOp::kRead:
            read_stream();
            break;
        case ReadOp::kRecvFrom:
            read_datagrams();
            break;
        case ReadOp::kAccept:
            accept_connections();
            break;
        case ReadOp::kNone:
            break;
    }
}

void ActiveSocket::read_stream() {
    for (int i = 0; i < kReadsPerEvent && fd_ >= 0 && read_op_ == ReadOp::kRead; ++i) {
        const std::size_t capacity = read_buffer_.size();
        const ssize_t n = ::recv(fd_, read_buffer_.data() + read_kept_, capacity - read_kept_, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            // End of stream or a read error: reading stops, so a level-triggered
            // hang-up cannot spin the poll thread.
            const int status = n == 0 ? kEof : last_error_status();
            read_op_ = ReadOp::kNone;
            read_kept_ = 0;
            update_watch();
            std::size_t remainder = 0;
            if (handler_ != nullptr) {
                handler_->on_data_read(*this, read_buffer_.data(), 0, status, &remainder);
            }
            return;
        }
        const std::size_t size = read_kept_ + static_cast<std::size_t>(n);
        std::size_t remainder = 0;
        if (handler_ != nullptr) {
            handler_->on_data_read(*this, read_buffer_.data(), size, kOk, &remainder);
        }
        if (fd_ < 0 || read_op_ != ReadOp::kRead) return;
        // A remainder that fills the whole buffer would leave no room to read: it
        // is dropped rather than stall the stream.
        if (remainder >= capacity || remainder > size) remainder = 0;
        if (remainder > 0) {
            std::memmove(read_buffer_.data(), read_buffer_.data() + size - remainder, remainder);
        }
        read_kept_ = remainder;
    }
}

void ActiveSocket::read_datagrams() {
    for (int i = 0; i < kReadsPerEvent && fd_ >= 0 && read_op_ == ReadOp::kRecvFrom; ++i) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        // MSG_TRUNC reports a datagram's real length, so one larger than the
        // buffer is refused instead of handed over cut short.
        const ssize_t n = ::recvfrom(fd_, read_buffer_.data(), read_buffer_.size(), MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (handler_ == nullptr) continue;
        if (n < 0) {
            handler_->on_data_received_from(*this, read_buffer_.data(), 0, from,
                                            last_error_status());
        } else if (static_cast<std::size_t>(n) > read_buffer_.size()) {
            handler_->on_data_received_from(*this, read_buffer_.data(), 0, from,
                                            status_from_errno(EMSGSIZE));
        } else {
            handler_->on_data_received_from(*this, read_buffer_.data(), static_cast<std::size_t>(n),
                                            from, kOk);
        }
    }
}

void ActiveSocket::accept_connections() {
    for (int i = 0; i < kReadsPerEvent && fd_ >= 0 && read_op_ == ReadOp::kAccept; ++i) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd =
            ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            if (handler_ != nullptr) {
                handler_->on_accept_complete(*this, fd, peer, kOk);
            } else {
                ::close(fd);
            }
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        // A connection that died in the backlog is the peer's problem, not ours.
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        const int status = last_error_status();
        read_op_ = ReadOp::kNone;
        update_watch();
        if (handler_ != nullptr) handler_->on_accept_complete(*this, -1, sockaddr_in{}, status);
        return;
    }
}

}  // namespace stack::net
