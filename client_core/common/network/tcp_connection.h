// An asynchronous IPv4 TCP stream on the network service: outgoing connect
// with an optional time-out, one send at a time, and reception either as the
// bytes arrive or in pieces of an exact size the user announces.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "client_core/common/network/buffer.h"
#include "client_core/common/network/network_service.h"
#include "client_core/common/network/timer.h"
#include "stack/net/active_socket.h"

namespace zindrok::network {

// Thread: every operation runs on the calling thread and must be called on the
// poll thread; handlers run there too. Connect and send handlers always come
// from a posted call (or the connect timer), never from inside the operation
// that started them. The receive and disconnect handlers are called from the
// socket's read callback.
//
// A connecting or reading connection holds a reference to itself until
// `close`, so it lives on without its user.
class tcp_connection : public net_object,
                       public std::enable_shared_from_this<tcp_connection>,
                       private stack::net::ActiveSocket::Handler {
  public:
    using connect_handler = std::function<void(bool)>;
    using disconnect_handler = std::function<void()>;
    using send_handler = std::function<void(unsigned int)>;
    using receive_handler = std::function<void(const buffer&)>;

    static constexpr std::size_t kReadSize = 2000;
    static constexpr int kNoTimeout = -1;

    // A new TCP socket, not connected. When the socket cannot be made the
    // connection is not open and a connect reports failure.
    static std::shared_ptr<tcp_connection> create(std::shared_ptr<network_service> service);
    // Around an already connected socket (which it then owns).
    static std::shared_ptr<tcp_connection> create(std::shared_ptr<network_service> service,
                                                  int socket);
    ~tcp_connection() override;

    tcp_connection(const tcp_connection&) = delete;
    tcp_connection& operator=(const tcp_connection&) = delete;

    // ip and port in host byte order; timeout_ms -1 for none. The handler is
    // called exactly once. A time-out closes the socket, so it cannot connect
    // behind the user's back after the failure was reported.
    virtual void async_connect(unsigned int ip, unsigned short port, const connect_handler& h,
                               int timeout_ms);
    // Called once when the peer ends the stream, a read fails or a pending
    // send fails; the connection closes right after.
    virtual void set_disconnect_handler(const disconnect_handler& h);
    // Closes the socket and forgets every handler. Safe to repeat.
    virtual void close();
    // One send of `b`. 0 when started, -1 when refused (closed, or a send is
    // in flight: send the next buffer from the send handler).
    virtual int async_send(const buffer& b, const send_handler& h);
    // Sends until the whole of `b` is out; the handler gets b.size().
    virtual int async_send_all(const buffer& b, const send_handler& h);
    // Starts reading (once connected). 0, or -1 without a socket.
    virtual int async_receive(const receive_handler& h);
    // The size of the next delivery (0: deliver the bytes as they arrive).
    // Call before reading starts or from the receive handler.
    virtual void set_read_size(std::size_t n);
    virtual bool is_open() const;
    virtual bool is_connected() const;

  protected:
    tcp_connection(std::shared_ptr<network_service> service, int socket);

  private:
    void init_active_sock(int socket);
    int __async_send(const buffer& b, const send_handler& h, bool send_all);
    void end_send();
    void start_wanted_read();
    void callback_connect_handler(bool ok);
    void callback_send_handler(unsigned int count);
    void callback_disconnect_handler();
    void on_connect_timeout();
    void handle_receive(const std::uint8_t* data, std::size_t size, int status);
    void deliver(const std::uint8_t* data, std::size_t size);

    void on_data_read(stack::net::ActiveSocket& socket, const std::uint8_t* data, std::size_t size,
                      int status, std::size_t* remainder) override;
    void on_data_sent(stack::net::ActiveSocket& socket, void* token, long sent) override;
    void on_connect_complete(stack::net::ActiveSocket& socket, int status) override;

    std::shared_ptr<stack::net::ActiveSocket> socket_;  // null when there is none
    connect_handler connect_handler_;
    disconnect_handler disconnect_handler_;
    send_handler send_handler_;
    receive_handler receive_handler_;
    buffer sending_buffer_;        // shares the caller's bytes until the send ends
    unsigned int send_total_ = 0;  // what an async_send_all reports; 0 for async_send
    buffer read_target_;           // empty: deliver as the bytes arrive
    std::size_t read_filled_ = 0;
    bool send_all_ = false;
    bool sending_ = false;
    std::shared_ptr<tcp_connection> self_;  // held while connecting or reading
    std::shared_ptr<timer> connect_timer_;
    bool connected_ = false;
    bool read_wanted_ = false;  // async_receive came before the connect completed
};

}  // namespace zindrok::network
