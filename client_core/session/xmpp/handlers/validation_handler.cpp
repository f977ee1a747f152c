#include "client_core/session/xmpp/handlers/validation_handler.h"

#include "client_base/log/vemba_log.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/vocabulary/vocabulary.h"

namespace zindrok::xmpp {

bool VembaValidationHandler::HandleStanza(const stack::xml::Element* stanza) {
    const stack::xml::Element* reply =
        serviceReply(stanza, vocab::kServiceVembaValidation, ReplyAddress::kToClientOrTyped);
    if (reply == nullptr) return false;
    const std::string* iqType = stanza->FindAttr(vocab::kAttrType);

    ZK_LOG_DEBUG(jingle, "VembaValidationHandler: Response Stanza: %s", stanza->Str().c_str());
    ZK_LOG_DEBUG(jingle, "VembaValidationHandler: TURN SERVER: %s, AUTH: %s",
                 reply->Attr(vocab::kAttrTurnserver).c_str(),
                 reply->Attr(vocab::kAttrTurnauth).c_str());
    if (iqType == nullptr) return true;

    if (*iqType == "error") {
        const stack::xml::Element* error = stanza->FirstNamed(vocab::kError);
        if (error != nullptr && error->Attr(vocab::kAttrCode) == "503") {
            env().dropQueuedAndLogout();
            env().reportLogin("login=validation_failed", "");
            return true;
        }
        ZK_LOG_INFO(jingle, "VembaValidationHandler: *** ERROR ***");
        env().setUpgradeInfo(reply->Attr(vocab::kAttrMessage), reply->Attr(vocab::kAttrAction));
        env().post("jingle", std::make_shared<CatalogueMessage<kUpgradeRequiredType>>(0));
        env().onValidationFailed();
        env().reportLogin("login=bad_version", "time_validation_error");
        return true;
    }
    if (*iqType != "result") return true;

    const int32_t severity = leadingInt(reply->Attr(vocab::kAttrAccountStatus));
    const std::string& text = reply->Attr(vocab::kAttrAccountStatusMessage);
    if (severity == kRefusedSeverity) {
        auto refused = std::make_shared<CatalogueMessage<kRefusedType>>(0);
        refused->mutable_payload()->set_text(text);
        env().post("jingle", refused);
        return true;
    }

    env().alerts().removeAlerts(AlertManager::kServerAlertKind);
    if (const std::string* id = reply->FindAttr(vocab::kAttrAccountId)) env().setAccountId(*id);
    const std::vector<const stack::xml::Element*> ctas = reply->ElementsNamed(vocab::kServiceCta);
    if (!ctas.empty()) {
        for (const stack::xml::Element* cta : ctas) {
            addServerAlert(leadingInt(cta->Attr(vocab::kAttrAccountStatus)),
                           cta->Attr(vocab::kAttrAccountStatusTitle),
                           cta->Attr(vocab::kAttrAccountStatusMessage));
        }
    } else if (severity != 0) {
        addServerAlert(severity, reply->Attr(vocab::kAttrAccountStatusTitle), text, true);
    }

    ZK_LOG_INFO(jingle, "VembaValidationHandler: SUCCESS. User logged in.");
    env().onValidated(leadingInt(reply->Attr(vocab::kAttrTimestamp)));
    env().reportLogin("login=finished", "time_login_finished");

    auto alerts = std::make_shared<CatalogueMessage<event::UPDATE_VEMBA_ALERTS_TYPE>>(0);
    if (severity == kSettingsSeverity &&
        env().deviceClass() == AccountReplyEnvironment::kDesktopDeviceClass) {
        env().resetContacts();
        env().updateVembaUsersToUI(false, kSettingsContactsSource);
        env().alerts().fill(1, alerts->mutable_payload()->mutable_alerts());
        env().post("ui", alerts);
        env().post("jingle", std::make_shared<CatalogueMessage<message::DISPLAY_SETTINGS_TYPE>>(0));
    } else {
        env().alerts().fill(1, alerts->mutable_payload()->mutable_alerts());
        env().post("ui", alerts);
        env().startContactFilter();
    }
    return true;
}

}  // namespace zindrok::xmpp
