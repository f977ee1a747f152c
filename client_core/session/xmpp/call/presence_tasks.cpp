#include "client_core/session/xmpp/call/presence_tasks.h"

#include "client_core/session/account/config/version.h"
#include "client_core/session/xmpp/vocabulary/vocabulary.h"
#include "stack/xmpp/xmpp_names.h"

namespace zindrok::xmpp {

namespace v = vocab;
using stack::xml::Element;
using stack::xml::QName;

namespace {

const QName kStatusChild{stack::xmpp::kNsClient, "status"};
const char* const kUnavailable = "unavailable";

bool isContinuationByte(unsigned char byte) {
    return (byte >= 0x80 && byte <= 0xBF) || byte == 0xFE || byte == 0xFF;
}

}  // namespace

std::string cutStatusText(const std::string& text) {
    if (text.size() <= kMaxStatusBytes) return text;
    size_t end = kMaxStatusBytes;
    while (end > 0 && isContinuationByte(static_cast<unsigned char>(text[end]))) --end;
    return text.substr(0, end);
}

std::unique_ptr<Element> buildPresence(const Status& status) {
    auto presence = std::make_unique<Element>(stack::xmpp::qn::kPresence);
    if (status.available) {
        Element* child = presence->AddElement(kStatusChild);
        if (!status.status_text.empty()) child->SetBodyText(status.status_text);
    } else {
        presence->SetAttr(stack::xmpp::qn::kAttrType, kUnavailable);
    }
    return presence;
}

PresenceSender::PresenceSender(stack::loop::TaskParent* parent, std::string own_jid)
    : VembaXmppTask(parent, stack::xmpp::kLevelNone), own_jid_(std::move(own_jid)) {}

int PresenceSender::Send(const Status& status) { return prepare(nullptr, status); }

int PresenceSender::SendDirected(const stack::xmpp::Jid& target, const Status& status) {
    return prepare(&target, status);
}

int PresenceSender::prepare(const stack::xmpp::Jid* target, const Status& status) {
    if (state() != kInit) return kBadState;
    stanza_ = buildPresence(status);
    if (target != nullptr) stanza_->SetAttr(stack::xmpp::qn::kAttrTo, target->Str());
    stanza_->SetAttr(v::kAttrVembaVersion, util::getClientVersionString());
    return 0;
}

int PresenceSender::processStart() {
    if (!stanza_) return kError;
    const int sent = SendStanzaWithTimeout(stanza_.get(), kTimeoutMs, "presence", false);
    return sent == 0 ? kDone : kError;
}

PresenceReceiver::PresenceReceiver(stack::loop::TaskParent* parent)
    : VembaXmppTask(parent, kHandlerLevel) {}

bool PresenceReceiver::readStatus(const Element& stanza, Status& status) {
    if (stanza.Name() != stack::xmpp::qn::kPresence) return false;
    const std::string* type = stanza.FindAttr(stack::xmpp::qn::kAttrType);
    if (type != nullptr && *type != kUnavailable) return false;
    status = Status();
    status.jid = stack::xmpp::Jid(stanza.Attr(stack::xmpp::qn::kAttrFrom));
    if (type != nullptr) return true;  // unavailable: nothing more is read
    status.available = true;
    const std::string version = stanza.Attr(v::kAttrVembaVersion);
    // Without a status child the version stays empty, as the peer's client
    // always sends one.
    if (const Element* child = stanza.FirstNamed(kStatusChild)) {
        status.status_text = cutStatusText(child->BodyText());
        status.version = version;
    }
    return true;
}

bool PresenceReceiver::HandleStanza(const Element* stanza) {
    VembaXmppTask::HandleStanza(stanza);
    if (stanza == nullptr) return false;
    Status status;
    if (!readStatus(*stanza, status)) return false;
    SignalStatusUpdate(status);
    QueueStanza(stanza);
    return true;
}

int PresenceReceiver::processStart() { return NextStanza() ? kStart : kBlocked; }

}  // namespace zindrok::xmpp
