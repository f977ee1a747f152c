// Length-prefixed packets over a TCP connection: a 4-byte length (network or
// host byte order, chosen per connection) before each payload of at most
// 10240 bytes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "client_core/common/network/tcp_connection.h"

namespace zindrok::network {

// Frames and sends one packet at a time and hands each whole incoming packet
// to its packet handler. A length above the maximum closes the connection.
//
// Thread: poll thread only, like tcp_connection; nothing posts itself.
class basic_packet_tcp_connection : public tcp_connection {
  public:
    static constexpr std::size_t kMaxPacket = 10240;

    static std::shared_ptr<basic_packet_tcp_connection> create(
        std::shared_ptr<network_service> service, bool network_byte_order);
    static std::shared_ptr<basic_packet_tcp_connection> create(
        std::shared_ptr<network_service> service, int socket, bool network_byte_order);
    ~basic_packet_tcp_connection() override;

    void set_disconnect_handler(const disconnect_handler& h) override;
    void close() override;
    // Frames `packet`; the handler gets the payload size once it is out.
    // -1 while another packet is being sent or when the packet is too long.
    int async_send(const buffer& packet, const send_handler& h) override;
    int async_send_all(const buffer& packet, const send_handler& h) override;
    // Starts reading; `h` gets every packet, an empty one as an empty buffer.
    int async_receive(const receive_handler& h) override;
    virtual void extension_hook() {}

  protected:
    basic_packet_tcp_connection(std::shared_ptr<network_service> service, int socket,
                                bool network_byte_order);
    std::shared_ptr<basic_packet_tcp_connection> shared_packet() {
        return std::static_pointer_cast<basic_packet_tcp_connection>(shared_from_this());
    }

  private:
    void handle_header_sent_for_packet_tcp(const buffer& packet);
    void handle_send_for_packet_tcp(unsigned int count);
    void handle_receive_for_packet_tcp(const buffer& b);
    void handle_disconnect_for_packet_tcp();

    receive_handler packet_handler_;
    send_handler send_handler_;
    disconnect_handler disconnect_handler_;
    bool sending_ = false;
    bool expecting_length_ = true;
    const bool network_byte_order_;
};

// Adds a send queue: packets may be offered at any time, also before the
// connection is up; they go out in order, one at a time. The queue is bounded
// by a packet count and by the age of its oldest packet.
class packet_tcp_connection : public basic_packet_tcp_connection {
  public:
    static constexpr unsigned kDefaultMaxQueued = 1024;
    static constexpr uint64_t kNoAgeLimit = UINT64_MAX;

    static std::shared_ptr<packet_tcp_connection> create(std::shared_ptr<network_service> service,
                                                         bool network_byte_order);
    static std::shared_ptr<packet_tcp_connection> create(std::shared_ptr<network_service> service,
                                                         int socket, bool network_byte_order);
    ~packet_tcp_connection() override;

    void async_connect(unsigned int ip, unsigned short port, const connect_handler& h,
                       int timeout_ms) override;
    void close() override;
    // Queues `packet` (the handler is not used). 0 queued, -1 dropped because
    // the queue is full.
    int async_send(const buffer& packet, const send_handler& h) override;
    virtual void set_queue_limits(unsigned max_packets, uint64_t max_age_ms);

    std::size_t queued() const { return queue_.size(); }

  private:
    struct entry {
        buffer packet;
        int64_t enqueued_ms;
    };

    packet_tcp_connection(std::shared_ptr<network_service> service, int socket,
                          bool network_byte_order);
    void handle_connect(bool connected);
    void handle_send(unsigned int count);
    void send_front();

    unsigned max_queued_ = kDefaultMaxQueued;
    uint64_t max_age_ms_ = kNoAgeLimit;
    connect_handler connect_handler_;
    std::deque<entry> queue_;  // the front is the packet being sent
    bool ready_;
};

}  // namespace zindrok::network
