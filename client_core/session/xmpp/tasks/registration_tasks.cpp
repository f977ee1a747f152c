#include "client_core/session/xmpp/tasks/registration_tasks.h"

#include "client_base/log/vemba_log.h"
#include "client_core/session/account/config/device_type.h"
#include "client_core/session/account/config/version.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/xmpp/vocabulary/vocabulary.h"

namespace zindrok::xmpp {

namespace {

using stack::xml::Element;
namespace v = vocab;

void addCapabilities(Element* parent) {
    Element* capabilities = parent->AddElement(v::kServiceCapabilities, true);
    capabilities->AddElement(v::kServiceCapability, true)->SetBodyText("modalmessage");
    capabilities->AddElement(v::kServiceCapability, true)->SetBodyText("clearbadgemessage");
}

std::unique_ptr<Element> makeSignature(const StoredAccount& account) {
    auto signature = std::make_unique<Element>(v::kServiceSignature, true);
    signature->SetAttr(v::kAttrVersion, account.signatureVersion);
    signature->SetBodyText(account.signature);
    return signature;
}

}  // namespace

std::unique_ptr<Element> buildRegistrationIq(const VembaRegistrationData& data,
                                             const StoredAccount& account, const std::string& id) {
    auto iq = makeRequestIq("set", id);
    Element* registration = iq->AddElement(v::kServiceVembaRegistration, true);

    auto contact = std::make_unique<Element>(v::kServiceContact, true);
    contact->SetAttr(v::kAttrFirstName, data.firstName);
    contact->SetAttr(v::kAttrLastName, data.lastName);
    contact->SetAttr(v::kAttrCountryCode, account.countryId);
    contact->SetAttr(v::kAttrPrimarySubscriberNumber, data.phoneNumber);
    contact->SetAttr(v::kAttrPrimaryEmail, data.email);
    contact->SetAttr(v::kAttrLocale, data.locale);
    contact->SetAttr(v::kAttrDevice, data.deviceType);
    ZK_LOG_DEBUG(jingle, "[XmppVembaRegistrationTask]device_id=%s", data.deviceId.c_str());
    contact->SetAttr(v::kAttrDeviceId, data.deviceId);
    if (!data.validationCode.empty()) contact->SetAttr(v::kAttrValidationCode, data.validationCode);
    if (data.linkAccounts) contact->SetAttr(v::kAttrLinkAccounts, "true");
    contact->AddElement(v::kServiceEmail)->SetBodyText(data.email);
    if (!data.phoneNumber.empty()) {
        Element* phone = contact->AddElement(v::kServicePhoneNumber);
        phone->SetAttr(v::kAttrCountryCode, account.countryId);
        phone->SetAttr(v::kAttrSubscriberNumber, data.phoneNumber);
    }

    ZK_LOG_TRACE(jingle, "Address book signature is %s", account.signature.c_str());
    if (!account.signature.empty()) {
        Element* signature = registration->AddElement(makeSignature(account));
        ZK_LOG_TRACE(jingle, "[RegTask]signature=%s", signature->Str().c_str());
    }
    registration->AddElement(std::move(contact));

    Element* device = registration->AddElement(v::kPlainVembaDevice, true);
    device->SetAttr(v::kAttrDeviceId, data.deviceId);
    device->SetAttr(v::kAttrClientOsVersion, getDeviceTypeName());
    device->SetAttr(v::kAttrClientVersion, util::getClientVersionString());
    if (!account.deviceToken.empty()) device->SetAttr(v::kAttrDeviceToken, account.deviceToken);
    device->SetAttr(v::kAttrPlatform, getDeviceTypeId());
    if (account.deviceTokenType == 0) {
        device->SetAttr(v::kAttrDeviceTokenType, "0");
        device->SetAttr(v::kAttrDeviceTokenVersion, getDeviceTokenVersion());
    }

    registration->AddElement(v::kPlainOptions, true)
        ->SetAttr(v::kAttrStoreAddressBook, data.storeAddressBook ? "1" : "0");
    addCapabilities(registration);
    return iq;
}

std::unique_ptr<Element> buildValidationIq(const VembaValidationData& data,
                                           const StoredAccount& account, const std::string& id) {
    auto iq = makeRequestIq("get", id);
    Element* validation = iq->AddElement(v::kServiceVembaValidation, true);
    validation->SetAttr(v::kAttrCountryCode, account.countryId);
    validation->SetAttr(v::kAttrLocale, data.locale);

    Element* version = validation->AddElement(v::kServiceVersion, true);
    version->SetAttr(v::kAttrClient, util::getClientVersionString());
    version->SetAttr(v::kAttrClientOsVersion, getDeviceTypeName());
    version->SetAttr(v::kAttrPlatform, getDeviceTypeId());
    if (!account.deviceToken.empty()) version->SetAttr(v::kAttrDeviceToken, account.deviceToken);
    if (account.deviceTokenType == 0) {
        version->SetAttr(v::kAttrDeviceTokenType, "0");
        version->SetAttr(v::kAttrDeviceTokenVersion, getDeviceTokenVersion());
    }
    if (!account.premiumKey.empty()) {
        version->SetAttr(v::kAttrCallKey, account.premiumKey);
        version->SetAttr(v::kAttrCallUrl, account.premiumData);
    }
    version->SetAttr(v::kAttrRegistrationState, account.registered ? "1" : "0");

    if (!account.signature.empty()) validation->AddElement(makeSignature(account));
    addCapabilities(validation);
    return iq;
}

std::unique_ptr<Element> buildRegistrationValidationIq(const RegistrationValidationData& data,
                                                       const std::string& id) {
    auto iq = makeRequestIq("set", id);
    iq->AddElement(v::kServiceAccountValidation, true)->SetAttr(v::kAttrDevice, data.deviceType);
    return iq;
}

VembaRegistrationTask::VembaRegistrationTask(ProcessorImpl* processor,
                                             stack::loop::TaskParent* parent,
                                             const VembaRegistrationData& data)
    : VembaXmppTask(parent, kRequestLevel), processor_(processor), data_(data) {}

int VembaRegistrationTask::processStart() {
    // The desktop's device-information driver always reports a PC, for which
    // the registration starts no contact filtering of its own.
    auto iq = buildRegistrationIq(data_, StoredAccount::fromUserInfo(), makeStanzaId(taskId_, ""));
    ZK_LOG_TRACE(jingle, "VEMBA REGISTRATION: Before sending");
    if (SendStanzaWithTimeout(iq.get(), kTimeoutMs, "", true) != 0) {
        ZK_LOG_TRACE(jingle, "VEMBA REGISTRATION: Timed out");
        return kError;
    }
    if (UserInfo* info = UserInfo::getInstance()) info->setRegistrationSent(true);
    return kResponse;
}

VembaValidationTask::VembaValidationTask(ProcessorImpl* processor, stack::loop::TaskParent* parent,
                                         const VembaValidationData& data)
    : StanzaTask(parent, VembaXmppTask::kRequestLevel), processor_(processor), data_(data) {}

int VembaValidationTask::processStart() {
    auto iq = buildValidationIq(data_, StoredAccount::fromUserInfo(), makeStanzaId(taskId_, ""));
    return SendStanza(iq.get()) == 0 ? kResponse : kError;
}

RegistrationValidationTask::RegistrationValidationTask(ProcessorImpl* processor,
                                                       stack::loop::TaskParent* parent,
                                                       const RegistrationValidationData& data)
    : StanzaTask(parent, VembaXmppTask::kRequestLevel), processor_(processor), data_(data) {}

int RegistrationValidationTask::processStart() {
    auto iq = buildRegistrationValidationIq(data_, makeStanzaId(taskId_, ""));
    return SendStanza(iq.get()) == 0 ? kResponse : kError;
}

}  // namespace zindrok::xmpp
