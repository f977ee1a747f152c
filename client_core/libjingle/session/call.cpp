#include "client_core/libjingle/session/call.h"

#include <algorithm>
#include <random>

#include "client_core/libjingle/session/phone_session_client.h"
#include "client_core/libjingle/session/session_manager.h"

namespace cricket {

namespace {

uint32_t RandomCallId() {
    thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<uint32_t>(generator());
}

stack::loop::Loop* ThreadOf(PhoneSessionClient* client) {
    return client->session_manager()->signaling_thread();
}

}  // namespace

XmlElements CopyElements(const XmlElements& elements) {
    XmlElements copies;
    for (const auto& element : elements) {
        if (element) copies.push_back(element->Clone());
    }
    return copies;
}

Call::Call(PhoneSessionClient* client) : id_(RandomCallId()), client_(client) {}

Call::~Call() {
    while (!sessions_.empty()) {
        Session* session = sessions_.front();
        RemoveSession(session);
        client_->session_manager()->DestroySession(session);
    }
    ThreadOf(client_)->clear(this);
}

bool Call::HasSession(Session* session) const {
    return session && std::find(sessions_.begin(), sessions_.end(), session) != sessions_.end();
}

void Call::CancelTimeout() { ThreadOf(client_)->clear(this, MSG_TIMEOUT); }

Session* Call::InitiateSession(const std::string& to, std::unique_ptr<XmlElements> extra,
                               uint32_t id_number, const std::string& call_id,
                               const std::string& account_id) {
    Session* session = client_->CreateSession(this, id_number, call_id, account_id);
    AddSession(session);
    session->Initiate(to, std::move(extra), client_->CreateOfferSessionDescription());
    CancelTimeout();
    ThreadOf(client_)->postDelayed(kCallTimeoutMs, this, MSG_TIMEOUT);
    return session;
}

void Call::AcceptSession(Session* session, std::unique_ptr<XmlElements> extra) {
    if (!HasSession(session)) return;
    session->Accept(client_->CreateAcceptSessionDescription(session->remote_description()),
                    std::move(extra));
}

bool Call::ModifySession(Session* session, const VideoSessionDescription& video) {
    if (!HasSession(session)) return true;
    return session->Modify(video.Write());
}

void Call::AcceptModify(Session* session) {
    if (!HasSession(session)) return;
    session->AcceptModify(client_->video_description().Write());
}

void Call::RejectSession(Session* session) {
    if (HasSession(session)) session->Reject();
}

void Call::TerminateSession(Session* session, bool accepted_elsewhere, const XmlElements& extra) {
    if (HasSession(session)) session->Terminate(accepted_elsewhere, CopyElements(extra));
}

void Call::Terminate(bool accepted_elsewhere, const XmlElements& extra) {
    std::vector<Session*> sessions = sessions_;
    for (Session* session : sessions) {
        if (HasSession(session)) session->Terminate(accepted_elsewhere, CopyElements(extra));
    }
}

void Call::AddSession(Session* session) {
    sessions_.push_back(session);
    listen(session->SignalState, this, &Call::OnSessionState);
    listen(session->SignalError, this, &Call::OnSessionError);
    listen(session->SignalReceivedTerminateReason, this, &Call::OnReceivedTerminateReason);
    SignalAddSession(this, session);
}

void Call::RemoveSession(Session* session) {
    auto it = std::find(sessions_.begin(), sessions_.end(), session);
    if (it == sessions_.end()) return;
    sessions_.erase(it);
    SignalRemoveSession(this, session);
    ThreadOf(client_)->post(this, MSG_CHECK_EMPTY);
}

void Call::OnSessionState(Session* session, Session::State state) {
    if (state == Session::STATE_RECEIVEDACCEPT || state == Session::STATE_RECEIVEDREJECT ||
        state == Session::STATE_RECEIVEDTERMINATE) {
        CancelTimeout();
    }
    SignalSessionState(this, session, state);
}

void Call::OnSessionError(Session* session, Session::Error error) {
    CancelTimeout();
    SignalSessionError(this, session, error);
}

void Call::OnReceivedTerminateReason(Session* session, const std::string& reason) {
    CancelTimeout();
    SignalReceivedTerminateReason(this, session, reason);
}

void Call::onItem(stack::loop::Item& item) {
    switch (item.id) {
        case MSG_CHECK_EMPTY:
            if (sessions_.empty()) client_->DestroyCall(this);  // deletes this
            break;
        case MSG_TIMEOUT:
            SignalSetupToCallVoicemail();
            Terminate(false, {});
            break;
        default:
            break;
    }
}

}  // namespace cricket
