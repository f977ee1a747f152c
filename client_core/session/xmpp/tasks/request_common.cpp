#include "client_core/session/xmpp/tasks/request_common.h"

#include <atomic>

#include "client_core/session/account/user_info.h"
#include "client_core/session/xmpp/vocabulary/vocabulary.h"

namespace zindrok::xmpp {

namespace {
std::atomic<uint64_t> g_taskCounter{0};
std::atomic<uint64_t> g_stanzaCounter{0};
}  // namespace

std::string makeTaskId() { return "t" + std::to_string(++g_taskCounter); }

std::string makeStanzaId(const std::string& taskId, const std::string& suffix) {
    return taskId + "#" + std::to_string(++g_stanzaCounter) + suffix;
}

std::string nextStanzaNumber() { return std::to_string(++g_stanzaCounter); }

const std::string& getDeviceTokenVersion() {
    static const std::string version = "1.0";
    return version;
}

StoredAccount StoredAccount::fromUserInfo() {
    StoredAccount account;
    UserInfo* info = UserInfo::getInstance();
    if (info == nullptr) return account;
    account.countryId = info->getCountryId();
    account.phoneNumber = info->getPhoneNumber();
    account.email = info->getEmail();
    account.locale = info->getLocale();
    account.isoCountryCode = info->getIsoCountryCode();
    account.deviceToken = info->getDeviceToken(&account.deviceTokenType);
    account.signature = info->getAbookSignature();
    account.signatureVersion = info->getAbookSignatureVersion();
    account.registered = info->isRegistered();
    return account;
}

std::unique_ptr<stack::xml::Element> makeRequestIq(const std::string& type, const std::string& id) {
    auto iq = std::make_unique<stack::xml::Element>(vocab::kIq);
    iq->SetAttr(vocab::kAttrType, type);
    iq->SetAttr(stack::xml::QName("", "id"), id);
    return iq;
}

}  // namespace zindrok::xmpp
