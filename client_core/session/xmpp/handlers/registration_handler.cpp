#include "client_core/session/xmpp/handlers/registration_handler.h"

#include "client_base/log/vemba_log.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/vocabulary/vocabulary.h"

namespace zindrok::xmpp {

namespace {
constexpr const char* kJingle = "jingle";
constexpr const char* kUi = "ui";
}  // namespace

void VembaRegistrationHandler::postOptional(int32_t type, const std::string* text) {
    messaging::MsgPtr message;
    OptionalPayload* payload = nullptr;
    switch (type) {
#define VEMBA_REG_CASE(n)                                  \
    case n: {                                              \
        auto m = std::make_shared<CatalogueMessage<n>>(0); \
        payload = m->mutable_payload();                    \
        message = m;                                       \
        break;                                             \
    }
        VEMBA_REG_CASE(10080)
        VEMBA_REG_CASE(10082)
        VEMBA_REG_CASE(10083)
        VEMBA_REG_CASE(10085)
        VEMBA_REG_CASE(10087)
        VEMBA_REG_CASE(10114)
        VEMBA_REG_CASE(30081)
#undef VEMBA_REG_CASE
        default:
            return;
    }
    if (text != nullptr) payload->set_text(*text);
    env().post(kJingle, message);
}

void VembaRegistrationHandler::repostDeviceToken() {
    int32_t type = DEVICE_TOKEN_TYPE_NONE;
    const std::string token = env().deviceToken(&type);
    if (token.empty()) return;
    auto message = std::make_shared<CatalogueMessage<message::UPDATE_DEVICE_TOKEN_TYPE>>(0);
    message->mutable_payload()->set_device_token(token);
    message->mutable_payload()->set_device_token_type(DeviceTokenType_IsValid(type)
                                                          ? static_cast<DeviceTokenType>(type)
                                                          : DEVICE_TOKEN_TYPE_NONE);
    env().post(kJingle, message);
}

bool VembaRegistrationHandler::HandleStanza(const stack::xml::Element* stanza) {
    const stack::xml::Element* reply =
        serviceReply(stanza, vocab::kServiceVembaRegistration, ReplyAddress::kToClient);
    if (reply == nullptr) return false;
    const std::string* iqType = stanza->FindAttr(vocab::kAttrType);
    if (iqType == nullptr) return false;

    ZK_LOG_TRACE(jingle, "Registration Response Handler %s", stanza->Str().c_str());
    env().clearQueuedMessages(kRegistrationTimeoutType);

    const bool desktop = env().deviceClass() == AccountReplyEnvironment::kDesktopDeviceClass;
    const bool result = *iqType == "result";
    const std::string& state = reply->Attr(vocab::kAttrType);
    // Other device classes learn of a finished registration before anything
    // else, but only when it did finish.
    if (!desktop && result &&
        (state == vocab::kRegistrationNone || state == vocab::kRegistrationAccepted)) {
        postOptional(kCompleteType);
    }
    if (!result) {
        postOptional(kFailedType);
        return true;
    }

    ValidationResultPayload::Result code = ValidationResultPayload::VALIDATION_RESULT_NONE;
    std::string newAccountId;
    bool haveAccountId = false;
    if (state == vocab::kRegistrationNone || state == vocab::kRegistrationAccepted) {
        const bool none = state == vocab::kRegistrationNone;
        if (none) {
            env().setRegistered();
            postOptional(kNoneType);
        } else {
            ZK_LOG_DEBUG(jingle,
                         "VembaRegistrationHandler: Validation Code was accepted by server %s",
                         stanza->Str().c_str());
            postOptional(kCodeAcceptedType);
            code = ValidationResultPayload::VALIDATION_RESULT_ACCEPTED;
            env().setRegistered();
        }
        repostDeviceToken();
        if (none) {
            newAccountId = reply->Attr(vocab::kAttrAccountId);
            haveAccountId = true;
        }
        if (desktop) {
            env().resetContacts();
            postOptional(message::REQUEST_FILTER_CONTACT_TYPE);
        }
        ZK_LOG_DEBUG(jingle,
                     "Registration Response Handler -- %s: clear server registration alerts",
                     none ? "none" : "accepted");
        env().alerts().removeServerValidationAndRegistration();
        auto alerts = std::make_shared<CatalogueMessage<event::UPDATE_VEMBA_ALERTS_TYPE>>(0);
        env().alerts().fill(1, alerts->mutable_payload()->mutable_alerts());
        env().post(kUi, alerts);
        if (none && desktop) postOptional(kCompleteType);
    } else if (state == vocab::kRegistrationRequired) {
        code = ValidationResultPayload::VALIDATION_RESULT_REQUIRED;
        postOptional(kRegistrationRequiredType);
    } else if (state == vocab::kRegistrationCodeRequired ||
               state == vocab::kRegistrationCodeRequiredDevice) {
        const bool device = state == vocab::kRegistrationCodeRequiredDevice;
        code = device ? ValidationResultPayload::VALIDATION_RESULT_CODE_REQUIRED_DEVICE
                      : ValidationResultPayload::VALIDATION_RESULT_CODE_REQUIRED;
        auto m = std::make_shared<CatalogueMessage<kCodeRequiredType>>(0);
        m->mutable_payload()->set_required_number(device ? 1 : 0);
        env().post(kJingle, m);
    } else if (state == vocab::kRegistrationFailed) {
        code = ValidationResultPayload::VALIDATION_RESULT_FAILED;
        const std::string& reason = reply->Attr(vocab::kAttrReason);
        postOptional(kFailedType, reason.empty() ? nullptr : &reason);
    } else if (state == vocab::kRegistrationRateLimited) {
        if (desktop) postOptional(kRateLimitedType);
    }

    if (const stack::xml::Element* cta = reply->FirstNamed(vocab::kServiceCta)) {
        addServerAlert(leadingInt(cta->Attr(vocab::kAttrAccountStatus)),
                       cta->Attr(vocab::kAttrAccountStatusTitle),
                       cta->Attr(vocab::kAttrAccountStatusMessage));
    }

    ZK_LOG_DEBUG(jingle,
                 "VembaRegistrationHandler: Broadcast Validation-result event directly to UI...");
    if (haveAccountId && !newAccountId.empty()) env().setAccountId(newAccountId);
    auto event = std::make_shared<CatalogueMessage<event::VALIDATION_RESULT_TYPE>>(0);
    event->mutable_payload()->set_result(code);
    event->mutable_payload()->set_result_text(env().accountId());
    env().post(kUi, event);
    return true;
}

}  // namespace zindrok::xmpp
