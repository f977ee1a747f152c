#include "client_core/libjingle/session/session_manager.h"

#include <algorithm>

#include "client_base/log/vemba_log.h"
#include "client_core/libjingle/session/session.h"
#include "client_core/libjingle/session/session_names.h"
#include "stack/xmpp/jid.h"

namespace cricket {

using stack::xml::Element;

SessionManager::SessionManager(stack::loop::Loop* signaling_thread)
    : signaling_thread_(signaling_thread), life_token_(std::make_shared<SessionManager*>(this)) {}

SessionManager::~SessionManager() {
    // The phone session client normally destroys every session first; what is
    // left here (a session whose client went away) is freed without signals.
    for (auto& [id, session] : sessions_) {
        session->stopListening();
        session->SignalState.disconnect_all_slots();
        delete session;
    }
}

void SessionManager::AddClient(const std::string& session_type, SessionClient* client) {
    clients_[session_type] = client;
}

void SessionManager::RemoveClient(const std::string& session_type) { clients_.erase(session_type); }

SessionClient* SessionManager::GetClient(const std::string& session_type) const {
    auto it = clients_.find(session_type);
    return it == clients_.end() ? nullptr : it->second;
}

Session* SessionManager::CreateSession(const std::string& name, const std::string& session_type,
                                       uint32_t id_number, const std::string& call_id,
                                       const std::string& account_id) {
    SessionID id{std::to_string(id_number), name};
    return CreateSessionInternal(name, id, call_id, session_type, account_id, false);
}

Session* SessionManager::CreateSessionInternal(const std::string& name, const SessionID& id,
                                               const std::string& call_id,
                                               const std::string& session_type,
                                               const std::string& account_id,
                                               bool received_initiate) {
    if (Session* old = GetSession(id)) {
        // Only an outgoing session can land here (incoming initiates for a
        // live id are refused): the earlier one would be lost, so end it.
        ZK_LOG_ERROR(jingle, "Session id %s of %s is in use; replacing it", id.id_str.c_str(),
                     id.initiator.c_str());
        DestroySession(old);
    }
    SessionClient* client = GetClient(session_type);
    auto* session = new Session(this, name, id, call_id, account_id, session_type, client);
    sessions_[id] = session;
    listen(session->SignalRequestSignaling, [this](Session*) { SignalRequestSignaling(); });
    listen(session->SignalOutgoingMessage,
           [this](Session*, const Element* stanza) { SignalOutgoingMessage(stanza); });
    listen(session->SignalErrorMessage,
           [this](Session*, const Element* stanza, const QName& condition, const std::string& type,
                  const std::string& text, const Element* extra) {
               SendErrorMessage(stanza, condition, type, text, extra);
           });
    SignalSessionCreate(session, received_initiate);
    if (client) client->OnSessionCreate(session, received_initiate);
    return session;
}

void SessionManager::DestroySession(Session* session) {
    if (!session) return;
    // Found by address: a session destroyed before must not be touched.
    auto it = std::find_if(sessions_.begin(), sessions_.end(),
                           [session](const auto& entry) { return entry.second == session; });
    if (it == sessions_.end()) return;
    SignalSessionDestroy(session);
    if (session->client()) session->client()->OnSessionDestroy(session);
    sessions_.erase(session->id());
    delete session;
}

Session* SessionManager::GetSession(const SessionID& id) const {
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second;
}

bool SessionManager::IsSessionMessage(const Element* stanza) {
    if (!stanza || stanza->Name() != vocab::kIq) return false;
    const std::string* type = stanza->FindAttr(kQnType);
    if (!type || *type != "set") return false;
    const Element* session = stanza->FirstNamed(vocab::kSessionSession);
    return session && session->HasAttr(kQnType) && session->HasAttr(kQnId) &&
           session->HasAttr(kQnInitiator);
}

Session* SessionManager::FindSessionForStanza(const Element* stanza, bool incoming) const {
    const Element* element = stanza->FirstNamed(vocab::kSessionSession);
    if (!element) return nullptr;
    Session* session = GetSession(SessionID{element->Attr(kQnId), element->Attr(kQnInitiator)});
    if (!session) return nullptr;
    stack::xmpp::Jid peer(stanza->Attr(incoming ? kQnFrom : kQnTo));
    if (stack::xmpp::Jid(session->remote_name()) != peer) return nullptr;
    return session;
}

void SessionManager::OnIncomingMessage(const Element* stanza) {
    if (Session* session = FindSessionForStanza(stanza, true)) {
        session->OnIncomingMessage(stanza);
        return;
    }
    const Element* element = stanza->FirstNamed(vocab::kSessionSession);
    if (!element) return;
    if (element->Attr(kQnType) != "initiate") {
        SendErrorMessage(stanza, kQnBadRequest, "modify", "unknown session", nullptr);
        return;
    }
    std::string session_type;
    for (const Element* child : element->Elements()) {
        if (child->Name().LocalPart() == "description" &&
            clients_.count(child->Name().Namespace())) {
            session_type = child->Name().Namespace();
            break;
        }
    }
    if (session_type.empty()) {
        SendErrorMessage(stanza, kQnBadRequest, "modify", "unknown session description type",
                         nullptr);
        return;
    }
    SessionID id{element->Attr(kQnId), element->Attr(kQnInitiator)};
    if (GetSession(id)) {
        // Another sender reusing a live id must not take the session over.
        ZK_LOG_ERROR(jingle, "Initiate from %s for session id %s in use refused",
                     stanza->Attr(kQnFrom).c_str(), id.id_str.c_str());
        SendErrorMessage(stanza, kQnConflict, "cancel", "session id in use", nullptr);
        return;
    }
    const std::string& call_id = element->Attr(kQnCallId);
    if (call_id.size() > vocab::kLongestPeerCallId) {
        ZK_LOG_ERROR(jingle, "Initiate from %s with a call id of %zu bytes refused",
                     stanza->Attr(kQnFrom).c_str(), call_id.size());
        SendErrorMessage(stanza, kQnBadRequest, "modify", "call id too long", nullptr);
        return;
    }
    std::string account_id = element->Attr(kQnAccountId);
    if (account_id.empty()) account_id = stanza->Attr(kQnFrom);
    Session* session =
        CreateSessionInternal(stanza->Attr(kQnTo), id, call_id, session_type, account_id, true);
    if (session->client()) {
        session->client()->SetRemoteIdentification(element->Attr(kQnIdentification));
    }
    session->OnIncomingMessage(stanza);
}

void SessionManager::OnIncomingResponse(const Element*, const Element*) {}

void SessionManager::OnFailedSend(const Element* sent, const Element* error) {
    Session* session = FindSessionForStanza(sent, false);
    if (!session) return;
    std::unique_ptr<Element> built;
    if (!error) {
        built = CreateErrorMessage(sent, kQnItemNotFound, "cancel", "Recipient did not respond",
                                   nullptr);
        error = built.get();
    }
    session->OnFailedSend(sent, error);
}

void SessionManager::OnSignalingReady() {
    // Sessions take no action on it; kept for the signalling handshake.
}

std::unique_ptr<Element> SessionManager::CreateErrorMessage(const Element* stanza,
                                                            const QName& condition,
                                                            const std::string& type,
                                                            const std::string& text,
                                                            const Element* extra) {
    auto iq = std::make_unique<Element>(vocab::kIq);
    iq->SetAttr(kQnTo, stanza->Attr(kQnFrom));
    iq->SetAttr(kQnId, stanza->Attr(kQnId));
    iq->SetAttr(kQnType, "error");
    for (const Element* child : stanza->Elements()) iq->AddElement(child->Clone());
    Element* error = iq->AddElement(vocab::kError);
    error->SetAttr(kQnType, type);
    if (condition.Namespace() != kNsStanzas) error->AddElement(kQnUndefinedCondition);
    error->AddElement(condition);
    if (extra) error->AddElement(extra->Clone());
    if (!text.empty()) {
        Element* text_element = error->AddElement(kQnErrorText);
        text_element->SetAttr(kQnXmlLang, "en");
        text_element->SetBodyText(text);
    }
    return iq;
}

void SessionManager::SendErrorMessage(const Element* stanza, const QName& condition,
                                      const std::string& type, const std::string& text,
                                      const Element* extra) {
    std::unique_ptr<Element> reply = CreateErrorMessage(stanza, condition, type, text, extra);
    SignalOutgoingMessage(reply.get());
}

}  // namespace cricket
