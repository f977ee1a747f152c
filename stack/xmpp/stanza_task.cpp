#include "stack/xmpp/stanza_task.h"

#include "stack/xmpp/xmpp_names.h"

namespace stack::xmpp {

StanzaTask::StanzaTask(stack::loop::TaskParent* parent, int level) : Task(parent) {
    Task* self = this;
    client_ = static_cast<Client*>(self->findAncestor(Client::kClientTaskCode));
    if (client_ && level != kLevelNone) {
        handling_ = client_->AddStanzaHandler(this, level) == kReturnOk;
    }
}

StanzaTask::~StanzaTask() { StopHandling(); }

void StanzaTask::StopHandling() {
    if (handling_ && client_) client_->RemoveStanzaHandler(this);
    handling_ = false;
}

void StanzaTask::onDone() { StopHandling(); }

std::string StanzaTask::NextId() const { return client_ ? client_->NextId() : std::string(); }

bool StanzaTask::HandleStanza(const xml::Element*) { return false; }

int StanzaTask::SendStanza(const xml::Element* stanza) {
    return client_ ? client_->SendStanza(stanza) : kReturnBadState;
}

int StanzaTask::SendStanzaError(const xml::Element* original, int condition,
                                const std::string& text) {
    return client_ ? client_->SendStanzaError(original, condition, text) : kReturnBadState;
}

void StanzaTask::QueueStanza(const xml::Element* stanza) {
    queue_.push_back(stanza->Clone());
    wake();
}

std::unique_ptr<xml::Element> StanzaTask::NextStanza() {
    if (queue_.empty()) return nullptr;
    std::unique_ptr<xml::Element> next = std::move(queue_.front());
    queue_.pop_front();
    return next;
}

std::unique_ptr<xml::Element> StanzaTask::MakeIq(const std::string& type, const std::string& to,
                                                 const std::string& id) {
    auto iq = std::make_unique<xml::Element>(qn::kIq);
    if (!type.empty()) iq->SetAttr(qn::kAttrType, type);
    if (!to.empty()) iq->SetAttr(qn::kAttrTo, to);
    if (!id.empty()) iq->SetAttr(qn::kAttrId, id);
    return iq;
}

std::unique_ptr<xml::Element> StanzaTask::MakeIqResult(const xml::Element* query) {
    auto result = MakeIq("result", query->Attr(qn::kAttrFrom), query->Attr(qn::kAttrId));
    return result;
}

bool StanzaTask::MatchResponseIq(const xml::Element* stanza, const std::string& to,
                                 const std::string& id) const {
    if (stanza->Name() != qn::kIq || stanza->Attr(qn::kAttrId) != id) return false;
    const std::string& type = stanza->Attr(qn::kAttrType);
    if (type != "result" && type != "error") return false;
    const std::string& from = stanza->Attr(qn::kAttrFrom);
    if (to.empty() || from.empty()) {
        if (from.empty()) return true;
        if (!client_) return false;
        Jid sender(from);
        const Jid& me = client_->jid();
        return sender == Jid(me.Domain()) || sender == me.Bare() || sender == me;
    }
    return Jid(from) == Jid(to);
}

bool StanzaTask::MatchRequestIq(const xml::Element* stanza, const std::string& type,
                                const xml::QName& name) {
    if (stanza->Name() != qn::kIq || stanza->Attr(qn::kAttrType) != type) return false;
    const xml::Element* first = stanza->FirstElement();
    return first && first->Name() == name;
}

}  // namespace stack::xmpp
