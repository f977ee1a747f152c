#include "stack/xmpp/tls_adapter.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>

#include "stack/loop/log_stream.h"

namespace stack::xmpp {

namespace {

std::string OpenSslErrors() {
    std::string text;
    while (unsigned long code = ERR_get_error()) {
        char line[256];
        ERR_error_string_n(code, line, sizeof line);
        if (!text.empty()) text += "; ";
        text += line;
    }
    return text;
}

// Bounds what a peer can make us buffer in one pull.
constexpr size_t kMaxPullBytes = 1 << 20;

constexpr const char* kTls12Ciphers = "ECDHE+AESGCM:ECDHE+CHACHA20:ECDHE+AES:!aNULL";

}  // namespace

TlsAdapter::TlsAdapter(std::unique_ptr<AsyncStream> inner, std::string ca_file)
    : inner_(std::move(inner)), ca_file_(std::move(ca_file)) {
    listen(inner_->SignalConnectEvent, this, &TlsAdapter::OnInnerConnect);
    listen(inner_->SignalReadEvent, this, &TlsAdapter::OnInnerRead);
    listen(inner_->SignalWriteEvent, this, &TlsAdapter::OnInnerWrite);
    listen(inner_->SignalCloseEvent, this, &TlsAdapter::OnInnerClose);
}

TlsAdapter::~TlsAdapter() {
    stopListening();
    FreeSsl();
}

void TlsAdapter::FreeSsl() {
    if (ssl_) SSL_free(ssl_);  // frees both memory BIOs
    if (ctx_) SSL_CTX_free(ctx_);
    ssl_ = nullptr;
    ctx_ = nullptr;
    in_bio_ = out_bio_ = nullptr;
}

int TlsAdapter::StartSsl(const std::string& hostname) {
    if (mode_ != Mode::kPlain) return -1;
    hostname_ = hostname;
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_) {
        STACK_LOG(stack::loop::kLogError, "TLS: no context: %s", OpenSslErrors().c_str());
        return -1;
    }
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    // TLS 1.2 only with ephemeral ECDH key exchange (forward secrecy); the
    // TLS 1.3 suites all have it.
    if (SSL_CTX_set_cipher_list(ctx_, kTls12Ciphers) != 1) {
        STACK_LOG(stack::loop::kLogError, "TLS: cannot set the cipher list: %s",
                  OpenSslErrors().c_str());
        FreeSsl();
        return -1;
    }
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    int loaded = ca_file_.empty() ? SSL_CTX_set_default_verify_paths(ctx_)
                                  : SSL_CTX_load_verify_locations(ctx_, ca_file_.c_str(), nullptr);
    if (loaded != 1) {
        STACK_LOG(stack::loop::kLogError, "TLS: cannot load trusted CAs from %s: %s",
                  ca_file_.empty() ? "the system store" : ca_file_.c_str(),
                  OpenSslErrors().c_str());
        FreeSsl();
        return -1;
    }
    ssl_ = SSL_new(ctx_);
    in_bio_ = BIO_new(BIO_s_mem());
    out_bio_ = BIO_new(BIO_s_mem());
    if (!ssl_ || !in_bio_ || !out_bio_) {
        if (in_bio_ && !ssl_) BIO_free(in_bio_);
        if (out_bio_ && !ssl_) BIO_free(out_bio_);
        STACK_LOG(stack::loop::kLogError, "TLS: cannot create the session: %s",
                  OpenSslErrors().c_str());
        FreeSsl();
        return -1;
    }
    SSL_set_bio(ssl_, in_bio_, out_bio_);
    SSL_set_connect_state(ssl_);
    // SNI, and the name the certificate must carry (RFC 6125 host name check):
    // in a subjectAltName only, never in the subject's CN (RFC 6125 6.4.4).
    SSL_set_tlsext_host_name(ssl_, hostname_.c_str());
    SSL_set_hostflags(ssl_,
                      X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    if (SSL_set1_host(ssl_, hostname_.c_str()) != 1) {
        STACK_LOG(stack::loop::kLogError, "TLS: bad host name '%s'", hostname_.c_str());
        FreeSsl();
        return -1;
    }
    mode_ = Mode::kHandshake;
    int result = SSL_do_handshake(ssl_);
    if (result != 1 && SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ) {
        STACK_LOG(stack::loop::kLogError, "TLS: handshake cannot start: %s",
                  OpenSslErrors().c_str());
        mode_ = Mode::kFailed;
        return -1;
    }
    Flush();
    return 0;
}

bool TlsAdapter::Flush() {
    if (out_bio_) {
        char chunk[16384];
        int n;
        while ((n = BIO_read(out_bio_, chunk, sizeof chunk)) > 0) pending_out_.append(chunk, n);
    }
    while (!pending_out_.empty()) {
        int sent = inner_->Send(pending_out_.data(), pending_out_.size());
        if (sent <= 0) return IsBlockingError(inner_->GetError());
        pending_out_.erase(0, static_cast<size_t>(sent));
    }
    return true;
}

bool TlsAdapter::Pull() {
    char chunk[16384];
    size_t total = 0;
    while (total < kMaxPullBytes) {
        int got = inner_->Recv(chunk, sizeof chunk);
        if (got > 0) {
            BIO_write(in_bio_, chunk, got);
            total += static_cast<size_t>(got);
            continue;
        }
        if (got == 0) inner_eof_ = true;
        break;
    }
    return !inner_eof_;
}

void TlsAdapter::ContinueHandshake() {
    int result = SSL_do_handshake(ssl_);
    if (!Flush()) {
        FailHandshake("send failed");
        return;
    }
    if (result == 1) {
        mode_ = Mode::kOpen;
        STACK_LOG(stack::loop::kLogInfo, "TLS: %s with %s established", SSL_get_version(ssl_),
                  hostname_.c_str());
        SignalConnectEvent(this);
        return;
    }
    int reason = SSL_get_error(ssl_, result);
    if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) {
        if (inner_eof_) FailHandshake("the server closed the connection");
        return;
    }
    long verify = SSL_get_verify_result(ssl_);
    std::string why = verify != X509_V_OK ? std::string("certificate refused: ") +
                                                X509_verify_cert_error_string(verify)
                                          : OpenSslErrors();
    FailHandshake(why);
}

