#include "client_core/common/network/udp_proxy_over_tcp_client.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>

#include "client_core/common/network/network_log.h"
#include "client_core/common/network/poll_thread.h"
#include "stack/loop/thread_checker.h"
#include "stack/net/status.h"

namespace zindrok::network {
namespace {

using log::kError;
using log::kInfo;
using log::kWarn;
using stack::net::HookedSocket;
using stack::net::kInvalid;
using stack::net::kOk;
namespace passthrough = stack::net::passthrough;

#define PROXY_FN(name) "zindrok::network::udp_proxy_over_tcp_client::" name

// The proxy setting (poll thread): relay address and TCP port, 0 when off.
unsigned int g_proxy_ip = 0;
unsigned short g_proxy_port = 0;

zk_udp_proxy_client* proxied(HookedSocket* socket) {
    return socket != nullptr && socket->proxied == stack::net::kProxiedSocketMarker
               ? static_cast<zk_udp_proxy_client*>(socket)
               : nullptr;
}

void install_receive_handler(zk_udp_proxy_client* record) {
    record->client->set_receive_handler(
        [record](const buffer& data, unsigned int ip, unsigned short port) {
            handle_client_receive(record, data, ip, port);
        });
}

}  // namespace

udp_proxy_over_tcp_client::udp_proxy_over_tcp_client(std::shared_ptr<network_service> service,
                                                     unsigned int ip, unsigned short port)
    : net_object(std::move(service)), ip_(ip), port_(port) {}

udp_proxy_over_tcp_client::~udp_proxy_over_tcp_client() {
    receive_handler_ = nullptr;
    connection_.reset();
}

std::shared_ptr<udp_proxy_over_tcp_client> udp_proxy_over_tcp_client::create(
    std::shared_ptr<network_service> service, unsigned int ip, unsigned short port) {
    std::shared_ptr<udp_proxy_over_tcp_client> client(
        new udp_proxy_over_tcp_client(std::move(service), ip, port));
    client->self_ = client;
    client->connect();
    return client;
}

void udp_proxy_over_tcp_client::connect() {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    state_ = kConnecting;
    connection_ = packet_tcp_connection::create(service_, false);
    if (!connection_) {
        handle_connect(false);
        return;
    }
    connection_->set_queue_limits(kQueuePackets, kQueueAgeMs);
    auto self = shared_from_this();
    connection_->async_connect(
        ip_, port_, [self](bool ok) { self->handle_connect(ok); }, -1);
    if (connection_) connection_->set_disconnect_handler([self] { self->handle_disconnect(); });
}

void udp_proxy_over_tcp_client::handle_connect(bool ok) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    ZK_NET_LOG(kInfo, PROXY_FN("handle_connect"), "udp_proxy_over_tcp_client connect succ %d",
               ok ? 1 : 0);
    if (!ok) {
        state_ = kFailed;
        return;
    }
    state_ = kConnected;
    if (!connection_) return;
    auto self = shared_from_this();
    connection_->async_receive([self](const buffer& packet) { self->handle_receive(packet); });
}

void udp_proxy_over_tcp_client::handle_disconnect() {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    ZK_NET_LOG(kInfo, PROXY_FN("handle_disconnect"), "udp_proxy_over_tcp_client disconnected");
}

void udp_proxy_over_tcp_client::async_send(const buffers& data, unsigned int ip,
                                           unsigned short port) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (state_ == kFailed) {
        ZK_NET_LOG(kWarn, PROXY_FN("async_send"), "udp_proxy_over_tcp_client can not send packet!");
        return;
    }
    const std::size_t total = kHeaderSize + total_size(data);
    if (total > kMaxPacket) {
        ZK_NET_LOG(kError, PROXY_FN("async_send"),
                   "packet length %lu is greater than 2000, refuse to send",
                   static_cast<unsigned long>(total));
        return;
    }
    if (!connection_) return;
    buffer packet(total);
    const std::uint32_t net_ip = htonl(ip);
    const std::uint16_t net_port = htons(port);
    packet.write(&net_ip, 4, 0);
    packet.write(&net_port, 2, 4);
    std::size_t at = kHeaderSize;
    for (const buffer& piece : data) {
        if (piece.size() == 0) continue;
        packet.write(piece.data(), piece.size(), at);
        at += piece.size();
    }
    connection_->async_send(packet, {});
}

