#include "client_core/session/network/xmpp_socket.h"

#include "client_base/log/vemba_log.h"
#include "client_core/common/driver/driver_registry.h"
#include "stack/xmpp/tcp_stream.h"

namespace zindrok::xmpp {

using stack::xmpp::AsyncStream;
using stack::xmpp::IsBlockingError;

XmppSocket::XmppSocket(stack::loop::Loop* loop, bool tls, const std::string& ca_file)
    : tls_allowed_(tls) {
    if (!loop) {
        ZK_LOG_ERROR(jingle, "XmppSocket: cannot create async stream socket");
        return;
    }
    stream_ = std::make_unique<stack::xmpp::TcpStream>(*loop);
    if (tls) {
        auto adapter = std::make_unique<stack::xmpp::TlsAdapter>(std::move(stream_), ca_file);
        tls_ = adapter.get();
        stream_ = std::move(adapter);
    }
    listen(stream_->SignalReadEvent, this, &XmppSocket::OnReadEvent);
    listen(stream_->SignalWriteEvent, this, &XmppSocket::OnWriteEvent);
    listen(stream_->SignalConnectEvent, this, &XmppSocket::OnConnectEvent);
    listen(stream_->SignalCloseEvent, this, &XmppSocket::OnCloseEvent);
}

XmppSocket::~XmppSocket() {
    stopListening();
    stream_.reset();
}

bool XmppSocket::Connect(const stack::xmpp::ServerAddress& address) {
    if (!stream_) return false;
    stack::xmpp::ServerAddress target = address;
    auto* redirect = dynamic_cast<XmppSocketRedirect*>(driver::getDriver(driver::kXmppSocket));
    if (redirect) {
        target.host = "127.0.0.1";
        target.port = redirect->localPort(address);
    }
    int result = stream_->Connect(target);
    if (result == 0) {
        OnConnectEvent(stream_.get());
        return true;
    }
    return IsBlockingError(stream_->GetError());
}

bool XmppSocket::Read(char* buffer, size_t capacity, size_t* read) {
    if (!stream_) return false;
    int got = stream_->Recv(buffer, capacity);
    if (got > 0) {
        *read = static_cast<size_t>(got);
        return true;
    }
    if (got < 0 && stream_->GetState() == AsyncStream::kConnected &&
        !IsBlockingError(stream_->GetError())) {
        ZK_LOG_ERROR(jingle, "XmppSocket read error %d. Disconnect with Jabber server",
                     stream_->GetError());
        SignalError();
    }
    return false;
}

bool XmppSocket::Write(const char* bytes, size_t length) {
    buffer_.append(bytes, length);
    Flush();
    return true;
}

void XmppSocket::Flush() {
    if (!stream_) return;
    int sent = 0;
    while (!buffer_.empty()) {
        sent = stream_->Send(buffer_.data(), buffer_.size());
        if (sent <= 0) break;
        ZK_LOG_TRACE(jingle, "OnWrite %d", sent);
        buffer_.erase(0, static_cast<size_t>(sent));
    }
    if (buffer_.empty()) return;
    int error = stream_->GetError();
    if (!IsBlockingError(error)) ZK_LOG_WARN(jingle, "Send error: %d", error);
    if (sent == -1 && stream_->GetState() == AsyncStream::kConnected && !IsBlockingError(error)) {
        ZK_LOG_WARN(jingle, "Send error: %d, disconnect with server", error);
        SignalError();
    }
}

void XmppSocket::OnWriteEvent(AsyncStream*) { Flush(); }

void XmppSocket::OnConnectEvent(AsyncStream*) {
    if (state_ == kStateTlsConnecting) {
        state_ = kStateTlsOpen;
        SignalSSLConnected();
        Flush();
        return;
    }
    state_ = kStateOpen;
    ZK_LOG_TRACE(jingle, "XmppSocket::OnConnectEvent(): emitting SignalConnected");
    SignalConnected();
}

void XmppSocket::OnReadEvent(AsyncStream*) { SignalRead(); }

void XmppSocket::OnCloseEvent(AsyncStream*, int code) {
    ZK_LOG_TRACE(jingle, "XmppSocket::OnCloseEvent(err=%d)", code);
    if (state_ == kStateTlsConnecting && code == stack::xmpp::TlsAdapter::kHandshakeFailed) {
        error_ = kErrorSsl;
    }
    close_code_ = code;
    // The stream closed itself before telling (also a connect that failed
    // while in progress): report the close to the client.
    state_ = kStateClosed;
    ZK_LOG_TRACE(jingle, "XmppSocket::Close(): sending SignalClosed");
    SignalClosed();
}

bool XmppSocket::Close() {
    if (!stream_) return true;
    ZK_LOG_TRACE(jingle, "XmppSocket::Close() state = %d", static_cast<int>(stream_->GetState()));
    if (stream_->GetState() == AsyncStream::kClosed) {
        ZK_LOG_TRACE(jingle, "XmppSocket::Close(): socket is already closed, returning");
        return true;
    }
    if (stream_->Close() != 0) return false;
    state_ = kStateClosed;
    ZK_LOG_TRACE(jingle, "XmppSocket::Close(): sending SignalClosed");
    SignalClosed();
    return true;
}

bool XmppSocket::StartTls(const std::string& domain) {
    if (!tls_allowed_ || !tls_) return false;
    state_ = kStateTlsConnecting;
    int result = tls_->StartSsl(domain);
    if (result == 0) return true;
    ZK_LOG_ERROR(jingle, "StartSSL() returned error %d", result);
    return false;
}

}  // namespace zindrok::xmpp
