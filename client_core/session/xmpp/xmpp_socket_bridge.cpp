#include "client_core/session/xmpp/xmpp_socket_bridge.h"

#include <algorithm>

#include "client_base/log/vemba_log.h"
#include "client_core/session/network/xmpp_socket.h"

namespace zindrok::xmpp {

// Bytes read on the I/O loop, and whether the bridge still exists (read and
// written on the client's thread only).
struct XmppSocketBridge::Shared {
    std::mutex lock;
    std::string inbox;         // guarded by lock
    size_t inboxHead = 0;      // guarded by lock: bytes of inbox already read
    bool readPending = false;  // guarded by lock: a read event is on its way
    // Guarded by lock: the TLS handshake has ended and the client has not yet
    // been told. What comes in meanwhile came through TLS, and the client
    // takes it as such only once it knows: until then reads give nothing.
    bool tlsNoticePending = false;
    bool alive = true;  // client's thread only
};

XmppSocketBridge::XmppSocketBridge(Hop hop, bool tls, const std::string& caFile)
    : hop_(std::move(hop)), shared_(std::make_shared<Shared>()) {
    io_.start();
    onIo([&] {
        socket_ = std::make_unique<XmppSocket>(&io_, tls, caFile);
        socket_->SignalConnected.connect([this] { relay(&SignalConnected); });
        socket_->SignalSSLConnected.connect([this] { relayTlsConnected(); });
        socket_->SignalRead.connect([this] { drainSocket(); });
        socket_->SignalClosed.connect([this] {
            drainSocket();
            relay(&SignalClosed);
        });
        socket_->SignalError.connect([this] { relay(&SignalError); });
    });
}

XmppSocketBridge::~XmppSocketBridge() {
    shared_->alive = false;
    onIo([&] { socket_.reset(); });
    io_.stop();
}

void XmppSocketBridge::onIo(const std::function<void()>& fn) { runner_.Run(io_, fn); }

void XmppSocketBridge::relay(stack::loop::Signal<>* signal) {
    std::shared_ptr<Shared> shared = shared_;
    hop_([shared, signal] {
        if (shared->alive) (*signal)();
    });
}

void XmppSocketBridge::relayTlsConnected() {
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        shared_->tlsNoticePending = true;
    }
    std::shared_ptr<Shared> shared = shared_;
    hop_([shared, this] {
        if (!shared->alive) return;
        bool unread = false;
        {
            std::lock_guard<std::mutex> guard(shared->lock);
            shared->tlsNoticePending = false;
            unread = shared->inbox.size() > shared->inboxHead;
        }
        SignalSSLConnected();
        // A read event that came before this one found nothing to read.
        if (unread && shared->alive) SignalRead();
    });
}

void XmppSocketBridge::drainSocket() {
    char buffer[4096];
    size_t got = 0;
    bool tell = false;
    while (socket_ && socket_->Read(buffer, sizeof buffer, &got) && got > 0) {
        std::lock_guard<std::mutex> guard(shared_->lock);
        shared_->inbox.append(buffer, got);
        if (!shared_->readPending) {
            shared_->readPending = true;
            tell = true;
        }
    }
    if (!tell) return;
    std::shared_ptr<Shared> shared = shared_;
    hop_([shared, this] {
        if (!shared->alive) return;
        {
            std::lock_guard<std::mutex> guard(shared->lock);
            shared->readPending = false;
        }
        SignalRead();
    });
}

int XmppSocketBridge::state() {
    int value = kStateClosed;
    onIo([&] { value = socket_->state(); });
    return value;
}

int XmppSocketBridge::error() {
    int value = kErrorNone;
    onIo([&] { value = socket_->error(); });
    return value;
}

int XmppSocketBridge::GetError() {
    int value = 0;
    onIo([&] { value = socket_->GetError(); });
    return value;
}

bool XmppSocketBridge::Connect(const stack::xmpp::ServerAddress& address) {
    bool ok = false;
    onIo([&] { ok = socket_->Connect(address); });
    return ok;
}

bool XmppSocketBridge::Read(char* buffer, size_t capacity, size_t* read) {
    std::lock_guard<std::mutex> guard(shared_->lock);
    std::string& inbox = shared_->inbox;
    size_t& head = shared_->inboxHead;
    const size_t available = shared_->tlsNoticePending ? 0 : inbox.size() - head;
    if (available == 0 || capacity == 0) {
        if (read != nullptr) *read = 0;
        return false;
    }
    const size_t n = std::min(capacity, available);
    inbox.copy(buffer, n, head);
    head += n;
    // The read part is dropped only once it outweighs the rest, so that a
    // large backlog read in small pieces is not moved up once per piece.
    if (head == inbox.size()) {
        inbox.clear();
        head = 0;
    } else if (head > inbox.size() - head) {
        inbox.erase(0, head);
        head = 0;
    }
    if (read != nullptr) *read = n;
    return true;
}

bool XmppSocketBridge::Write(const char* bytes, size_t length) {
    bool ok = false;
    onIo([&] { ok = socket_->Write(bytes, length); });
    return ok;
}

bool XmppSocketBridge::Close() {
    bool ok = false;
    onIo([&] { ok = socket_->Close(); });
    return ok;
}

bool XmppSocketBridge::StartTls(const std::string& domain) {
    bool ok = false;
    onIo([&] {
        // Bytes already taken from the socket came in the clear after what the
        // client has read (the server's <proceed/>): no server sends them, and
        // they must never be read as if they had come through TLS.
        {
            std::lock_guard<std::mutex> guard(shared_->lock);
            if (shared_->inbox.size() > shared_->inboxHead) {
                ZK_LOG_ERROR(jingle, "XmppSocket: %zu bytes came in the clear before TLS",
                             shared_->inbox.size() - shared_->inboxHead);
                return;
            }
        }
        ok = socket_->StartTls(domain);
    });
    return ok;
}

}  // namespace zindrok::xmpp