void udp_proxy_over_tcp_client::handle_receive(const buffer& packet) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (packet.size() < kHeaderSize) {
        ZK_NET_LOG(kError, PROXY_FN("handle_receive"),
                   "udp_proxy_over_tcp_client: get packet with size %zu less than header size %zu",
                   packet.size(), kHeaderSize);
        return;
    }
    std::uint32_t net_ip = 0;
    std::uint16_t net_port = 0;
    std::memcpy(&net_ip, packet.data(), 4);
    std::memcpy(&net_port, packet.data() + 4, 2);
    if (!receive_handler_) return;
    // A handler may replace itself (a socket closing): call a copy.
    receive_handler handler = receive_handler_;
    handler(packet.subbuffer(kHeaderSize), ntohl(net_ip), ntohs(net_port));
}

void udp_proxy_over_tcp_client::set_receive_handler(const receive_handler& handler) {
    receive_handler_ = handler;
}

void udp_proxy_over_tcp_client::close() {
    receive_handler_ = nullptr;
    if (connection_) {
        auto connection = std::move(connection_);
        connection->close();
    }
}

int set_udp_proxy(bool enable, unsigned int ip, unsigned short port) {
    g_proxy_ip = enable ? ip : 0;
    g_proxy_port = enable ? port : 0;
    return 0;
}

void handle_client_receive(zk_udp_proxy_client* record, const buffer& data, unsigned int ip,
                           unsigned short port) {
    ZK_NET_LOG(kInfo, "zindrok::network::handle_client_receive",
               "receive udp packet on client, len = %lu, src ip:port %08X:%u",
               static_cast<unsigned long>(data.size()), ip, port);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(ip);
    from.sin_port = htons(port);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    if (record->callbacks.on_data_received_from) {
        if (record->callbacks.on_data_read) {
            ZK_NET_LOG(kError, "zindrok::network::handle_client_receive",
                       "receive udp packet on_data_read is not NULL");
        }
        record->callbacks.on_data_received_from(record, bytes, data.size(), from, kOk);
    } else if (record->callbacks.on_data_read) {
        std::size_t remainder = 0;
        record->callbacks.on_data_read(record, bytes, data.size(), kOk, &remainder);
    }
}

int proxy_activesock_create(stack::net::IoQueue* queue, int fd, stack::net::ActiveSocket::Type type,
                            const stack::net::HookedCallbacks* callbacks, void* user_data,
                            HookedSocket** out) {
    if (g_proxy_port == 0) {
        if (out != nullptr) *out = nullptr;
        const int status = passthrough::create(queue, fd, type, callbacks, user_data, out);
        if (status == kOk && out != nullptr && *out != nullptr) {
            (*out)->proxied = stack::net::kRealSocketMarker;
        }
        return status;
    }
    auto service = network_service::get_instance();
    if (callbacks == nullptr || out == nullptr || !service) {
        // A refused create owns the socket it was given, as the pass-through does.
        if (fd >= 0) ::close(fd);
        return kInvalid;
    }
    auto* record = new zk_udp_proxy_client;
    record->proxied = stack::net::kProxiedSocketMarker;
    record->user_data = user_data;
    record->callbacks = *callbacks;
    record->client = udp_proxy_over_tcp_client::create(service, g_proxy_ip, g_proxy_port);
    *out = record;
    return kOk;
}

int proxy_activesock_close(HookedSocket* socket) {
    if (socket == nullptr) return kInvalid;
    zk_udp_proxy_client* record = proxied(socket);
    if (record == nullptr) return passthrough::close(socket);
    if (record->client) {
        record->client->close();
        record->client.reset();
    }
    record->user_data = nullptr;
    delete record;
    return kOk;
}

