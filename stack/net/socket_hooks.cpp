#include "stack/net/socket_hooks.h"

#include <unistd.h>

#include "stack/net/status.h"

namespace stack::net {
namespace {

// A real active socket behind the table: forwards the socket's callbacks to
// the function pointers it was made with.
struct RealSocket final : HookedSocket, ActiveSocket::Handler {
    std::shared_ptr<ActiveSocket> socket;
    HookedCallbacks callbacks;
    void* user_data = nullptr;

    void on_data_read(ActiveSocket&, const std::uint8_t* data, std::size_t size, int status,
                      std::size_t* remainder) override {
        if (callbacks.on_data_read) callbacks.on_data_read(this, data, size, status, remainder);
    }
    void on_data_received_from(ActiveSocket&, const std::uint8_t* data, std::size_t size,
                               const sockaddr_in& from, int status) override {
        if (callbacks.on_data_received_from) {
            callbacks.on_data_received_from(this, data, size, from, status);
        }
    }
    void on_data_sent(ActiveSocket&, void* key, long sent) override {
        if (callbacks.on_data_sent) callbacks.on_data_sent(this, key, sent);
    }
    void on_accept_complete(ActiveSocket&, int fd, const sockaddr_in& peer, int status) override {
        if (callbacks.on_accept_complete) {
            callbacks.on_accept_complete(this, fd, peer, status);
        } else if (fd >= 0) {
            ::close(fd);
        }
    }
    void on_connect_complete(ActiveSocket&, int status) override {
        if (callbacks.on_connect_complete) callbacks.on_connect_complete(this, status);
    }
};

RealSocket* real(HookedSocket* socket) {
    return socket != nullptr && socket->proxied == kRealSocketMarker
               ? static_cast<RealSocket*>(socket)
               : nullptr;
}

constexpr SocketHookTable kPassThrough = {
    passthrough::create,        passthrough::close,         passthrough::start_recvfrom,
    passthrough::start_read,    passthrough::send,          passthrough::sendto,
    passthrough::start_connect, passthrough::set_user_data, passthrough::get_user_data,
};

SocketHookTable g_table = kPassThrough;

}  // namespace

const SocketHookTable& socket_hooks() { return g_table; }
void set_socket_hooks(const SocketHookTable& table) { g_table = table; }

namespace passthrough {

int create(IoQueue* queue, int fd, ActiveSocket::Type type, const HookedCallbacks* callbacks,
           void* user_data, HookedSocket** out) {
    if (out != nullptr) *out = nullptr;
    if (queue == nullptr || callbacks == nullptr || out == nullptr) {
        if (fd >= 0) ::close(fd);
        return kInvalid;
    }
    auto record = std::make_unique<RealSocket>();
    record->callbacks = *callbacks;
    record->user_data = user_data;
    const int status = ActiveSocket::create(*queue, fd, type, record.get(), &record->socket);
    if (status != kOk) return status;
    record->proxied = kRealSocketMarker;
    *out = record.release();
    return kOk;
}

int close(HookedSocket* socket) {
    RealSocket* r = real(socket);
    if (r == nullptr) return kInvalid;
    // May run inside one of the socket's own callbacks: the poll holds the
    // socket itself until the callback returns, and nothing reaches the
    // deleted record after close.
    r->socket->close();
    r->socket->set_handler(nullptr);
    delete r;
    return kOk;
}

int start_recvfrom(HookedSocket* socket, std::size_t buffer_size, unsigned) {
    RealSocket* r = real(socket);
    return r == nullptr ? kInvalid : r->socket->start_recvfrom(buffer_size);
}

int start_read(HookedSocket* socket, std::size_t buffer_size, unsigned) {
    RealSocket* r = real(socket);
    return r == nullptr ? kInvalid : r->socket->start_read(buffer_size);
}

int send(HookedSocket* socket, void* key, const void* data, std::size_t* size, unsigned) {
    RealSocket* r = real(socket);
    if (r == nullptr || data == nullptr || size == nullptr) return kInvalid;
    return r->socket->send(data, size, key);
}

int sendto(HookedSocket* socket, void* key, const void* data, std::size_t* size, unsigned,
           const sockaddr_in* to, int to_length) {
    RealSocket* r = real(socket);
    if (r == nullptr || data == nullptr || size == nullptr || to == nullptr ||
        to_length < static_cast<int>(sizeof(sockaddr_in))) {
        return kInvalid;
    }
    return r->socket->sendto(data, size, *to, key);
}

int start_connect(HookedSocket* socket, const sockaddr_in* to, int to_length) {
    RealSocket* r = real(socket);
    if (r == nullptr || to == nullptr || to_length < static_cast<int>(sizeof(sockaddr_in))) {
        return kInvalid;
    }
    return r->socket->start_connect(*to);
}

int set_user_data(HookedSocket* socket, void* user_data) {
    RealSocket* r = real(socket);
    if (r == nullptr) return kInvalid;
    r->user_data = user_data;
    return kOk;
}

void* get_user_data(HookedSocket* socket) {
    RealSocket* r = real(socket);
    return r == nullptr ? nullptr : r->user_data;
}

ActiveSocket* active_socket(HookedSocket* socket) {
    RealSocket* r = real(socket);
    return r == nullptr ? nullptr : r->socket.get();
}

}  // namespace passthrough
}  // namespace stack::net
