#include "client_core/libjingle/session/session.h"

#include "client_base/log/vemba_log.h"
#include "client_core/libjingle/session/session_manager.h"
#include "client_core/libjingle/session/session_names.h"

namespace cricket {

using stack::xml::Element;

namespace {

const std::string kModify = "modify";
const std::string kNotAllowedText = "message not allowed in current state";

}  // namespace

Session::Session(SessionManager* manager, const std::string& name, const SessionID& id,
                 const std::string& call_id, const std::string& account_id,
                 const std::string& session_type, SessionClient* client)
    : manager_(manager),
      name_(name),
      id_(id),
      call_id_(call_id),
      account_id_(account_id),
      session_type_(session_type),
      client_(client) {}

Session::~Session() {
    state_ = STATE_DEINIT;
    SignalState(this, STATE_DEINIT);
}

std::optional<bool> Session::terminate_accepted() const {
    if (!terminate_marker_present_) return std::nullopt;
    return terminate_marker_value_;
}

void Session::SetState(State state) {
    if (state == state_) return;
    state_ = state;
    SignalState(this, state);
    manager_->signaling_thread()->post(this, MSG_STATE);
}

void Session::SetError(Error error) {
    if (error == error_) return;
    error_ = error;
    SignalError(this, error);
    if (error != ERROR_NONE) manager_->signaling_thread()->post(this, MSG_ERROR);
}

void Session::onItem(stack::loop::Item& item) {
    switch (item.id) {
        case MSG_STATE:
            switch (state_) {
                case STATE_SENTACCEPT:
                case STATE_RECEIVEDACCEPT:
                    SetState(STATE_INPROGRESS);
                    break;
                case STATE_SENTREJECT:
                case STATE_RECEIVEDREJECT:
                case STATE_SENTREDIRECT:
                    Terminate(false, {});
                    break;
                case STATE_SENTTERMINATE:
                case STATE_RECEIVEDTERMINATE:
                    manager_->DestroySession(this);  // deletes this
                    return;
                default:
                    break;
            }
            break;
        case MSG_ERROR:
            Terminate(false, {});
            break;
        default:
            break;
    }
}

bool Session::SendMessage(std::string_view type, XmlElements children) {
    Element iq(vocab::kIq);
    iq.SetAttr(kQnTo, remote_name_);
    iq.SetAttr(kQnType, "set");
    Element* session = iq.AddElement(vocab::kSessionSession, true);
    session->SetAttr(kQnType, type);
    session->SetAttr(kQnId, id_.id_str);
    session->SetAttr(kQnCallId, call_id_);
    session->SetAttr(kQnAccountId, account_id_);
    session->SetAttr(kQnInitiator, id_.initiator);
    session->SetAttr(kQnIdentification, client_ ? client_->GetLocalIdentification() : "");
    for (auto& child : children) {
        if (child) session->AddElement(std::move(child));
    }
    SignalOutgoingMessage(this, &iq);
    return true;
}

XmlElements Session::DescriptionAndExtras(std::unique_ptr<XmlElements> extra) {
    XmlElements children;
    if (client_) children.push_back(client_->TranslateSessionDescription(local_description_.get()));
    if (extra) {
        for (auto& element : *extra) children.push_back(std::move(element));
    } else {
        children.push_back(local_candidates_.WriteTransportElement());
    }
    return children;
}

bool Session::Initiate(const std::string& to, std::unique_ptr<XmlElements> extra,
                       std::unique_ptr<SessionDescription> description) {
    if (state_ != STATE_INIT) return false;
    remote_name_ = to;
    initiator_ = true;
    local_description_ = std::move(description);
    local_candidates_.candidates = kLocalCandidatesText;
    SendMessage(kMsgInitiate, DescriptionAndExtras(std::move(extra)));
    SetState(STATE_SENTINITIATE);
    return true;
}

bool Session::Accept(std::unique_ptr<SessionDescription> description,
                     std::unique_ptr<XmlElements> extra) {
    if (state_ != STATE_RECEIVEDINITIATE) return false;
    initiator_ = false;
    local_description_ = std::move(description);
    local_candidates_.candidates = kLocalCandidatesText;
    SendMessage(kMsgAccept, DescriptionAndExtras(std::move(extra)));
    SetState(STATE_SENTACCEPT);
    return true;
}

bool Session::Modify(std::unique_ptr<Element> element) {
    if (state_ != STATE_INPROGRESS) return false;
    XmlElements children;
    if (client_) children.push_back(client_->TranslateSessionDescription(local_description_.get()));
    children.push_back(std::move(element));
    SendMessage(kMsgModify, std::move(children));
    SetState(STATE_SENTMODIFY);
    return true;
}

bool Session::AcceptModify(std::unique_ptr<Element> element) {
    if (state_ != STATE_RECEIVEDMODIFY) return false;
    XmlElements children;
    if (client_) children.push_back(client_->TranslateSessionDescription(local_description_.get()));
    children.push_back(std::move(element));
    SendMessage(kMsgAccept, std::move(children));
    SetState(STATE_SENTACCEPT);
    return true;
}

bool Session::Reject() {
    if (state_ != STATE_RECEIVEDINITIATE && state_ != STATE_RECEIVEDMODIFY) return false;
    initiator_ = false;
    SendMessage(kMsgReject, {});
    SetState(STATE_SENTREJECT);
    return true;
}

bool Session::Redirect(const std::string& target) {
    if (state_ != STATE_RECEIVEDINITIATE) return false;
    initiator_ = false;
    XmlElements children;
    auto target_element = std::make_unique<Element>(vocab::kSessionTarget);
    target_element->SetAttr(kQnName, target);
    children.push_back(std::move(target_element));
    auto cookie = std::make_unique<Element>(vocab::kSessionCookie);
    cookie->AddElement(vocab::kSessionRegarding)->SetAttr(kQnName, name_);
    children.push_back(std::move(cookie));
    SendMessage(kMsgRedirect, std::move(children));
    SetState(STATE_SENTREDIRECT);
    return true;
}

bool Session::Terminate(bool accepted_elsewhere, XmlElements extra) {
    switch (state_) {
        case STATE_SENTTERMINATE:
        case STATE_RECEIVEDTERMINATE:
            return false;
        case STATE_SENTREJECT:
        case STATE_RECEIVEDREJECT:
        case STATE_SENTREDIRECT:
            // The exchange already ended the session for the peer.
            SetState(STATE_SENTTERMINATE);
            return true;
        default:
            break;
    }
    auto marker = std::make_unique<Element>(kQnTerminateMarker);
    marker->SetAttr(kQnAccepted, accepted_elsewhere ? "1" : "0");
    extra.push_back(std::move(marker));
    SendMessage(kMsgTerminate, std::move(extra));
    SetState(STATE_SENTTERMINATE);
    return true;
}

bool Session::SendInfoMessage(XmlElements elements) {
    return SendMessage(kMsgInfo, std::move(elements));
}

void Session::SendAcknowledge(const Element* stanza) {
    // The answer goes to whoever sent the message: after a redirect the
    // remote name is already the new target.
    const std::string* from = stanza->FindAttr(kQnFrom);
    Element ack(vocab::kIq);
    ack.SetAttr(kQnTo, from ? *from : remote_name_);
    ack.SetAttr(kQnId, stanza->Attr(kQnId));
    ack.SetAttr(kQnType, "result");
    SignalOutgoingMessage(this, &ack);
}

void Session::SendError(const Element* stanza, const QName& condition, const std::string& type,
                        const std::string& text) {
    SignalErrorMessage(this, stanza, condition, type, text, nullptr);
}

bool Session::CheckState(const Element* stanza, State required) {
    if (state_ == required) return true;
    SendError(stanza, kQnNotAllowed, kModify, kNotAllowedText);
    return false;
}

const Element* Session::RequireChild(const Element* stanza, const Element* parent,
                                     const QName& name) {
    if (const Element* child = parent->FirstNamed(name)) return child;
    SendError(
        stanza, kQnBadRequest, kModify,
        "element '" + parent->Name().Merged() + "' missing required child '" + name.Merged() + "'");
    return nullptr;
}

const std::string* Session::RequireAttr(const Element* stanza, const Element* element,
                                        const QName& name) {
    if (const std::string* value = element->FindAttr(name)) return value;
    SendError(stanza, kQnBadRequest, kModify,
              "element '" + element->Name().Merged() + "' missing required attribute '" +
                  name.Merged() + "'");
    return nullptr;
}

bool Session::ReadRemoteDescription(const Element* stanza, const Element* session) {
    const Element* description = RequireChild(stanza, session, QName(session_type_, "description"));
    if (!description) return false;
    if (client_) remote_description_ = client_->CreateSessionDescription(description);
    remote_candidates_.Parse(session);
    return true;
}

void Session::OnIncomingMessage(const Element* stanza) {
    if (stanza->Attr(kQnType) != "set") return;
    const Element* session = stanza->FirstNamed(vocab::kSessionSession);
    if (!session) return;
    const std::string& type = session->Attr(kQnType);
    bool valid = false;
    if (type == kMsgInitiate) {
        valid = OnInitiate(stanza, session);
    } else if (type == kMsgAccept) {
        valid = OnAccept(stanza, session);
    } else if (type == kMsgReject) {
        valid = CheckState(stanza, STATE_SENTINITIATE);
        if (valid) SetState(STATE_RECEIVEDREJECT);
    } else if (type == kMsgRedirect) {
        valid = OnRedirect(stanza, session);
    } else if (type == kMsgInfo) {
        XmlElements copies;
        for (const Element* child : session->Elements()) copies.push_back(child->Clone());
        SignalInfoMessage(this, copies);
        valid = true;
    } else if (type == kMsgTransportAccept) {
        valid = CheckState(stanza, STATE_SENTINITIATE);
    } else if (type == kMsgTransportInfo || type == kMsgCandidates) {
        valid = true;
    } else if (type == kMsgTerminate) {
        valid = OnTerminate(session);
    } else if (type == kMsgModify) {
        valid = OnModify(stanza, session);
    } else {
        SendError(stanza, kQnBadRequest, kModify, "unknown session message type");
    }
    if (valid) SendAcknowledge(stanza);
}

bool Session::OnInitiate(const Element* stanza, const Element* session) {
    if (!CheckState(stanza, STATE_INIT)) return false;
    if (!ReadRemoteDescription(stanza, session)) return false;
    remote_name_ = stanza->Attr(kQnFrom);
    initiator_ = false;
    SetState(STATE_RECEIVEDINITIATE);
    return true;
}

bool Session::OnAccept(const Element* stanza, const Element* session) {
    // An accept we do not wait for gets no reply at all: the peer's own send
    // time-out ends its side.
    if (state_ != STATE_SENTINITIATE && state_ != STATE_SENTMODIFY) {
        ZK_LOG_WARN(jingle, "Session %s: accept dropped in state %d", id_.id_str.c_str(),
                    static_cast<int>(state_));
        return false;
    }
    if (!ReadRemoteDescription(stanza, session)) return false;
    extended_config_.Parse(session);
    SetState(STATE_RECEIVEDACCEPT);
    return true;
}

bool Session::OnRedirect(const Element* stanza, const Element* session) {
    if (!CheckState(stanza, STATE_SENTINITIATE)) return false;
    const Element* target = RequireChild(stanza, session, vocab::kSessionTarget);
    if (!target) return false;
    const std::string* name = RequireAttr(stanza, target, kQnName);
    if (!name) return false;
    remote_name_ = *name;
    XmlElements children;
    if (client_) children.push_back(client_->TranslateSessionDescription(local_description_.get()));
    if (const Element* cookie = session->FirstNamed(vocab::kSessionCookie)) {
        children.push_back(cookie->Clone());
    }
    SendMessage(kMsgInitiate, std::move(children));
    return true;
}

bool Session::OnTerminate(const Element* session) {
    if (const Element* marker = session->FirstNamed(kQnTerminateMarker)) {
        if (const std::string* accepted = marker->FindAttr(kQnAccepted)) {
            terminate_marker_present_ = true;
            terminate_marker_value_ = *accepted == "1";
        }
    }
    for (const Element* child : session->Elements()) {
        SignalReceivedTerminateReason(this, child->Name().LocalPart());
    }
    SetState(STATE_RECEIVEDTERMINATE);
    return true;
}

bool Session::OnModify(const Element* stanza, const Element* session) {
    if (state_ == STATE_SENTMODIFY) {
        // Both sides sent a modify: the initiator's stands.
        if (initiator_) return true;
        SignalFailedMessage(kModify);
    }
    switch (state_) {
        case STATE_SENTMODIFY:
        case STATE_SENTACCEPT:
        case STATE_RECEIVEDMODIFY:
        case STATE_INPROGRESS:
            if (!ReadRemoteDescription(stanza, session)) return false;
            SetState(STATE_RECEIVEDMODIFY);
            return true;
        default:
            SendError(stanza, kQnNotAllowed, kModify, kNotAllowedText);
            return false;
    }
}

void Session::OnFailedSend(const Element* sent, const Element* error) {
    std::string error_type = "cancel";
    if (error) {
        if (const Element* error_child = error->FirstNamed(vocab::kError)) {
            error_type = error_child->Attr(kQnType);
        }
    }
    const Element* session = sent ? sent->FirstNamed(vocab::kSessionSession) : nullptr;
    const std::string& type = session ? session->Attr(kQnType) : std::string();
    if (type == kMsgTransportInfo || type == kMsgCandidates) return;
    ZK_LOG_WARN(jingle, "Session %s: %s message failed (%s)", id_.id_str.c_str(), type.c_str(),
                error_type.c_str());
    if (error_type != "continue" && error_type != "wait") SetError(ERROR_RESPONSE);
}

}  // namespace cricket
