#include "client_core/session/xmpp/tasks/invite_tasks.h"

#include "client_base/log/vemba_log.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/session/account/config/device_type.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/vocabulary/vocabulary.h"
#include "stack/xmpp/xmpp_names.h"

namespace zindrok::xmpp {

namespace v = vocab;
using stack::xml::Element;

std::string deliveryMethodText(int32_t kind) {
    switch (kind) {
        case 0:
            return "SMS";
        case 1:
            return "VEMBA_PUSH";
        case 2:
            return "APPLE_PUSH";
        case 3:
            return "GOOGLE_PUSH";
        case 4:
            return "ANY";
        default:
            return "";
    }
}

std::unique_ptr<Element> buildSendValidationCodeIq(int32_t deliveryKind, const std::string& id) {
    auto iq = makeRequestIq("set", id);
    Element* send = iq->AddElement(v::kServiceSendValidationCode, true);
    send->AddElement(v::kServiceValidatedDevice)->SetAttr(v::kAttrPlatform, getDeviceTypeId());
    Element* method = send->AddElement(v::kServiceDeliveryMethod);
    const std::string text = deliveryMethodText(deliveryKind);
    if (!text.empty()) method->SetBodyText(text);
    return iq;
}

XmppSendValidationCodeTask::XmppSendValidationCodeTask(stack::loop::TaskParent* parent,
                                                       int64_t sequence, int32_t deliveryKind)
    : VembaXmppTask(parent, kRequestLevel), sequence_(sequence), deliveryKind_(deliveryKind) {}

int XmppSendValidationCodeTask::processStart() {
    ZK_LOG_TRACE(jingle, "Send a send_validation_code stanza");
    auto iq = buildSendValidationCodeIq(deliveryKind_, makeStanzaId(taskId_, ""));
    return SendStanza(iq.get()) == 0 ? kResponse : kError;
}

SendInviteData::SendInviteData(uint32_t sequenceLow, uint32_t sequenceHigh, int32_t kind,
                               std::string correlationToken)
    : sequenceLow_(sequenceLow),
      sequenceHigh_(sequenceHigh),
      kind_(kind),
      correlationToken_(std::move(correlationToken)) {}

SendInviteData::SendInviteData(uint32_t sequenceLow, uint32_t sequenceHigh, int32_t kind)
    : SendInviteData(sequenceLow, sequenceHigh, kind, std::string()) {}

void SendInviteData::addInvitee(const std::string& firstName, const std::string& lastName,
                                const std::string& email, const std::string& subscriberNumber) {
    invitees_.emplace_back(firstName, lastName, email, subscriberNumber);
}

std::unique_ptr<Element> buildSendInviteIq(const SendInviteData& data, const std::string& id) {
    auto iq = makeRequestIq("set", id);
    auto invite = std::make_unique<Element>(v::kServiceVembaInvite, true);
    switch (data.kind()) {
        case SendInviteData::kSms:
            invite->SetAttr(v::kAttrType, "sms");
            break;
        case SendInviteData::kEmail:
            invite->SetAttr(v::kAttrType, "email");
            break;
        case SendInviteData::kServerDelivery:
            invite->SetAttr(v::kAttrType, "server_delivery");
            break;
        default:
            break;
    }
    if (!data.language().empty()) invite->SetAttr(v::kAttrLang, data.language());
    Element* sent = iq->AddElement(std::move(invite));
    const bool sms = data.kind() == SendInviteData::kSms;
    if (!sms) {
        sent->AddElement(v::kServiceCorrelationtoken, true)->SetBodyText(data.correlationToken());
    }
    for (const messages::Invitee& person : data.invitees()) {
        Element* invitee = sent->AddElement(v::kServiceInvitee, true);
        if (!person.firstName.empty()) invitee->SetAttr(v::kAttrFirstname, person.firstName);
        if (!person.lastName.empty()) invitee->SetAttr(v::kAttrLastname, person.lastName);
        if (!sms) invitee->SetAttr(v::kAttrEmail, person.email);
        invitee->SetAttr(v::kAttrSubscriberNumber, person.subscriberNumber);
    }
    if (!data.body().empty()) {
        Element* message = sent->AddElement(v::kServiceMessage, true);
        if (!data.subject().empty()) message->SetAttr(v::kAttrSubject, data.subject());
        message->SetBodyText(data.body());
    }
    return iq;
}

SendInviteTask::SendInviteTask(ProcessorImpl* processor, stack::loop::TaskParent* parent,
                               const SendInviteData& data)
    : StanzaTask(parent, VembaXmppTask::kRequestLevel), processor_(processor), data_(data) {}

bool SendInviteTask::HandleStanza(const Element* stanza) {
    if (stanzaId_.empty() || !MatchResponseIq(stanza, "", stanzaId_)) return false;
    QueueStanza(stanza);
    return true;
}

int SendInviteTask::processStart() {
    stanzaId_ = makeStanzaId(taskId_, "");
    auto iq = buildSendInviteIq(data_, stanzaId_);
    if (SendStanza(iq.get()) != 0) {
        postOutcome(false, "The invitation could not be sent: not connected to the service.");
        return kError;
    }
    setTimeoutMs(kTimeoutMs);
    return kResponse;
}

int SendInviteTask::processResponse() {
    std::unique_ptr<Element> answer = NextStanza();
    if (!answer) return kBlocked;
    if (answer->Attr(stack::xmpp::qn::kAttrType) == "result") {
        postOutcome(true, "");
        return kDone;
    }
    std::string reason;
    if (const Element* error = answer->FirstNamed(stack::xmpp::qn::kError)) {
        reason = error->TextNamed(stack::xmpp::qn::kStanzaErrorText);
    }
    if (reason.empty()) reason = "The service could not send the invitation.";
    postOutcome(false, reason);
    return kDone;
}

int SendInviteTask::onTimeout() {
    // An answer that came in before the time-out was noticed still counts.
    const int next = processResponse();
    if (next != kBlocked) return next;
    postOutcome(false, "The service did not answer.");
    return kError;
}

void SendInviteTask::postOutcome(bool sent, const std::string& reason) const {
    if (sent) {
        ZK_LOG_INFO(jingle, "Invitation %s sent", stanzaId_.c_str());
    } else {
        ZK_LOG_ERROR(jingle, "Invitation %s not sent: %s", stanzaId_.c_str(), reason.c_str());
    }
    auto event = std::make_shared<CatalogueMessage<event::INVITE_SEND_RESULT_TYPE>>(0);
    event->mutable_payload()->set_error_code(sent ? 0 : 1);
    event->mutable_payload()->set_error_message(reason);
    messaging::postMessage("ui", event);
}

}  // namespace zindrok::xmpp
