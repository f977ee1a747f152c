#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace stack::net {

class IoQueue;

// A non-blocking socket attached to an IoQueue, with one read operation (stream
// read, datagram receive or accept) and one write operation (send or connect)
// at a time. Results arrive as Handler calls on the poll thread.
//
// A send that would block keeps the caller's bytes (the caller keeps them alive)
// and completes through on_data_sent once the socket is writable.
//
// Thread: owned through shared pointers; operations and callbacks run on the poll
// thread. The last reference may drop on any thread; the destructor closes.
class ActiveSocket : public std::enable_shared_from_this<ActiveSocket> {
  public:
    enum class Type { kStream, kDatagram };

    // Callbacks. None of them is called after `close`, and `close` may be called
    // from inside any of them. The handler must outlive the socket or close it.
    class Handler {
      public:
        virtual ~Handler() = default;
        // Stream data: `size` bytes at `data` (the bytes the callback left in
        // `*remainder` last time come first). Set `*remainder` to the number of
        // trailing bytes not consumed; they are handed over again with the next
        // data. End of stream comes as size 0 and kEof, a read error as size 0
        // and its status; reading stops after either.
        virtual void on_data_read(ActiveSocket& socket, const std::uint8_t* data, std::size_t size,
                                  int status, std::size_t* remainder);
        // One datagram, or a receive error (size 0 and its status); reading goes on.
        virtual void on_data_received_from(ActiveSocket& socket, const std::uint8_t* data,
                                           std::size_t size, const sockaddr_in& from, int status);
        // A pending send finished: `sent` is the byte count, or the negated status.
        virtual void on_data_sent(ActiveSocket& socket, void* token, long sent);
        // A new connection (`fd` is non-blocking and now the callback's to own),
        // or a failure of the listening socket (fd -1 and its status; accepting stops).
        virtual void on_accept_complete(ActiveSocket& socket, int fd, const sockaddr_in& peer,
                                        int status);
        virtual void on_connect_complete(ActiveSocket& socket, int status);
    };

    // Takes ownership of `fd` (closed on failure too) and makes it non-blocking.
    static int create(IoQueue& queue, int fd, Type type, Handler* handler,
                      std::shared_ptr<ActiveSocket>* out);
    // A new IPv4 UDP socket bound to ip:port (host byte order; 0 = any).
    static int create_udp(IoQueue& queue, std::uint32_t ip, std::uint16_t port, Handler* handler,
                          std::shared_ptr<ActiveSocket>* out);

    ~ActiveSocket();
    ActiveSocket(const ActiveSocket&) = delete;
    ActiveSocket& operator=(const ActiveSocket&) = delete;

    // Start the read operation, with a buffer of `buffer_size` bytes (at least 1).
    int start_read(std::size_t buffer_size);
    int start_recvfrom(std::size_t buffer_size);
    int start_accept();
    // Returns kOk when connected at once, kPending when on_connect_complete follows.
    int start_connect(const sockaddr_in& to);

    // Return kOk with `*size` bytes sent, kPending when on_data_sent(token) follows,
    // or an error status. Stream sends use MSG_NOSIGNAL and go out whole: a partial
    // send keeps the rest pending. A write already pending gives the EAGAIN status.
    int send(const void* data, std::size_t* size, void* token);
    int sendto(const void* data, std::size_t* size, const sockaddr_in& to, void* token);
    // Datagram sockets: sends one datagram now and never leaves it pending; a
    // full socket buffer gives the EAGAIN status. Returns kOk or the status.
    int sendto_now(const void* data, std::size_t size, const sockaddr_in& to);

    // Detaches from the queue and closes the socket. Safe to call more than once.
    void close();

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    Type type() const { return type_; }
    void set_handler(Handler* handler);
    // The bound local address (host byte order); false when unknown.
    bool local_address(std::uint32_t* ip, std::uint16_t* port) const;

  private:
    friend class IoQueue;
    enum class ReadOp { kNone, kRead, kRecvFrom, kAccept };
    struct PendingSend {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        std::size_t done = 0;
        void* token = nullptr;
        bool has_address = false;
        sockaddr_in to{};
    };

    ActiveSocket(IoQueue& queue, int fd, Type type, Handler* handler);
    void handle_events(std::uint32_t events);
    void handle_writable();
    void handle_readable();
    void read_stream();
    void read_datagrams();
    void accept_connections();
    void clear_socket_error();
    int update_watch();
    int start_send(const void* data, std::size_t* size, const sockaddr_in* to, void* token);
    void close_fd();

    IoQueue& queue_;
    int fd_;
    const Type type_;
    Handler* handler_;
    std::uint64_t key_ = 0;
    std::uint32_t watched_ = 0;
    ReadOp read_op_ = ReadOp::kNone;
    std::vector<std::uint8_t> read_buffer_;
    std::size_t read_kept_ = 0;  // remainder bytes at the front of read_buffer_
    bool connecting_ = false;
    bool send_pending_ = false;
    PendingSend pending_;
};

}  // namespace stack::net