int proxy_activesock_start_recvfrom(HookedSocket* socket, std::size_t buffer_size, unsigned flags) {
    if (socket == nullptr) return kInvalid;
    zk_udp_proxy_client* record = proxied(socket);
    if (record == nullptr) return passthrough::start_recvfrom(socket, buffer_size, flags);
    install_receive_handler(record);
    return kOk;
}

int proxy_activesock_start_read(HookedSocket* socket, std::size_t buffer_size, unsigned flags) {
    if (socket == nullptr) return kInvalid;
    zk_udp_proxy_client* record = proxied(socket);
    if (record == nullptr) return passthrough::start_read(socket, buffer_size, flags);
    install_receive_handler(record);
    return kOk;
}

int proxy_activesock_send(HookedSocket* socket, void* key, const void* data, std::size_t* size,
                          unsigned flags) {
    if (socket == nullptr || data == nullptr || size == nullptr) return kInvalid;
    zk_udp_proxy_client* record = proxied(socket);
    if (record == nullptr) return passthrough::send(socket, key, data, size, flags);
    record->client->async_send(buffer(static_cast<const char*>(data), *size), record->remote_ip,
                               record->remote_port);
    return kOk;
}

int proxy_activesock_sendto(HookedSocket* socket, void* key, const void* data, std::size_t* size,
                            unsigned flags, const sockaddr_in* to, int to_length) {
    if (socket == nullptr || data == nullptr || size == nullptr || to == nullptr ||
        to_length < static_cast<int>(sizeof(sockaddr_in))) {
        return kInvalid;
    }
    zk_udp_proxy_client* record = proxied(socket);
    if (record == nullptr)
        return passthrough::sendto(socket, key, data, size, flags, to, to_length);
    record->client->async_send(buffer(static_cast<const char*>(data), *size),
                               ntohl(to->sin_addr.s_addr), ntohs(to->sin_port));
    return kOk;
}

int proxy_activesock_start_connect(HookedSocket* socket, const sockaddr_in* to, int to_length) {
    if (socket == nullptr || to == nullptr || to_length < static_cast<int>(sizeof(sockaddr_in))) {
        return kInvalid;
    }
    zk_udp_proxy_client* record = proxied(socket);
    if (record == nullptr) return passthrough::start_connect(socket, to, to_length);
    record->remote_ip = ntohl(to->sin_addr.s_addr);
    record->remote_port = ntohs(to->sin_port);
    return kOk;
}

int proxy_activesock_set_user_data(HookedSocket* socket, void* user_data) {
    if (socket == nullptr) return kInvalid;
    zk_udp_proxy_client* record = proxied(socket);
    if (record == nullptr) return passthrough::set_user_data(socket, user_data);
    record->user_data = user_data;
    return kOk;
}

void* proxy_activesock_get_user_data(HookedSocket* socket) {
    if (socket == nullptr) return nullptr;
    zk_udp_proxy_client* record = proxied(socket);
    return record == nullptr ? passthrough::get_user_data(socket) : record->user_data;
}

int install_activesock_hooks(decltype(stack::net::SocketHookTable::create) create,
                             decltype(stack::net::SocketHookTable::close) close,
                             decltype(stack::net::SocketHookTable::start_recvfrom) start_recvfrom,
                             decltype(stack::net::SocketHookTable::start_read) start_read,
                             decltype(stack::net::SocketHookTable::send) send,
                             decltype(stack::net::SocketHookTable::sendto) sendto,
                             decltype(stack::net::SocketHookTable::start_connect) start_connect,
                             decltype(stack::net::SocketHookTable::set_user_data) set_user_data,
                             decltype(stack::net::SocketHookTable::get_user_data) get_user_data) {
    stack::net::set_socket_hooks({create, close, start_recvfrom, start_read, send, sendto,
                                  start_connect, set_user_data, get_user_data});
    return 0;
}

int install_activesock_hooks() {
    return install_activesock_hooks(proxy_activesock_create, proxy_activesock_close,
                                    proxy_activesock_start_recvfrom, proxy_activesock_start_read,
                                    proxy_activesock_send, proxy_activesock_sendto,
                                    proxy_activesock_start_connect, proxy_activesock_set_user_data,
                                    proxy_activesock_get_user_data);
}

}  // namespace zindrok::network
