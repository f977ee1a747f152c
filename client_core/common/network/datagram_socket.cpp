#include "client_core/common/network/datagram_socket.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

#include "client_core/common/network/network_log.h"
#include "client_core/common/network/poll_thread.h"
#include "stack/loop/thread_checker.h"
#include "stack/net/status.h"

namespace zindrok::network {

namespace {

using log::kError;
using log::kWarn;

constexpr int kPortTries = 10;
constexpr unsigned kFirstPort = 1200;
constexpr unsigned kPortRange = 55000;

uint32_t random32() {
    thread_local std::mt19937 rng{std::random_device{}()};
    return rng();
}

uint32_t parse_ip(const std::string& text) {
    in_addr addr{};
    if (::inet_aton(text.c_str(), &addr) == 0) return INADDR_NONE;
    return ntohl(addr.s_addr);
}

// Errors an ICMP message (or a full queue) leaves on a UDP socket. They say
// nothing about this socket's health.
bool is_transient(int status) {
    for (int e : {ECONNREFUSED, ECONNRESET, EHOSTUNREACH, ENETUNREACH, EHOSTDOWN, ENETDOWN, EAGAIN,
                  EWOULDBLOCK, EINTR, EMSGSIZE}) {
        if (status == stack::net::status_from_errno(e)) return true;
    }
    return false;
}

}  // namespace

datagram_socket::datagram_socket(std::shared_ptr<network_service> service)
    : net_object(std::move(service)) {}

datagram_socket::~datagram_socket() {
    if (socket_) socket_->close();
}

std::shared_ptr<datagram_socket> datagram_socket::create(std::shared_ptr<network_service> service,
                                                         unsigned int ip, unsigned short port) {
    std::shared_ptr<datagram_socket> s(new datagram_socket(std::move(service)));
    if (port != 0) {
        s->bind_and_read(ip, port);
    } else {
        for (int i = 0; i < kPortTries && !s->socket_; ++i) {
            s->bind_and_read(ip, static_cast<unsigned short>(kFirstPort + random32() % kPortRange));
        }
    }
    if (!s->socket_) return nullptr;
    return s;
}

std::shared_ptr<datagram_socket> datagram_socket::create(std::shared_ptr<network_service> service,
                                                         const std::string& ip_text,
                                                         unsigned short port) {
    return create(std::move(service), parse_ip(ip_text), port);
}

bool datagram_socket::bind_and_read(unsigned int ip, unsigned short port) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    std::shared_ptr<stack::net::ActiveSocket> socket;
    if (stack::net::ActiveSocket::create_udp(service_->io_queue(), ip, port, this, &socket) !=
        stack::net::kOk) {
        return false;
    }
    if (socket->start_recvfrom(kMaxDatagram) != stack::net::kOk) return false;
    socket_ = std::move(socket);
    return true;
}

unsigned short datagram_socket::local_port() const {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    uint16_t port = 0;
    if (!socket_ || !socket_->local_address(nullptr, &port)) return 0;
    return port;
}

void datagram_socket::async_receive(const receive_handler& h) {
    if (service_->in_service_thread()) {
        install_receive_handler(h);
    } else {
        service_->post([self = shared_from_this(), h] { self->install_receive_handler(h); });
    }
}

void datagram_socket::async_send(const buffers& data, unsigned int ip, unsigned short port) {
    if (service_->in_service_thread()) {
        __async_send(data, ip, port);
    } else {
        service_->post(
            [self = shared_from_this(), data, ip, port] { self->__async_send(data, ip, port); });
    }
}

void datagram_socket::async_send(const buffers& data, const std::string& ip_text,
                                 unsigned short port) {
    async_send(data, parse_ip(ip_text), port);
}

void datagram_socket::close() {
    if (service_->in_service_thread()) {
        __close();
    } else {
        service_->post([self = shared_from_this()] { self->__close(); });
    }
}

void datagram_socket::install_receive_handler(const receive_handler& h) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    receive_handler old = std::move(handler_);
    handler_ = h;
}

void datagram_socket::__close() {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    handler_ = nullptr;
    if (socket_) {
        socket_->close();
        socket_.reset();
    }
    pending_block_.reset();
}

void datagram_socket::__async_send(const buffers& data, unsigned int ip, unsigned short port) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (!socket_) {
        ZK_NET_LOG(
            kWarn, "zindrok::network::datagram_socket::__async_send",
            "in datagram_socket::__async_send, socket is already closed, cannot send packet");
        return;
    }
    const size_t total = total_size(data);
    if (total > kMaxDatagram) {
        ZK_NET_LOG(kWarn, "zindrok::network::datagram_socket::__async_send",
                   "Packet length %zu too large for UDP, refuse to send", total);
        return;
    }
    std::unique_ptr<char[]> block(new char[total > 0 ? total : 1]);
    size_t at = 0;
    for (const buffer& piece : data) {
        if (piece.size() == 0) continue;
        std::memcpy(block.get() + at, piece.data(), piece.size());
        at += piece.size();
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(ip);
    to.sin_port = htons(port);
    size_t size = total;
    const int st = socket_->sendto(block.get(), &size, to, nullptr);
    if (st == stack::net::kPending) {
        pending_block_ = std::move(block);  // freed when the send completes or on close
        return;
    }
    if (st != stack::net::kOk) {
        ZK_NET_LOG(kError, "zindrok::network::datagram_socket::__async_send",
                   "UDP sending error %u", st);
    }
}

void datagram_socket::on_data_sent(stack::net::ActiveSocket&, void*, long sent) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    pending_block_.reset();
    if (sent < 0) {
        ZK_NET_LOG(kError, "zindrok::network::datagram_socket::__async_send",
                   "UDP sending error %u", static_cast<unsigned>(-sent));
    }
}

void datagram_socket::on_data_received_from(stack::net::ActiveSocket&, const std::uint8_t* data,
                                            std::size_t size, const sockaddr_in& from, int status) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    // The handler may drop the last other reference to this socket.
    auto keep = shared_from_this();
    if (status != stack::net::kOk) {
        if (is_transient(status)) {
            ZK_NET_LOG(kWarn, "zindrok::network::datagram_socket::handle_receive",
                       "UDP recv error %u, keep receiving", status);
            return;
        }
        ZK_NET_LOG(kError, "zindrok::network::datagram_socket::handle_receive",
                   "UDP recv error %u, close socket !!!!!!!!!!!!!", status);
        __close();
        return;
    }
    if (!handler_) return;
    buffer b(reinterpret_cast<const char*>(data), size);
    // A copy: the handler may replace itself.
    receive_handler h = handler_;
    h(b, ntohl(from.sin_addr.s_addr), ntohs(from.sin_port));
}

}  // namespace zindrok::network
