#include "client_core/libjingle/session/session_tasks.h"

#include "client_core/libjingle/session/session_names.h"

namespace cricket {

using stack::xml::Element;

SessionSendTask::SessionSendTask(stack::loop::TaskParent* parent, SessionManager* manager)
    : StanzaTask(parent, stack::xmpp::kLevelSingle), manager_(manager->life_token()) {}

void SessionSendTask::Send(const Element* stanza) {
    stanza_ = stanza->Clone();
    const std::string& type = stanza_->Attr(kQnType);
    if (type == "set" || type == "get") {
        stanza_->SetAttr(kQnId, NextId());
        setTimeoutMs(kResponseTimeoutMs);
    }
}

bool SessionSendTask::HandleStanza(const Element* stanza) {
    if (!stanza_ || !MatchResponseIq(stanza, stanza_->Attr(kQnTo), stanza_->Attr(kQnId))) {
        return false;
    }
    QueueStanza(stanza);
    return true;
}

int SessionSendTask::processStart() {
    if (!stanza_) return kError;
    SendStanza(stanza_.get());
    const std::string& type = stanza_->Attr(kQnType);
    if (type != "set" && type != "get") return kDone;
    return kResponse;
}

int SessionSendTask::processResponse() {
    std::unique_ptr<Element> response = NextStanza();
    if (!response) return kBlocked;
    if (auto manager = manager_.lock()) {
        if (response->Attr(kQnType) == "result") {
            (*manager)->OnIncomingResponse(stanza_.get(), response.get());
        } else {
            (*manager)->OnFailedSend(stanza_.get(), response.get());
        }
    }
    return kDone;
}

int SessionSendTask::onTimeout() {
    // An answer that arrived before the time-out was noticed still counts.
    if (processResponse() == kDone) return kDone;
    if (stanza_->Attr(kQnType) == "set") {
        if (auto manager = manager_.lock()) (*manager)->OnFailedSend(stanza_.get(), nullptr);
    }
    return kDone;
}

SessionManagerTask::SessionManagerTask(stack::loop::TaskParent* parent, SessionManager* manager)
    : StanzaTask(parent, stack::xmpp::kLevelSingle), manager_(manager->life_token()) {}

void SessionManagerTask::EnableOutgoingMessages() {
    if (auto manager = manager_.lock()) {
        listen((*manager)->SignalOutgoingMessage, this, &SessionManagerTask::OnOutgoingMessage);
    }
}

void SessionManagerTask::OnOutgoingMessage(const Element* stanza) {
    auto manager = manager_.lock();
    if (!manager) return;
    auto* task = new SessionSendTask(this, *manager);
    task->Send(stanza);
    task->start();
}

bool SessionManagerTask::HandleStanza(const Element* stanza) {
    if (!SessionManager::IsSessionMessage(stanza)) return false;
    QueueStanza(stanza);
    return true;
}

int SessionManagerTask::processStart() {
    std::unique_ptr<Element> stanza = NextStanza();
    if (!stanza) return kBlocked;
    if (auto manager = manager_.lock()) (*manager)->OnIncomingMessage(stanza.get());
    return kStart;
}

}  // namespace cricket
