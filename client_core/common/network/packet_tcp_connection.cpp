#include "client_core/common/network/packet_tcp_connection.h"

#include <utility>

#include "client_base/sys/clock.h"
#include "client_core/common/network/network_log.h"
#include "client_core/common/network/poll_thread.h"
#include "stack/loop/thread_checker.h"

namespace zindrok::network {

namespace {

using log::kError;
using log::kWarn;

uint32_t read_length(const char* p, bool network_order) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    if (network_order) {
        return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    }
    // The machine's own order, least significant byte first on x86.
    return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

void write_length(char* p, uint32_t n, bool network_order) {
    for (int i = 0; i < 4; ++i) {
        const int shift = network_order ? 24 - 8 * i : 8 * i;
        p[i] = static_cast<char>((n >> shift) & 0xFF);
    }
}

}  // namespace

// ---- basic_packet_tcp_connection ----

basic_packet_tcp_connection::basic_packet_tcp_connection(std::shared_ptr<network_service> service,
                                                         int socket, bool network_byte_order)
    : tcp_connection(std::move(service), socket), network_byte_order_(network_byte_order) {}

basic_packet_tcp_connection::~basic_packet_tcp_connection() = default;

std::shared_ptr<basic_packet_tcp_connection> basic_packet_tcp_connection::create(
    std::shared_ptr<network_service> service, bool network_byte_order) {
    return std::shared_ptr<basic_packet_tcp_connection>(
        new basic_packet_tcp_connection(std::move(service), -1, network_byte_order));
}

std::shared_ptr<basic_packet_tcp_connection> basic_packet_tcp_connection::create(
    std::shared_ptr<network_service> service, int socket, bool network_byte_order) {
    if (socket < 0) return create(std::move(service), network_byte_order);
    return std::shared_ptr<basic_packet_tcp_connection>(
        new basic_packet_tcp_connection(std::move(service), socket, network_byte_order));
}

int basic_packet_tcp_connection::async_send(const buffer& packet, const send_handler& h) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (sending_) {
        ZK_NET_LOG(kWarn, "zindrok::network::basic_packet_tcp_connection::async_send",
                   "basic_packet_tcp_connection: there is data being sent now. Best practice: "
                   "send your next data in your *send_handler*");
        return -1;
    }
    if (packet.size() > kMaxPacket) {
        ZK_NET_LOG(kError, "zindrok::network::basic_packet_tcp_connection::async_send",
                   "Send packet length %zu exceeds max length %zu, refuse to send", packet.size(),
                   kMaxPacket);
        return -1;
    }
    buffer header(4);
    write_length(header.data(), static_cast<uint32_t>(packet.size()), network_byte_order_);
    send_handler_ = h;
    sending_ = true;
    auto self = shared_packet();
    const int r = tcp_connection::async_send_all(
        header, [self, packet](unsigned int) { self->handle_header_sent_for_packet_tcp(packet); });
    if (r != 0) {
        sending_ = false;
        send_handler_ = nullptr;
    }
    return r;
}

int basic_packet_tcp_connection::async_send_all(const buffer& packet, const send_handler& h) {
    return basic_packet_tcp_connection::async_send(packet, h);
}

void basic_packet_tcp_connection::handle_header_sent_for_packet_tcp(const buffer& packet) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    auto self = shared_packet();
    if (tcp_connection::async_send_all(
            packet, [self](unsigned int count) { self->handle_send_for_packet_tcp(count); }) != 0) {
        // Closed meanwhile: the packet is lost with the connection.
        sending_ = false;
        send_handler_ = nullptr;
    }
}

void basic_packet_tcp_connection::handle_send_for_packet_tcp(unsigned int count) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    sending_ = false;
    send_handler h = std::move(send_handler_);
    send_handler_ = nullptr;
    if (h) h(count);
}

int basic_packet_tcp_connection::async_receive(const receive_handler& h) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    auto self = shared_packet();
    const int r = tcp_connection::async_receive(
        [self](const buffer& b) { self->handle_receive_for_packet_tcp(b); });
    if (r != 0) return r;
    set_read_size(4);
    expecting_length_ = true;
    packet_handler_ = h;
    return 0;
}

void basic_packet_tcp_connection::handle_receive_for_packet_tcp(const buffer& b) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (!expecting_length_) {
        set_read_size(4);
        expecting_length_ = true;
        receive_handler h = packet_handler_;
        if (h) h(b);
        return;
    }
    const uint32_t length = read_length(b.data(), network_byte_order_);
    if (length > kMaxPacket) {
        ZK_NET_LOG(kError,
                   "zindrok::network::basic_packet_tcp_connection::handle_receive_for_packet_tcp",
                   "Receive packet length %u exceeds max length %zu, close the connection\n",
                   length, kMaxPacket);
        disconnect_handler h = disconnect_handler_;
        close();
        if (h) h();
        return;
    }
    if (length == 0) {
        // An empty packet: delivered as such, and the next 4 bytes are a length again.
        set_read_size(4);
        receive_handler h = packet_handler_;
        if (h) h(buffer());
        return;
    }
    set_read_size(length);
    expecting_length_ = false;
}

