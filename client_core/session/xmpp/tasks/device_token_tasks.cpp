#include "client_core/session/xmpp/tasks/device_token_tasks.h"

#include "client_core/session/account/config/device_type.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/xmpp/handlers/contact_sync.h"
#include "client_core/session/xmpp/handlers/linking_status.h"
#include "client_core/session/xmpp/vocabulary/vocabulary.h"

namespace zindrok::xmpp {

namespace v = vocab;

std::unique_ptr<stack::xml::Element> buildDeviceTokenIq(const DeviceTokenData& data,
                                                        int32_t storedTokenType,
                                                        const std::string& id) {
    auto iq = makeRequestIq("set", id);
    stack::xml::Element* token = iq->AddElement(v::kServiceDeviceToken, true);
    token->SetBodyText(data.token);
    token->AddElement(v::kPlainPlatform, true)->SetBodyText(getDeviceTypeId());
    if (storedTokenType == 0) {
        token->SetAttr(v::kAttrDeviceTokenType, "0");
        token->SetAttr(v::kAttrDeviceTokenVersion, getDeviceTokenVersion());
    }
    return iq;
}

DeviceTokenTask::DeviceTokenTask(ProcessorImpl* processor, stack::loop::TaskParent* parent,
                                 const DeviceTokenData& data)
    : StanzaTask(parent, VembaXmppTask::kRequestLevel), processor_(processor), data_(data) {}

int DeviceTokenTask::processStart() {
    UserInfo* info = UserInfo::getInstance();
    const int32_t type = info != nullptr ? info->getDeviceTokenType() : -1;
    auto iq = buildDeviceTokenIq(data_, type, makeStanzaId(taskId_, ""));
    return SendStanza(iq.get()) == 0 ? kResponse : kError;
}

LinkingStatusTask::LinkingStatusTask(stack::loop::TaskParent* parent, const std::string& countryId,
                                     const std::string& subscriberNumber)
    : StanzaTask(parent, VembaXmppTask::kRequestLevel),
      countryId_(countryId),
      subscriberNumber_(subscriberNumber) {}

int LinkingStatusTask::processStart() {
    auto iq = makeLinkingStatusRequest(makeStanzaId(taskId_, ""), countryId_, subscriberNumber_);
    return SendStanza(iq.get()) == 0 ? kResponse : kError;
}

ContactSearchTask::ContactSearchTask(stack::loop::TaskParent* parent, const ContactSearchData& data)
    : VembaXmppTask(parent, kRequestLevel), data_(data) {}

int ContactSearchTask::processStart() {
    // The timed send replaces this id with a fresh one of its own.
    auto iq = makeContactSearchRequest(makeStanzaId(taskId_, ""), data_);
    return SendStanzaWithTimeout(iq.get(), kTimeoutMs, "", true) == 0 ? kResponse : kError;
}

ContactAdditionTask::ContactAdditionTask(stack::loop::TaskParent* parent,
                                         const ContactAdditionData& data)
    : VembaXmppTask(parent, kRequestLevel), data_(data) {}

int ContactAdditionTask::processStart() {
    auto iq = makeContactAdditionRequest(makeStanzaId(taskId_, ""), data_.accountId,
                                         data_.firstName, data_.lastName);
    return SendStanzaWithTimeout(iq.get(), kTimeoutMs, "", true) == 0 ? kResponse : kError;
}

}  // namespace zindrok::xmpp
