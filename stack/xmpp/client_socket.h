// The byte stream a Client drives: connect, read, write with buffering,
// close, and the switch to TLS inside the stream.
#pragma once

#include <cstddef>
#include <string>

#include "stack/loop/signal.h"
#include "stack/xmpp/async_stream.h"

namespace stack::xmpp {

class ClientSocket {
  public:
    enum State { kStateClosed = 0, kStateOpen = 3, kStateTlsConnecting = 4, kStateTlsOpen = 5 };
    enum Error { kErrorNone = 0, kErrorSsl = 4 };

    virtual ~ClientSocket() = default;

    virtual int state() = 0;
    virtual int error() = 0;
    // The code of the last close event (0: orderly).
    virtual int GetError() = 0;
    // True when connected or connecting.
    virtual bool Connect(const ServerAddress& address) = 0;
    // True when bytes were read (their count in *read).
    virtual bool Read(char* buffer, size_t capacity, size_t* read) = 0;
    virtual bool Write(const char* bytes, size_t length) = 0;
    virtual bool Close() = 0;
    // True when the handshake started; the certificate must be valid for `domain`.
    virtual bool StartTls(const std::string& domain) = 0;

    stack::loop::Signal<> SignalConnected;
    stack::loop::Signal<> SignalSSLConnected;
    stack::loop::Signal<> SignalClosed;
    stack::loop::Signal<> SignalRead;
    // A hard read or send error on a connected stream: the owner should end
    // the session.
    stack::loop::Signal<> SignalError;
};

}  // namespace stack::xmpp
