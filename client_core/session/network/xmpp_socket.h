// The byte stream under the XMPP client: TCP on the processor thread's loop,
// with the TLS adapter switched on inside the XMPP stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client_core/common/driver/generic_driver.h"
#include "stack/loop/loop.h"
#include "stack/loop/signal.h"
#include "stack/xmpp/async_stream.h"
#include "stack/xmpp/client_socket.h"
#include "stack/xmpp/tls_adapter.h"

namespace zindrok::xmpp {

// The optional driver of type 13: redirects the XMPP connection to a local
// port on 127.0.0.1 (none is registered on the desktop).
class XmppSocketRedirect : public driver::GenericDriver {
  public:
    int32_t getDriverType() const override { return 13; }
    // The local port to connect to instead of the server's address.
    virtual uint16_t localPort(const stack::xmpp::ServerAddress& server) = 0;
};

// Lives on the processor thread ("WorkingThread"): its events come from that
// thread's loop, and the client calls it there.
class XmppSocket : public stack::xmpp::ClientSocket, private stack::loop::SlotOwner {
  public:
    // `loop` is the processor thread's socket server; null leaves the socket
    // without a stream (every operation then fails). `ca_file`: trusted CAs
    // for the server certificate, empty for the system's.
    XmppSocket(stack::loop::Loop* loop, bool tls, const std::string& ca_file = {});
    ~XmppSocket() override;

    int state() override { return state_; }
    int error() override { return error_; }
    int GetError() override { return close_code_; }
    bool Connect(const stack::xmpp::ServerAddress& address) override;
    bool Read(char* buffer, size_t capacity, size_t* read) override;
    bool Write(const char* bytes, size_t length) override;
    bool Close() override;
    bool StartTls(const std::string& domain) override;

  private:
    void OnWriteEvent(stack::xmpp::AsyncStream*);
    void OnConnectEvent(stack::xmpp::AsyncStream*);
    void OnReadEvent(stack::xmpp::AsyncStream*);
    void OnCloseEvent(stack::xmpp::AsyncStream*, int code);
    void Flush();

    std::unique_ptr<stack::xmpp::AsyncStream> stream_;
    stack::xmpp::TlsAdapter* tls_ = nullptr;  // stream_ when TLS is allowed
    int state_ = kStateClosed;
    int error_ = kErrorNone;
    int close_code_ = 0;
    std::string buffer_;
    bool tls_allowed_;
};

}  // namespace zindrok::xmpp
