// TLS (OpenSSL) over another async stream, switched on inside a running
// connection (STARTTLS). The server's certificate is verified: its chain
// against the configured CA file (or the system's CAs when none is given) and
// its name against the host name given to StartSsl.
#pragma once

#include <memory>
#include <string>

#include "stack/loop/signal.h"
#include "stack/xmpp/async_stream.h"

struct ssl_st;
struct ssl_ctx_st;
struct bio_st;

namespace stack::xmpp {

// Before StartSsl every operation passes through to the inner stream. During
// the handshake Send and Recv would block; the connect event tells that the
// handshake is done. A failed handshake or verification closes the stream
// with close code 1.
//
// Lives on the inner stream's loop thread.
class TlsAdapter : public AsyncStream, private stack::loop::SlotOwner {
  public:
    // Close code of a failed handshake.
    static constexpr int kHandshakeFailed = 1;

    // Takes the inner stream; `ca_file` empty: the system's trusted CAs.
    TlsAdapter(std::unique_ptr<AsyncStream> inner, std::string ca_file);
    ~TlsAdapter() override;

    // Starts the client handshake; the certificate must be valid for
    // `hostname`. 0 when started, else an OpenSSL error (logged).
    int StartSsl(const std::string& hostname);
    bool Encrypting() const { return mode_ != Mode::kPlain; }

    int Connect(const ServerAddress& address) override;
    int Send(const void* bytes, size_t length) override;
    int Recv(void* buffer, size_t capacity) override;
    int Close() override;
    int GetError() const override;
    ConnState GetState() const override { return inner_->GetState(); }

  private:
    enum class Mode { kPlain, kHandshake, kOpen, kFailed };

    void OnInnerConnect(AsyncStream*);
    void OnInnerRead(AsyncStream*);
    void OnInnerWrite(AsyncStream*);
    void OnInnerClose(AsyncStream*, int code);
    // Moves the bytes OpenSSL produced to the inner stream (or keeps them).
    bool Flush();
    // Pulls every byte the inner stream has into OpenSSL. False at its end.
    bool Pull();
    void ContinueHandshake();
    void FailHandshake(const std::string& why);
    void FreeSsl();

    std::unique_ptr<AsyncStream> inner_;
    std::string ca_file_;
    std::string hostname_;
    Mode mode_ = Mode::kPlain;
    int error_ = 0;
    ssl_ctx_st* ctx_ = nullptr;
    ssl_st* ssl_ = nullptr;
    bio_st* in_bio_ = nullptr;   // network → OpenSSL (owned by ssl_)
    bio_st* out_bio_ = nullptr;  // OpenSSL → network (owned by ssl_)
    std::string pending_out_;    // encrypted bytes the inner stream did not take yet
    bool inner_eof_ = false;
};

}  // namespace stack::xmpp
