// The table of the nine active-socket operations through which the NAT
// traversal code (stack/nat) makes every socket call. By default each slot
// passes straight to ActiveSocket; the start-up may install operations of its
// own once, before the first STUN or TURN socket exists (the UDP-over-TCP
// relay client does, to tunnel those sockets' datagrams through a relay).
//
// A socket made through the table is an opaque HookedSocket; its first field
// is a marker: 0 for a real active socket, 1 for a proxied record that the
// installed operations make themselves.
//
// Thread: the table is written once at start-up and only read afterwards;
// the sockets are used on the poll thread only.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "stack/net/active_socket.h"

namespace stack::net {

struct HookedSocket;

// What a hooked socket reports, as plain function pointers so that an
// operation can tell which ones are given. The user data is the socket's own
// (get_user_data). Each callback is the ActiveSocket::Handler one of its name.
struct HookedCallbacks {
    void (*on_data_read)(HookedSocket* socket, const std::uint8_t* data, std::size_t size,
                         int status, std::size_t* remainder) = nullptr;
    void (*on_data_received_from)(HookedSocket* socket, const std::uint8_t* data, std::size_t size,
                                  const sockaddr_in& from, int status) = nullptr;
    void (*on_data_sent)(HookedSocket* socket, void* key, long sent) = nullptr;
    void (*on_accept_complete)(HookedSocket* socket, int fd, const sockaddr_in& peer,
                               int status) = nullptr;
    void (*on_connect_complete)(HookedSocket* socket, int status) = nullptr;
};

constexpr int kRealSocketMarker = 0;
constexpr int kProxiedSocketMarker = 1;

// The part every hooked socket begins with.
struct HookedSocket {
    int proxied = kRealSocketMarker;
};

// The nine operations, in slot order. Each returns a status of status.h
// (kInvalid for a missing argument) except get_user_data.
struct SocketHookTable {
    // Takes ownership of `fd` (a real socket closes it on failure; a proxied
    // record does not use it and the caller keeps it).
    int (*create)(IoQueue* queue, int fd, ActiveSocket::Type type, const HookedCallbacks* callbacks,
                  void* user_data, HookedSocket** out);
    int (*close)(HookedSocket* socket);
    int (*start_recvfrom)(HookedSocket* socket, std::size_t buffer_size, unsigned flags);
    int (*start_read)(HookedSocket* socket, std::size_t buffer_size, unsigned flags);
    int (*send)(HookedSocket* socket, void* key, const void* data, std::size_t* size,
                unsigned flags);
    int (*sendto)(HookedSocket* socket, void* key, const void* data, std::size_t* size,
                  unsigned flags, const sockaddr_in* to, int to_length);
    int (*start_connect)(HookedSocket* socket, const sockaddr_in* to, int to_length);
    int (*set_user_data)(HookedSocket* socket, void* user_data);
    void* (*get_user_data)(HookedSocket* socket);
};

// The installed table (the pass-through one until set_socket_hooks).
const SocketHookTable& socket_hooks();
// Replaces the table. Call once at start-up, before any hooked socket exists.
void set_socket_hooks(const SocketHookTable& table);

// The pass-through operations on real active sockets (marker 0).
namespace passthrough {
int create(IoQueue* queue, int fd, ActiveSocket::Type type, const HookedCallbacks* callbacks,
           void* user_data, HookedSocket** out);
int close(HookedSocket* socket);
int start_recvfrom(HookedSocket* socket, std::size_t buffer_size, unsigned flags);
int start_read(HookedSocket* socket, std::size_t buffer_size, unsigned flags);
int send(HookedSocket* socket, void* key, const void* data, std::size_t* size, unsigned flags);
int sendto(HookedSocket* socket, void* key, const void* data, std::size_t* size, unsigned flags,
           const sockaddr_in* to, int to_length);
int start_connect(HookedSocket* socket, const sockaddr_in* to, int to_length);
int set_user_data(HookedSocket* socket, void* user_data);
void* get_user_data(HookedSocket* socket);
// The real active socket behind a hooked one; null for a proxied record.
ActiveSocket* active_socket(HookedSocket* socket);
}  // namespace passthrough

}  // namespace stack::net