void TlsAdapter::FailHandshake(const std::string& why) {
    STACK_LOG(stack::loop::kLogError, "TLS handshake with %s failed: %s", hostname_.c_str(),
              why.c_str());
    mode_ = Mode::kFailed;
    error_ = kHandshakeFailed;
    inner_->Close();
    SignalCloseEvent(this, kHandshakeFailed);
}

int TlsAdapter::Connect(const ServerAddress& address) { return inner_->Connect(address); }

int TlsAdapter::Send(const void* bytes, size_t length) {
    switch (mode_) {
        case Mode::kPlain:
            return inner_->Send(bytes, length);
        case Mode::kHandshake:
            error_ = EWOULDBLOCK;
            return -1;
        case Mode::kFailed:
            error_ = ENOTCONN;
            return -1;
        case Mode::kOpen:
            break;
    }
    if (length == 0) return 0;
    // Memory BIOs take everything: the record goes to pending_out_ when the
    // socket is full and leaves with the next write event.
    int written = SSL_write(ssl_, bytes, static_cast<int>(length));
    if (written <= 0) {
        STACK_LOG(stack::loop::kLogError, "TLS: write failed: %s", OpenSslErrors().c_str());
        error_ = EIO;
        return -1;
    }
    if (!Flush()) {
        error_ = inner_->GetError();
        return -1;
    }
    return written;
}

int TlsAdapter::Recv(void* buffer, size_t capacity) {
    switch (mode_) {
        case Mode::kPlain:
            return inner_->Recv(buffer, capacity);
        case Mode::kHandshake:
            error_ = EWOULDBLOCK;
            return -1;
        case Mode::kFailed:
            error_ = ENOTCONN;
            return -1;
        case Mode::kOpen:
            break;
    }
    int got = SSL_read(ssl_, buffer, static_cast<int>(capacity));
    Flush();
    if (got > 0) return got;
    int reason = SSL_get_error(ssl_, got);
    if (reason == SSL_ERROR_ZERO_RETURN) return 0;
    if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) {
        if (inner_eof_) return 0;
        error_ = EWOULDBLOCK;
        return -1;
    }
    STACK_LOG(stack::loop::kLogError, "TLS: read failed: %s", OpenSslErrors().c_str());
    error_ = EIO;
    return -1;
}

int TlsAdapter::Close() {
    if (mode_ == Mode::kOpen && ssl_) {
        SSL_shutdown(ssl_);
        Flush();
    }
    if (mode_ != Mode::kPlain) mode_ = Mode::kFailed;
    return inner_->Close();
}

int TlsAdapter::GetError() const { return mode_ == Mode::kPlain ? inner_->GetError() : error_; }

void TlsAdapter::OnInnerConnect(AsyncStream*) {
    if (mode_ == Mode::kPlain) SignalConnectEvent(this);
}

void TlsAdapter::OnInnerRead(AsyncStream*) {
    switch (mode_) {
        case Mode::kPlain:
            SignalReadEvent(this);
            return;
        case Mode::kHandshake:
            Pull();
            ContinueHandshake();
            return;
        case Mode::kOpen:
            Pull();
            SignalReadEvent(this);
            return;
        case Mode::kFailed:
            return;
    }
}

void TlsAdapter::OnInnerWrite(AsyncStream*) {
    if (mode_ == Mode::kPlain) {
        SignalWriteEvent(this);
        return;
    }
    if (!Flush()) return;
    if (mode_ == Mode::kOpen && pending_out_.empty()) SignalWriteEvent(this);
}

void TlsAdapter::OnInnerClose(AsyncStream*, int code) {
    if (mode_ == Mode::kHandshake) {
        FailHandshake("the connection closed (" + std::to_string(code) + ")");
        return;
    }
    if (mode_ == Mode::kOpen) mode_ = Mode::kFailed;
    SignalCloseEvent(this, code);
}

}  // namespace stack::xmpp
