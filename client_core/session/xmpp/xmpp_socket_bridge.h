// The XMPP client's socket for the session processor. The processor's message
// thread offers no socket server of its own, so the XMPP socket lives on a
// small I/O loop beside it: calls from the client are run there (and waited
// for), and the socket's events are handed back to the client's thread, where
// the client and its tasks live. Incoming bytes are read on the I/O loop at
// once (its descriptor events are level-triggered) and kept until the client
// reads them.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "stack/loop/closure_runner.h"
#include "stack/loop/loop.h"
#include "stack/xmpp/client_socket.h"

namespace zindrok::xmpp {

class XmppSocket;

class XmppSocketBridge : public stack::xmpp::ClientSocket {
  public:
    // Runs a closure on the client's thread (dropping it when that thread has
    // ended is fine).
    using Hop = std::function<void(std::function<void()>)>;

    XmppSocketBridge(Hop hop, bool tls, const std::string& caFile);
    // On the client's thread.
    ~XmppSocketBridge() override;

    int state() override;
    int error() override;
    int GetError() override;
    bool Connect(const stack::xmpp::ServerAddress& address) override;
    bool Read(char* buffer, size_t capacity, size_t* read) override;
    bool Write(const char* bytes, size_t length) override;
    bool Close() override;
    bool StartTls(const std::string& domain) override;

  private:
    struct Shared;

    // Runs fn on the I/O loop and waits for it.
    void onIo(const std::function<void()>& fn);
    // I/O loop: takes what the socket has and tells the client once.
    void drainSocket();
    // I/O loop: hands an event to the client's thread.
    void relay(stack::loop::Signal<>* signal);
    // I/O loop: hands the end of the TLS handshake to the client's thread,
    // holding back what TLS brings in until it is there.
    void relayTlsConnected();

    Hop hop_;
    std::shared_ptr<Shared> shared_;
    stack::loop::Loop io_{"XmppSocketIo"};
    stack::loop::ClosureRunner runner_;   // after io_: it goes first
    std::unique_ptr<XmppSocket> socket_;  // used on io_ only
};

}  // namespace zindrok::xmpp
