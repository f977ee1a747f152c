#include "client_core/session/xmpp/handlers/linking_status.h"

#include "client_base/log/vemba_log.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/vocabulary/vocabulary.h"
#include "stack/xmpp/xmpp_names.h"

namespace zindrok::xmpp {

std::unique_ptr<stack::xml::Element> makeLinkingStatusRequest(const std::string& id,
                                                              const std::string& countryId,
                                                              const std::string& subscriberNumber) {
    auto iq = std::make_unique<stack::xml::Element>(vocab::kIq);
    iq->SetAttr(stack::xmpp::qn::kAttrType, "get");
    // Addressed to the service itself.
    iq->SetAttr(stack::xmpp::qn::kAttrTo, "");
    iq->SetAttr(stack::xmpp::qn::kAttrId, id);
    stack::xml::Element* status = iq->AddElement(vocab::kServiceVembaLinkingStatus, true);
    stack::xml::Element* contact = status->AddElement(vocab::kServiceContact);
    contact->SetAttr(vocab::kAttrCountryCode, countryId);
    contact->SetAttr(vocab::kAttrPrimarySubscriberNumber, subscriberNumber);
    return iq;
}

bool LinkingStatusHandler::HandleStanza(const stack::xml::Element* stanza) {
    const stack::xml::Element* reply =
        serviceReply(stanza, vocab::kServiceVembaLinkingStatus, ReplyAddress::kToClientOrTyped);
    if (reply == nullptr) return false;
    ZK_LOG_DEBUG(jingle, "LinkingStatusHandler::%s", "LinkingStatusHandler::HandleStanza");
    auto message = std::make_shared<CatalogueMessage<kReplyType>>(0);
    message->mutable_payload()->set_status(reply->Attr(vocab::kAttrStatus));
    env().post("jingle", message);
    return true;
}

}  // namespace zindrok::xmpp
