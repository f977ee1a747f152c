#include "client_core/common/network/tcp_connection.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "client_core/common/network/network_log.h"
#include "client_core/common/network/poll_thread.h"
#include "stack/loop/thread_checker.h"
#include "stack/net/status.h"

namespace zindrok::network {

namespace {

using log::kError;
using log::kInfo;
using log::kTrace;
using log::kWarn;

}  // namespace

#define TCP_LOG(level, function, ...) \
    ZK_NET_LOG(level, "zindrok::network::tcp_connection::" function, __VA_ARGS__)

tcp_connection::tcp_connection(std::shared_ptr<network_service> service, int socket)
    : net_object(std::move(service)) {
    if (socket < 0) {
        socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (socket < 0) {
            TCP_LOG(kError, "tcp_connection", "pj_sock_socket, st = %u",
                    static_cast<unsigned>(stack::net::last_error_status()));
            return;
        }
    } else {
        connected_ = true;
    }
    init_active_sock(socket);
}

std::shared_ptr<tcp_connection> tcp_connection::create(std::shared_ptr<network_service> service) {
    return std::shared_ptr<tcp_connection>(new tcp_connection(std::move(service), -1));
}

std::shared_ptr<tcp_connection> tcp_connection::create(std::shared_ptr<network_service> service,
                                                       int socket) {
    if (socket < 0) return create(std::move(service));
    return std::shared_ptr<tcp_connection>(new tcp_connection(std::move(service), socket));
}

tcp_connection::~tcp_connection() {
    if (socket_) socket_->close();
    if (connect_timer_) connect_timer_->cancel();
}

void tcp_connection::init_active_sock(int socket) {
    set_tcpnodelay(socket);
    set_nosigpipe(socket);
    const int st = stack::net::ActiveSocket::create(
        service_->io_queue(), socket, stack::net::ActiveSocket::Type::kStream, this, &socket_);
    if (st != stack::net::kOk) {
        // create has closed the socket.
        TCP_LOG(kError, "init_active_sock", "unable to create active socket, st = %u",
                static_cast<unsigned>(st));
        socket_.reset();
        connected_ = false;
    }
}

bool tcp_connection::is_open() const { return socket_ && socket_->is_open(); }

bool tcp_connection::is_connected() const { return connected_; }

void tcp_connection::set_disconnect_handler(const disconnect_handler& h) {
    disconnect_handler old = std::move(disconnect_handler_);
    disconnect_handler_ = h;
}

void tcp_connection::async_connect(unsigned int ip, unsigned short port, const connect_handler& h,
                                   int timeout_ms) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    auto self = shared_from_this();
    if (!is_open()) {
        connect_handler_ = h;
        TCP_LOG(kWarn, "async_connect", "tcp socket is not open, connect fail");
        service_->post([self] { self->callback_connect_handler(false); });
        return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(ip);
    to.sin_port = htons(port);
    const int st = socket_->start_connect(to);
    connect_handler_ = h;
    self_ = self;
    if (st == stack::net::kOk) {
        connected_ = true;
        start_wanted_read();
        service_->post([self] { self->callback_connect_handler(true); });
    } else if (st == stack::net::kPending) {
        if (timeout_ms != kNoTimeout) {
            connect_timer_ = timer::create(service_);
            connect_timer_->async_wait(static_cast<unsigned>(std::max(timeout_ms, 0)),
                                       [self] { self->on_connect_timeout(); });
        }
    } else {
        TCP_LOG(kError, "async_connect", "pj_activesock_start_connect error, st = %u",
                static_cast<unsigned>(st));
        service_->post([self] { self->callback_connect_handler(false); });
    }
}

void tcp_connection::on_connect_complete(stack::net::ActiveSocket&, int status) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (connect_timer_) {
        connect_timer_->cancel();
        connect_timer_.reset();
    }
    connected_ = status == stack::net::kOk;
    const bool ok = connected_;
    if (ok) start_wanted_read();
    service_->post([self = shared_from_this(), ok] { self->callback_connect_handler(ok); });
}

void tcp_connection::on_connect_timeout() {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    auto keep = shared_from_this();
    if (connect_timer_) {
        connect_timer_->cancel();
        connect_timer_.reset();
    }
    connect_handler h = std::move(connect_handler_);
    connect_handler_ = nullptr;
    // The connect must not complete after its failure was reported. Only this
    // level's socket is closed: a derived connection's own connect handler is
    // what `h` reports to.
    tcp_connection::close();
    if (h) h(false);
}

void tcp_connection::callback_connect_handler(bool ok) {
    auto keep = shared_from_this();
    connect_handler h = std::move(connect_handler_);
    connect_handler_ = nullptr;
    if (h) h(ok);
    // A connection that failed to connect will never read: it no longer keeps
    // itself alive, so a user that lets it go does not leak it.
    if (!ok) self_.reset();
}

void tcp_connection::close() {
    if (socket_) {
        socket_->close();
        socket_.reset();
    }
    connect_handler_ = nullptr;
    disconnect_handler_ = nullptr;
    send_handler_ = nullptr;
    receive_handler_ = nullptr;
    if (connect_timer_) {
        connect_timer_->cancel();
        connect_timer_.reset();
    }
    connected_ = false;
    read_wanted_ = false;
    // Last: may drop the final reference; callers that go on hold their own.
    std::shared_ptr<tcp_connection> self = std::move(self_);
    self_.reset();
}

int tcp_connection::async_send(const buffer& b, const send_handler& h) {
    return __async_send(b, h, false);
}

int tcp_connection::async_send_all(const buffer& b, const send_handler& h) {
    send_total_ = static_cast<unsigned int>(b.size());
    return __async_send(b, h, true);
}

