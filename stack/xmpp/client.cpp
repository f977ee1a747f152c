#include "stack/xmpp/client.h"

#include <algorithm>

#include "stack/loop/log_stream.h"

namespace stack::xmpp {

Client::Client(stack::loop::TaskParent* parent) : Task(parent) {}

Client::~Client() {
    // Child tasks unregister from the engine while they are deleted: do it
    // while the engine still exists.
    deleteChildren();
    stopListening();
    if (socket_) socket_->Close();
    engine_.reset();
}

bool Client::hasCode(int code) const { return code == kClientTaskCode || Task::hasCode(code); }

int Client::Connect(const ClientSettings& settings, const std::string& language,
                    std::unique_ptr<ClientSocket> socket) {
    if (!socket) return kReturnBadArgument;
    if (socket_) return kReturnBadState;
    socket_ = std::move(socket);
    listen(socket_->SignalConnected, this, &Client::OnSocketConnected);
    listen(socket_->SignalSSLConnected, this, &Client::OnSocketTlsConnected);
    listen(socket_->SignalRead, this, &Client::OnSocketRead);
    listen(socket_->SignalClosed, this, &Client::OnSocketClosed);

    settings_ = settings;
    engine_ = CreateEngine();
    engine_->SetSessionHandler(this);
    engine_->SetOutputHandler(this);
    if (!settings.resource.empty()) engine_->SetRequestedResource(settings.resource);
    engine_->SetUseTls(settings.use_tls);
    engine_->SetTlsServer(settings.tls_server_hostname, settings.tls_server_domain);
    engine_->SetLanguage(language);
    account_ = Jid(settings.user, settings.host, "");
    engine_->SetUser(account_);
    return kReturnOk;
}

int Client::processStart() {
    if (!socket_ || !engine_) return kError;
    if (settings_.login_timeout_ms > 0) {
        login_deadline_ms_ = runner().currentTimeMs() + settings_.login_timeout_ms;
        ArmDeadline();
    }
    if (!socket_->Connect(settings_.server)) {
        STACK_LOG(stack::loop::kLogError, "XMPP client: connecting to %s:%u failed",
                  settings_.server.host.c_str(), settings_.server.port);
        // A refused connect has no close code; -1 keeps it apart from an
        // orderly close.
        int code = socket_->GetError();
        engine_->ConnectionClosed(code != 0 ? code : -1, kErrorSocket);
    }
    return kBlocked;
}

int Client::onTimeout() {
    const int64_t now = runner().currentTimeMs();
    if (engine_ && login_deadline_ms_ != 0 && now >= login_deadline_ms_) {
        login_deadline_ms_ = tls_deadline_ms_ = 0;
        STACK_LOG(stack::loop::kLogError, "XMPP client: the login did not complete in %lld ms",
                  static_cast<long long>(settings_.login_timeout_ms));
        engine_->Abort(kErrorTimeout);
    } else if (engine_ && tls_deadline_ms_ != 0 && now >= tls_deadline_ms_) {
        tls_deadline_ms_ = 0;
        if (engine_->TlsPending()) {
            STACK_LOG(stack::loop::kLogError,
                      "XMPP client: the TLS handshake did not complete in %lld ms",
                      static_cast<long long>(settings_.tls_handshake_timeout_ms));
            engine_->Abort(kErrorTimeout);
        }
    }
    ArmDeadline();
    // The client stays, so that its state and error remain readable.
    return kBlocked;
}

void Client::ArmDeadline() {
    int64_t due = login_deadline_ms_;
    if (tls_deadline_ms_ != 0 && (due == 0 || tls_deadline_ms_ < due)) due = tls_deadline_ms_;
    // A deadline already passed fires at the next run (a time-out of 0
    // would mean none).
    setTimeoutMs(due == 0 ? 0 : std::max<int64_t>(due - runner().currentTimeMs(), 1));
}

void Client::onDone() { Disconnect(); }

int Client::Disconnect() {
    if (!engine_) return kReturnBadState;
    engine_->Disconnect();
    return kReturnOk;
}

void Client::ConnectEngine() { engine_->Connect(); }

int Client::GetState() const { return engine_ ? engine_->GetState() : kStateNone; }

int Client::GetError(int* subcode) const {
    if (!engine_) {
        if (subcode) *subcode = 0;
        return kErrorNone;
    }
    return engine_->GetError(subcode);
}

const Jid& Client::jid() const {
    if (engine_ && engine_->FullJid().IsValid()) return engine_->FullJid();
    return account_;
}

std::string Client::NextId() { return engine_ ? engine_->NextId() : std::string(); }

int Client::SendStanza(const xml::Element* stanza) {
    return engine_ ? engine_->SendStanza(stanza) : kReturnBadState;
}

int Client::SendRaw(std::string_view text) {
    return engine_ ? engine_->SendRaw(text) : kReturnBadState;
}

int Client::SendStanzaError(const xml::Element* original, int condition, const std::string& text) {
    return engine_ ? engine_->SendStanzaError(original, condition, text) : kReturnBadState;
}

int Client::AddStanzaHandler(StanzaHandler* handler, int level) {
    return engine_ ? engine_->AddStanzaHandler(handler, level) : kReturnBadState;
}

int Client::RemoveStanzaHandler(StanzaHandler* handler) {
    return engine_ ? engine_->RemoveStanzaHandler(handler) : kReturnBadState;
}

void Client::WriteOutput(const char* bytes, size_t length) {
    if (socket_) socket_->Write(bytes, length);
}

void Client::LogOutput(const std::string& masked) {
    SignalLogOutput(masked.data(), static_cast<int>(masked.size()));
}

bool Client::StartTls(const std::string& domain) {
    if (socket_ && socket_->StartTls(domain)) {
        if (settings_.tls_handshake_timeout_ms > 0) {
            tls_deadline_ms_ = runner().currentTimeMs() + settings_.tls_handshake_timeout_ms;
            ArmDeadline();
        }
        return true;
    }
    STACK_LOG(stack::loop::kLogError, "XMPP client: TLS could not start for %s", domain.c_str());
    return false;
}

void Client::CloseConnection() {
    if (socket_) socket_->Close();
}

void Client::OnStateChange(int state) {
    // Open or closed, the login is over.
    if (state == kStateOpen || state == kStateClosed) {
        login_deadline_ms_ = tls_deadline_ms_ = 0;
        ArmDeadline();
    }
    SignalStateChange(state);
}

void Client::OnSocketConnected() { ConnectEngine(); }

void Client::OnSocketTlsConnected() {
    tls_deadline_ms_ = 0;
    ArmDeadline();
    if (engine_) engine_->TlsEstablished();
}

void Client::OnSocketRead() {
    char buffer[4096];
    size_t got = 0;
    while (engine_ && socket_ && socket_->Read(buffer, sizeof buffer, &got)) {
        SignalLogInput(buffer, static_cast<int>(got));
        if (engine_->HandleInput(buffer, got) != kReturnOk) break;
        if (engine_->GetState() == kStateClosed) break;
    }
}

void Client::OnSocketClosed() {
    if (!engine_ || !socket_) return;
    int error = socket_->error() == ClientSocket::kErrorSsl ? kErrorTls : kErrorSocket;
    engine_->ConnectionClosed(socket_->GetError(), error);
}

}  // namespace stack::xmpp
