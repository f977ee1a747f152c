#include "client_core/session/xmpp/handlers/send_validation_code_handler.h"

#include "client_base/log/vemba_log.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/vocabulary/vocabulary.h"

namespace zindrok::xmpp {

bool XmppSendValidationCodeHandler::HandleStanza(const stack::xml::Element* stanza) {
    ZK_LOG_DEBUG(jingle, "XmppSendValidationCodeHandler::%s",
                 "zindrok::xmpp::XmppSendValidationCodeHandler::HandleStanza");
    const stack::xml::Element* reply =
        serviceReply(stanza, vocab::kServiceSendValidationCode, ReplyAddress::kToClientOrTyped);
    if (reply == nullptr) return false;
    const std::string* iqType = stanza->FindAttr(vocab::kAttrType);
    ZK_LOG_TRACE(jingle, "XmppSendValidationCodeHandler: %s", stanza->Str().c_str());

    auto message = std::make_shared<CatalogueMessage<kResultType>>(0);
    ErrorPayload* payload = message->mutable_payload();
    // The text is left unset on success; a failure always carries one.
    if (iqType == nullptr || *iqType != "result") {
        payload->set_error_code(kFailed);
        payload->set_error_message("");
    } else {
        const std::string& result = reply->Attr(vocab::kAttrType);
        if (result == vocab::kSendCodeOk) {
            payload->set_error_code(kSent);
        } else if (result == vocab::kSendCodeRateLimited) {
            payload->set_error_code(kRateLimited);
        } else {
            payload->set_error_code(kFailed);
            payload->set_error_message(reply->Attr(vocab::kAttrReason));
        }
    }
    env().post("jingle", message);
    return true;
}

}  // namespace zindrok::xmpp