int tcp_connection::__async_send(const buffer& b, const send_handler& h, bool send_all) {
    if (!is_open()) {
        TCP_LOG(kError, "__async_send", "Error: send after socket is closed");
        return -1;
    }
    if (sending_) {
        TCP_LOG(kInfo, "__async_send",
                "There is data being sent now. Best practice: send your next data in your "
                "*send_handler*");
        return -1;
    }
    send_all_ = send_all;
    sending_ = true;
    send_handler_ = h;
    sending_buffer_ = b;
    std::size_t size = b.size();
    const int st = socket_->send(b.data(), &size, nullptr);
    if (st == stack::net::kPending) return 0;
    if (st == stack::net::kOk) {
        service_->post([self = shared_from_this(), size] {
            self->callback_send_handler(static_cast<unsigned int>(size));
        });
        return 0;
    }
    TCP_LOG(kError, "__async_send", "sock %ld, send error, status %u",
            static_cast<long>(socket_->fd()), static_cast<unsigned>(st));
    // A refused send ends the sending state, so the next send is not refused too.
    end_send();
    send_total_ = 0;
    return -1;
}

void tcp_connection::end_send() {
    sending_buffer_.clear();
    sending_ = false;
    send_all_ = false;
    send_handler_ = nullptr;
}

void tcp_connection::on_data_sent(stack::net::ActiveSocket& socket, void*, long sent) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (sent < 0) {
        // Never handed on as a byte count: the stream is broken, so the user
        // hears of it as a disconnection.
        TCP_LOG(kError, "__async_send", "sock %ld, send error, status %u",
                static_cast<long>(socket.fd()), static_cast<unsigned>(-sent));
        auto keep = shared_from_this();
        end_send();
        send_total_ = 0;
        callback_disconnect_handler();
        close();
        return;
    }
    const auto count = static_cast<unsigned int>(sent);
    service_->post([self = shared_from_this(), count] { self->callback_send_handler(count); });
}

void tcp_connection::callback_send_handler(unsigned int count) {
    TCP_LOG(kTrace, "callback_send_handler", "tcp_connection: sent length %u", count);
    if (!sending_) return;  // closed since
    send_handler h = send_handler_;
    if (send_all_ && count < sending_buffer_.size()) {
        TCP_LOG(kTrace, "callback_send_handler", "continue sending unfinished block");
        const buffer rest = sending_buffer_.subbuffer(count);
        end_send();
        __async_send(rest, h, true);
        return;
    }
    const unsigned int report = send_total_ != 0 ? send_total_ : count;
    send_total_ = 0;
    end_send();
    if (h) h(report);
}

int tcp_connection::async_receive(const receive_handler& h) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (!is_open()) return -1;
    // A socket that is not connected yet reports a hang-up when polled for
    // reading: reading starts once the connect has succeeded.
    if (connected_) {
        if (socket_->start_read(kReadSize) != stack::net::kOk) return -1;
    } else {
        read_wanted_ = true;
    }
    receive_handler_ = h;
    self_ = shared_from_this();
    return 0;
}

void tcp_connection::start_wanted_read() {
    if (!read_wanted_ || !is_open()) return;
    read_wanted_ = false;
    if (socket_->start_read(kReadSize) != stack::net::kOk) {
        TCP_LOG(kError, "async_receive", "cannot start reading on sock %ld",
                static_cast<long>(socket_->fd()));
    }
}

void tcp_connection::set_read_size(std::size_t n) { read_target_ = n == 0 ? buffer() : buffer(n); }

void tcp_connection::on_data_read(stack::net::ActiveSocket&, const std::uint8_t* data,
                                  std::size_t size, int status, std::size_t* remainder) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    *remainder = 0;
    TCP_LOG(kTrace, "on_data_read", "tcp_connection: recved data? %d, size %zu, status %d",
            data != nullptr ? 1 : 0, size, status);
    handle_receive(data, size, status);
}

void tcp_connection::handle_receive(const std::uint8_t* data, std::size_t size, int status) {
    if (size == 0) {
        if (status == stack::net::kEof) {
            TCP_LOG(kInfo, "handle_receive",
                    "tcp_connection: receive end-of-file code: %u, close tcp connection",
                    static_cast<unsigned>(status));
        } else {
            TCP_LOG(kError, "handle_receive",
                    "tcp_connection: receive error code %u, close tcp connection",
                    static_cast<unsigned>(status));
        }
        auto keep = shared_from_this();
        callback_disconnect_handler();
        close();
        return;
    }
    if (status != stack::net::kOk) return;
    auto keep = shared_from_this();  // a handler may drop the user's last reference
    deliver(data, size);
}

void tcp_connection::deliver(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    while (at < size) {
        if (read_target_.size() == 0) {
            buffer chunk(reinterpret_cast<const char*>(data + at), size - at);
            read_filled_ = 0;
            receive_handler h = receive_handler_;
            if (h) h(chunk);
            return;
        }
        const std::size_t n = std::min(read_target_.size() - read_filled_, size - at);
        read_target_.write(data + at, n, read_filled_);
        read_filled_ += n;
        at += n;
        if (read_filled_ == read_target_.size()) {
            buffer full = std::move(read_target_);
            read_target_ = buffer();
            read_filled_ = 0;
            receive_handler h = receive_handler_;
            if (h) h(full);
            if (!is_open()) return;  // the handler closed the connection
        }
    }
}

void tcp_connection::callback_disconnect_handler() {
    TCP_LOG(kTrace, "callback_disconnect_handler", "in callback_disconnect_handler");
    disconnect_handler h = std::move(disconnect_handler_);
    disconnect_handler_ = nullptr;
    if (h) h();
}

}  // namespace zindrok::network