void basic_packet_tcp_connection::set_disconnect_handler(const disconnect_handler& h) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    disconnect_handler_ = h;
    auto self = shared_packet();
    tcp_connection::set_disconnect_handler([self] { self->handle_disconnect_for_packet_tcp(); });
}

void basic_packet_tcp_connection::handle_disconnect_for_packet_tcp() {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    disconnect_handler h = std::move(disconnect_handler_);
    disconnect_handler_ = nullptr;
    if (h) h();
}

void basic_packet_tcp_connection::close() {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    packet_handler_ = nullptr;
    send_handler_ = nullptr;
    disconnect_handler_ = nullptr;
    tcp_connection::close();
}

// ---- packet_tcp_connection ----

packet_tcp_connection::packet_tcp_connection(std::shared_ptr<network_service> service, int socket,
                                             bool network_byte_order)
    : basic_packet_tcp_connection(std::move(service), socket, network_byte_order),
      ready_(socket >= 0) {}

packet_tcp_connection::~packet_tcp_connection() = default;

std::shared_ptr<packet_tcp_connection> packet_tcp_connection::create(
    std::shared_ptr<network_service> service, bool network_byte_order) {
    return std::shared_ptr<packet_tcp_connection>(
        new packet_tcp_connection(std::move(service), -1, network_byte_order));
}

std::shared_ptr<packet_tcp_connection> packet_tcp_connection::create(
    std::shared_ptr<network_service> service, int socket, bool network_byte_order) {
    if (socket < 0) return create(std::move(service), network_byte_order);
    return std::shared_ptr<packet_tcp_connection>(
        new packet_tcp_connection(std::move(service), socket, network_byte_order));
}

void packet_tcp_connection::set_queue_limits(unsigned max_packets, uint64_t max_age_ms) {
    max_queued_ = max_packets;
    max_age_ms_ = max_age_ms;
}

int packet_tcp_connection::async_send(const buffer& packet, const send_handler&) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    const int64_t now = pr::steady_ms();
    if (queue_.size() >= max_queued_) {
        ZK_NET_LOG(kWarn, "zindrok::network::packet_tcp_connection::async_send",
                   "packet queue size is too big (size >= %u) and drop packet with size %zu",
                   max_queued_, packet.size());
        return -1;
    }
    queue_.push_back(entry{packet, now});
    if (queue_.size() == 1 && ready_) send_front();
    return 0;
}

void packet_tcp_connection::send_front() {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    auto self = std::static_pointer_cast<packet_tcp_connection>(shared_from_this());
    while (!queue_.empty() && is_open()) {
        const int r = basic_packet_tcp_connection::async_send(
            queue_.front().packet, [self](unsigned int count) { self->handle_send(count); });
        if (r == 0) return;
        // Nothing follows a refused send: drop the packet so the rest can go.
        ZK_NET_LOG(kWarn, "zindrok::network::packet_tcp_connection::send_front",
                   "send refused, drop packet with size %zu", queue_.front().packet.size());
        queue_.pop_front();
    }
}

void packet_tcp_connection::handle_send(unsigned int) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (!queue_.empty()) queue_.pop_front();
    const int64_t now = pr::steady_ms();
    while (!queue_.empty()) {
        const uint64_t age = static_cast<uint64_t>(now - queue_.front().enqueued_ms);
        if (age <= max_age_ms_) break;
        ZK_NET_LOG(kWarn, "zindrok::network::packet_tcp_connection::handle_send",
                   "packet queue size is too big (oldest packet is %llu msec old) and drop packet "
                   "with size %zu",
                   static_cast<unsigned long long>(age), queue_.front().packet.size());
        queue_.pop_front();
    }
    send_front();
}

void packet_tcp_connection::async_connect(unsigned int ip, unsigned short port,
                                          const connect_handler& h, int timeout_ms) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    connect_handler_ = h;
    auto self = std::static_pointer_cast<packet_tcp_connection>(shared_from_this());
    tcp_connection::async_connect(
        ip, port, [self](bool connected) { self->handle_connect(connected); }, timeout_ms);
}

void packet_tcp_connection::handle_connect(bool connected) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    connect_handler h = std::move(connect_handler_);
    connect_handler_ = nullptr;
    // Only a connection that is up may send; a failed one keeps its queue
    // until it is closed.
    if (connected) {
        ready_ = true;
        send_front();
    }
    if (h) h(connected);
}

void packet_tcp_connection::close() {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    connect_handler_ = nullptr;
    queue_.clear();
    ready_ = false;
    basic_packet_tcp_connection::close();
}

}  // namespace zindrok::network
