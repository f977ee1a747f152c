// Registry and dispatcher of the call-signalling sessions of one XMPP
// connection: places every incoming session stanza with its session or
// creates one, refuses what it cannot place with XMPP error replies, and
// re-raises every stanza a session wants sent. Lives on the signalling thread
// given at construction; nothing is locked.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "client_core/libjingle/session/session_client.h"
#include "stack/loop/loop.h"
#include "stack/loop/signal.h"
#include "stack/xml/element.h"

namespace cricket {

class SessionManager : public stack::loop::SlotOwner {
  public:
    // Sessions post their state and error follow-ups to `signaling_thread`,
    // the thread that runs the manager.
    explicit SessionManager(stack::loop::Loop* signaling_thread);
    virtual ~SessionManager();

    stack::loop::Signal<Session*, bool> SignalSessionCreate;
    // Raised just before the session is deleted.
    stack::loop::Signal<Session*> SignalSessionDestroy;
    // The stanza is deleted once the signal returns; receivers copy it.
    stack::loop::Signal<const stack::xml::Element*> SignalOutgoingMessage;
    stack::loop::Signal<> SignalRequestSignaling;

    stack::loop::Loop* signaling_thread() const { return signaling_thread_; }

    // The manager does not own the clients.
    void AddClient(const std::string& session_type, SessionClient* client);
    void RemoveClient(const std::string& session_type);
    SessionClient* GetClient(const std::string& session_type) const;

    // An outgoing session whose id text is `id_number` in decimal and whose
    // initiator is `name` (the local full JID).
    Session* CreateSession(const std::string& name, const std::string& session_type,
                           uint32_t id_number, const std::string& call_id,
                           const std::string& account_id);
    void DestroySession(Session* session);
    Session* GetSession(const SessionID& id) const;

    static bool IsSessionMessage(const stack::xml::Element* stanza);
    void OnIncomingMessage(const stack::xml::Element* stanza);
    void OnIncomingResponse(const stack::xml::Element* sent, const stack::xml::Element* response);
    // `error` is null when the stanza got no answer in time.
    void OnFailedSend(const stack::xml::Element* sent, const stack::xml::Element* error);
    void OnSignalingReady();

    // An error reply to `stanza`: the stanza's children, then the error.
    static std::unique_ptr<stack::xml::Element> CreateErrorMessage(
        const stack::xml::Element* stanza, const stack::xml::QName& condition,
        const std::string& type, const std::string& text, const stack::xml::Element* extra);

    // Lets tasks that outlive the manager see that it is gone.
    std::weak_ptr<SessionManager*> life_token() const { return life_token_; }

  private:
    Session* FindSessionForStanza(const stack::xml::Element* stanza, bool incoming) const;
    Session* CreateSessionInternal(const std::string& name, const SessionID& id,
                                   const std::string& call_id, const std::string& session_type,
                                   const std::string& account_id, bool received_initiate);
    void SendErrorMessage(const stack::xml::Element* stanza, const stack::xml::QName& condition,
                          const std::string& type, const std::string& text,
                          const stack::xml::Element* extra);

    stack::loop::Loop* signaling_thread_;
    std::map<SessionID, Session*> sessions_;  // owned
    std::map<std::string, SessionClient*> clients_;
    std::shared_ptr<SessionManager*> life_token_;
};

}  // namespace cricket
