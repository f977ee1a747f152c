// The UDP-over-TCP relay client: when the call can reach the outside only
// over TCP, the STUN and TURN sockets of stack/nat become proxied records,
// and each datagram they send travels with its destination address and port
// as one packet over a TCP connection to a relay; datagrams the relay sends
// back arrive with their source address and port and are handed to the
// socket's receive callbacks as if a UDP socket had received them.
//
// Tunnel packet (in the length-prefixed framing with the length least
// significant byte first): IPv4 address (4 bytes), port (2 bytes), both in
// network byte order, then the datagram.
//
// Thread: the poll thread of the network service only; nothing here posts
// itself and nothing is locked. The hook table is installed once at start-up.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "client_core/common/network/buffer.h"
#include "client_core/common/network/network_service.h"
#include "client_core/common/network/packet_tcp_connection.h"
#include "stack/net/socket_hooks.h"

namespace zindrok::network {

class udp_proxy_over_tcp_client : public net_object,
                                  public std::enable_shared_from_this<udp_proxy_over_tcp_client> {
  public:
    static constexpr std::size_t kHeaderSize = 6;
    static constexpr std::size_t kMaxPacket = 2000;  // header included
    static constexpr unsigned kQueuePackets = 1024;
    static constexpr uint64_t kQueueAgeMs = 5000;

    enum state_t { kConnecting = 0, kConnected = 1, kFailed = 2 };

    // Source address and port of the datagram, host byte order.
    using receive_handler =
        std::function<void(const buffer&, unsigned int ip, unsigned short port)>;

    // Makes the client and starts connecting to the relay (no time-out).
    static std::shared_ptr<udp_proxy_over_tcp_client> create(
        std::shared_ptr<network_service> service, unsigned int ip, unsigned short port);
    ~udp_proxy_over_tcp_client() override;

    // Tunnels one datagram to ip:port (host byte order). Queued while
    // connecting; refused after a failed connect or above 2000 bytes with
    // the header.
    void async_send(const buffers& data, unsigned int ip, unsigned short port);
    void set_receive_handler(const receive_handler& handler);
    void close();
    state_t state() const { return state_; }

  private:
    udp_proxy_over_tcp_client(std::shared_ptr<network_service> service, unsigned int ip,
                              unsigned short port);
    void connect();
    void handle_connect(bool ok);
    void handle_disconnect();
    void handle_receive(const buffer& packet);

    std::weak_ptr<udp_proxy_over_tcp_client> self_;
    std::shared_ptr<packet_tcp_connection> connection_;
    receive_handler receive_handler_;
    const unsigned int ip_;
    const unsigned short port_;
    state_t state_ = kConnecting;
};

// A proxied socket record: stands in for a stack/nat socket while the UDP
// proxy is on.
struct zk_udp_proxy_client : stack::net::HookedSocket {
    void* user_data = nullptr;
    stack::net::HookedCallbacks callbacks;
    std::shared_ptr<udp_proxy_over_tcp_client> client;
    unsigned int remote_ip = 0;  // host byte order, set by start_connect
    unsigned short remote_port = 0;
};

// Turns the proxy on (relay address and TCP port, host byte order) or off for
// the sockets created afterwards. A port of 0 leaves it off.
int set_udp_proxy(bool enable, unsigned int ip, unsigned short port);

// The nine proxy-aware operations: real sockets pass through, proxied
// records tunnel.
int proxy_activesock_create(stack::net::IoQueue* queue, int fd, stack::net::ActiveSocket::Type type,
                            const stack::net::HookedCallbacks* callbacks, void* user_data,
                            stack::net::HookedSocket** out);
int proxy_activesock_close(stack::net::HookedSocket* socket);
int proxy_activesock_start_recvfrom(stack::net::HookedSocket* socket, std::size_t buffer_size,
                                    unsigned flags);
int proxy_activesock_start_read(stack::net::HookedSocket* socket, std::size_t buffer_size,
                                unsigned flags);
int proxy_activesock_send(stack::net::HookedSocket* socket, void* key, const void* data,
                          std::size_t* size, unsigned flags);
int proxy_activesock_sendto(stack::net::HookedSocket* socket, void* key, const void* data,
                            std::size_t* size, unsigned flags, const sockaddr_in* to,
                            int to_length);
int proxy_activesock_start_connect(stack::net::HookedSocket* socket, const sockaddr_in* to,
                                   int to_length);
int proxy_activesock_set_user_data(stack::net::HookedSocket* socket, void* user_data);
void* proxy_activesock_get_user_data(stack::net::HookedSocket* socket);

// Hands a tunnelled datagram to the record's receive callback.
void handle_client_receive(zk_udp_proxy_client* record, const buffer& data, unsigned int ip,
                           unsigned short port);

// Fills the socket hook table in slot order; returns 0.
int install_activesock_hooks(decltype(stack::net::SocketHookTable::create) create,
                             decltype(stack::net::SocketHookTable::close) close,
                             decltype(stack::net::SocketHookTable::start_recvfrom) start_recvfrom,
                             decltype(stack::net::SocketHookTable::start_read) start_read,
                             decltype(stack::net::SocketHookTable::send) send,
                             decltype(stack::net::SocketHookTable::sendto) sendto,
                             decltype(stack::net::SocketHookTable::start_connect) start_connect,
                             decltype(stack::net::SocketHookTable::set_user_data) set_user_data,
                             decltype(stack::net::SocketHookTable::get_user_data) get_user_data);
// The same with the nine proxy-aware operations above.
int install_activesock_hooks();

}  // namespace zindrok::network
