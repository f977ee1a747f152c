// A non-blocking byte stream whose events arrive on one loop's thread: the
// TCP stream and the TLS adapter around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "stack/loop/signal.h"

namespace stack::xmpp {

// A numeric IPv4 or IPv6 address and a port (host byte order).
struct ServerAddress {
    std::string host;
    uint16_t port = 0;
};

// Would-block codes: an operation that failed with one of them is not a
// failure (a non-blocking connect in progress, a full send buffer, no data).
bool IsBlockingError(int error);

// All operations and events on the owning loop's thread.
class AsyncStream {
  public:
    enum ConnState { kClosed = 0, kConnecting = 1, kConnected = 2 };

    virtual ~AsyncStream() = default;

    // 0 when connected at once; -1 otherwise, with GetError() telling why
    // (a would-block code: the connect event follows).
    virtual int Connect(const ServerAddress& address) = 0;
    // Bytes taken, or -1 with GetError().
    virtual int Send(const void* bytes, size_t length) = 0;
    // Bytes read, 0 at the end of the stream, or -1 with GetError().
    virtual int Recv(void* buffer, size_t capacity) = 0;
    // 0, or -1 when the stream refused to close.
    virtual int Close() = 0;
    virtual int GetError() const = 0;
    virtual ConnState GetState() const = 0;

    stack::loop::Signal<AsyncStream*> SignalConnectEvent;
    stack::loop::Signal<AsyncStream*> SignalReadEvent;
    stack::loop::Signal<AsyncStream*> SignalWriteEvent;
    // The stream closed by itself; the code is 0 for an orderly end of stream.
    stack::loop::Signal<AsyncStream*, int> SignalCloseEvent;
};

}  // namespace stack::xmpp
