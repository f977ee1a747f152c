// One user-level call: groups its sessions, forwards their events as call
// signals, offers the session operations the call session control needs, ends
// itself when its last session is gone and ends an unanswered outgoing call.
// Lives on the session manager's signalling thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client_core/libjingle/session/session.h"
#include "stack/loop/handler.h"
#include "stack/loop/signal.h"

namespace cricket {

class PhoneSessionClient;
class VideoSessionDescription;

class Call : public stack::loop::Handler, public stack::loop::SlotOwner {
  public:
    enum Message : uint32_t { MSG_CHECK_EMPTY = 1, MSG_TIMEOUT = 2 };
    // An outgoing call nobody answers is ended after this long.
    static constexpr int64_t kCallTimeoutMs = 100000;

    explicit Call(PhoneSessionClient* client);
    ~Call() override;

    stack::loop::Signal<> SignalSetupToCallVoicemail;
    stack::loop::Signal<Call*, Session*> SignalAddSession;
    stack::loop::Signal<Call*, Session*> SignalRemoveSession;
    stack::loop::Signal<Call*, Session*, Session::State> SignalSessionState;
    stack::loop::Signal<Call*, Session*, Session::Error> SignalSessionError;
    stack::loop::Signal<Call*, Session*, const std::string&> SignalReceivedTerminateReason;

    uint32_t id() const { return id_; }
    const std::vector<Session*>& sessions() const { return sessions_; }

    Session* InitiateSession(const std::string& to, std::unique_ptr<XmlElements> extra,
                             uint32_t id_number, const std::string& call_id,
                             const std::string& account_id);
    void AcceptSession(Session* session, std::unique_ptr<XmlElements> extra);
    bool ModifySession(Session* session, const VideoSessionDescription& video);
    void AcceptModify(Session* session);
    void RejectSession(Session* session);
    void TerminateSession(Session* session, bool accepted_elsewhere, const XmlElements& extra);
    void Terminate(bool accepted_elsewhere, const XmlElements& extra);

    void AddSession(Session* session);
    void RemoveSession(Session* session);

    void onItem(stack::loop::Item& item) override;

  private:
    bool HasSession(Session* session) const;
    void CancelTimeout();
    void OnSessionState(Session* session, Session::State state);
    void OnSessionError(Session* session, Session::Error error);
    void OnReceivedTerminateReason(Session* session, const std::string& reason);

    uint32_t id_;
    PhoneSessionClient* client_;
    std::vector<Session*> sessions_;  // owned by the session manager
};

// A copy of every element.
XmlElements CopyElements(const XmlElements& elements);

}  // namespace cricket
