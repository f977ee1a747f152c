// An asynchronous IPv4 UDP socket on the network service.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client_core/common/network/buffer.h"
#include "client_core/common/network/network_service.h"
#include "stack/net/active_socket.h"

namespace zindrok::network {

// Bound to one local address and port; delivers every datagram to one receive
// handler and sends datagrams gathered from several pieces (2000 bytes at most).
// Errors an ICMP message causes (refused, reset, unreachable) do not close it:
// media and NAT sockets must survive a peer's closed port.
//
// Thread: `create` runs on the calling thread and is called on the poll
// thread; every other operation runs there at once or is posted there.
class datagram_socket : public net_object,
                        public std::enable_shared_from_this<datagram_socket>,
                        private stack::net::ActiveSocket::Handler {
  public:
    // Source address and port in host byte order.
    using receive_handler = std::function<void(const buffer&, unsigned int, unsigned short)>;

    static constexpr size_t kMaxDatagram = 2000;

    // Binds ip:port (host order; ip 0 = every interface, port 0 = a random
    // port from 1200 to 56199, up to 10 tries). Empty when nothing could be bound.
    static std::shared_ptr<datagram_socket> create(std::shared_ptr<network_service> service,
                                                   unsigned int ip, unsigned short port);
    static std::shared_ptr<datagram_socket> create(std::shared_ptr<network_service> service,
                                                   const std::string& ip_text, unsigned short port);
    ~datagram_socket() override;

    // Installs the receive handler, replacing any earlier one.
    void async_receive(const receive_handler& h);
    // Sends the concatenation of `data` as one datagram to ip:port (host order).
    void async_send(const buffers& data, unsigned int ip, unsigned short port);
    void async_send(const buffers& data, const std::string& ip_text, unsigned short port);
    // Stops receiving and closes the socket; safe to repeat.
    void close();

    // The bound port (host order); 0 once closed. Poll thread.
    unsigned short local_port() const;

  private:
    explicit datagram_socket(std::shared_ptr<network_service> service);
    bool bind_and_read(unsigned int ip, unsigned short port);
    // async_receive on the service thread.
    void install_receive_handler(const receive_handler& h);
    void __async_send(const buffers& data, unsigned int ip, unsigned short port);
    void __close();

    void on_data_received_from(stack::net::ActiveSocket& socket, const std::uint8_t* data,
                               std::size_t size, const sockaddr_in& from, int status) override;
    void on_data_sent(stack::net::ActiveSocket& socket, void* token, long sent) override;

    std::shared_ptr<stack::net::ActiveSocket> socket_;  // null once closed
    receive_handler handler_;
    std::unique_ptr<char[]> pending_block_;  // the one send waiting for writability
};

}  // namespace zindrok::network
