#include "client_core/session/account/user_info.h"

#include <atomic>
#include <boost/property_tree/ptree.hpp>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "client_base/log/vemba_log.h"
#include "client_base/pr/thread.h"
#include "client_core/common/contacts/account_services.h"
#include "client_core/common/contacts/contact_manager.h"
#include "client_core/common/messaging/message_jingle_thread.h"
#include "client_core/common/storage/local_registry.h"
#include "client_core/common/util/uuid.h"
#include "client_core/session/account/config/environment_config.h"
#include "client_core/session/account/config/version.h"
#include "client_core/session/account/country/country_codes.h"
#include "client_core/session/host/session_host.h"

namespace zindrok::xmpp {

namespace {

std::mutex g_singleton_lock;
std::atomic<UserInfo*> g_instance{nullptr};

// Passwords never reach a log, whatever level is enabled.
constexpr const char* kPasswordMask = "********";

// The desktop's drivers: device class 3 (a personal computer, so the sync
// type stays 1), no persistent port, and "us" as the device's country.
constexpr bool kDesktopUsesPersistentPort = false;
constexpr const char* kDesktopCountry = "us";

std::string copyLocked(pr::mutex& lock, const std::string& field) {
    pr::scoped_lock guard(lock);
    return field;
}

}  // namespace

void UserInfo::initialize() {
    ZK_LOG_DEBUG(jingle, "session::initialize() calling xmpp::UserInfo::initialize()");
    installContactServices();
}

void UserInfo::shutdown() {
    ZK_LOG_DEBUG(jingle, "session::shutdown() calling xmpp::UserInfo::shutdown()");
    // Loaders still running reach the store: they end before it goes, and
    // outside the singleton lock, which they may take themselves.
    if (UserInfo* instance = g_instance.load(std::memory_order_acquire)) instance->joinLoaders();
    std::lock_guard<std::mutex> guard(g_singleton_lock);
    delete g_instance.exchange(nullptr, std::memory_order_acq_rel);
}

UserInfo* UserInfo::getInstance() {
    UserInfo* instance = g_instance.load(std::memory_order_acquire);
    if (instance != nullptr) return instance;
    std::lock_guard<std::mutex> guard(g_singleton_lock);
    instance = g_instance.load(std::memory_order_relaxed);
    if (instance == nullptr) {
        instance = new UserInfo();
        g_instance.store(instance, std::memory_order_release);
    }
    return instance;
}

UserInfo::UserInfo() : lock_(nullptr, true) {
    ZK_LOG_DEBUG(jingle, "UserInfo::%s: ENTER.", __func__);
    installContactServices();
    registry_ =
        local_storage::local_registry::create(kFileName, local_storage::local_registry::kXml);
    if (!registry_) {
        ZK_LOG_FATAL(jingle, "%s: Unable to create local storage and load local settings",
                     __func__);
        return;
    }
    jabberServer_ = util::EnvironmentConfig::getJabberServer();
    jabberPort_ = kDesktopUsesPersistentPort ? util::EnvironmentConfig::getJabberPersistentPort()
                                             : util::EnvironmentConfig::getJabberPort();
    jabberDomain_ = util::EnvironmentConfig::getJabberDomain();
    resource_ = "mobile";
    registry_->load();
}

UserInfo::~UserInfo() { joinLoaders(); }

void UserInfo::start() {
    reloadAddressBook([this] { postLoadingContacts(); });
    load();
}

void UserInfo::stop() {
    if (auto* manager = contacts::ContactManager::getInstance()) manager->stopLoadingContacts();
    joinLoaders();
}

void UserInfo::joinLoaders() {
    std::vector<Loader> loaders;
    {
        pr::scoped_lock guard(lock_);
        loaders.swap(loaderThreads_);
    }
    // Joined without the lock: a loader takes it in its last steps.
    for (const auto& loader : loaders) loader.thread->join();
}

void UserInfo::load() {
    pr::scoped_lock guard(lock_);
    ZK_LOG_DEBUG(jingle, "UserInfo::%s: set hostname %s", __func__, jabberServer_.c_str());
    ZK_LOG_DEBUG(jingle, "UserInfo::%s: set port %u", __func__, static_cast<unsigned>(jabberPort_));
    ZK_LOG_DEBUG(jingle, "UserInfo::%s: set domain %s", __func__, jabberDomain_.c_str());
    ZK_LOG_DEBUG(jingle, "UserInfo::%s: set resource %s", __func__, resource_.c_str());
    if (!registry_) return;

    storedVersion_ = getStringFromRegistry("version");
    username_ = getStringFromRegistry("username");
    password_ = getStringFromRegistry("password");
    if (!password_.empty()) provisioned_ = true;
    ZK_LOG_DEBUG(jingle, "UserInfo::%s: username %s", __func__, username_.c_str());
    ZK_LOG_DEBUG(jingle, "UserInfo::%s: password %s", __func__, kPasswordMask);
    ZK_LOG_DEBUG(jingle, "UserInfo::%s: provisioned %d", __func__, provisioned_ ? 1 : 0);
    if (username_.empty()) {
        username_ =
            util::getConfigString("userinfo.username", uuid::UUIDGenerator::generate_uuid());
        ZK_LOG_INFO(jingle, "UserInfo:%s: generated username = [%s].", __func__, username_.c_str());
        // A stored password stays with the new name (the file lost only its
        // user name); a password is generated only where none is stored.
        if (password_.empty()) {
            password_ =
                util::getConfigString("userinfo.password", uuid::UUIDGenerator::generate_uuid());
        }
    }

    abookSignatureVersion_ = getStringFromRegistry("abook_signature_version");
    if (abookSignatureVersion_.empty()) abookSignatureVersion_ = "1.0";
    abookSignature_ = getStringFromRegistry("abook_signature");
    ZK_LOG_TRACE(jingle, "Abook signature version is %s and signature loaded is \n%s",
                 abookSignatureVersion_.c_str(), abookSignature_.c_str());

    session::pushUsername(getDeviceUsername());

    const countrycodes::Country* device_country = nullptr;
    std::string device_iso = kDesktopCountry;
    if (!device_iso.empty()) device_country = countrycodes::getCountryByIsoCode(device_iso.c_str());

    phoneNumber_ = getStringFromRegistry("phonenumber");
    countryCode_ = getStringFromRegistry("countrycode");
    if (countryCode_.empty()) countryCode_ = device_country ? device_country->dial_code : "1";
    isoCountryCode_ = getStringFromRegistry("isocountrycode");
    if (isoCountryCode_.empty()) isoCountryCode_ = device_iso.empty() ? "us" : device_iso;
    countryCodeName_ = getStringFromRegistry("countrycodename");
    if (countryCodeName_.empty()) {
        countryCodeName_ = device_country ? device_country->name : "United States";
    }
    countryId_ = getStringFromRegistry("countryid");
    if (countryId_.empty()) countryId_ = device_country ? device_country->id : "1";

    deviceToken_ = getStringFromRegistry("devicetoken");
    std::string token_type = getStringFromRegistry("devicetokentype");
    deviceTokenType_ = token_type.empty() ? -1 : std::atoi(token_type.c_str());

    lastName_ = getStringFromRegistry("lastname");
    firstName_ = getStringFromRegistry("firstname");
    email_ = getStringFromRegistry("email");
    locale_ = getStringFromRegistry("locale");
    validationCode_ = getStringFromRegistry("validationcode");
    upgradeMessage_ = getStringFromRegistry("UpgradeMessage");
    upgradeAction_ = getStringFromRegistry("UpgradeAction");

    registered_ = getBoolFromRegistry("registered", false);
    addressBookAccess_ = getBoolFromRegistry("addressbookaccess", false);
    addressBookStore_ = getBoolFromRegistry("addressbookstore", addressBookStore_);
    submitRegistration_ = getBoolFromRegistry("submitregistration", false);
    addressBookSyncType_ = getIntFromRegistry("AddressBookSyncType", addressBookSyncType_);
    ZK_LOG_DEBUG(jingle, "UserInfo::%s: User registered %d", __func__, registered_ ? 1 : 0);
}

void UserInfo::reset() {
    pr::scoped_lock guard(lock_);
    local_storage::remove_app_data_file(kFileName);
    registry_ =
        local_storage::local_registry::create(kFileName, local_storage::local_registry::kXml);
    provisioned_ = false;
    if (registry_) {
        registry_->load();
        load();
    }
}

// ---- registry access (lock_ held) ----

std::string UserInfo::getStringFromRegistry(const std::string& key) const {
    pr::scoped_lock guard(lock_);
    ZK_LOG_TRACE(jingle, "%s: loading %s from local storage.", __func__, key.c_str());
    if (!registry_) return {};
    auto& tree = registry_->tree();
    auto it = tree.find(key);
    return it == tree.not_found() ? std::string() : it->second.data();
}

bool UserInfo::readBool(const std::string& key, bool* out) const {
    if (!registry_) return false;
    auto& tree = registry_->tree();
    auto it = tree.find(key);
    if (it == tree.not_found()) return false;
    const std::string& text = it->second.data();
    if (text == "true" || text == "1") {
        *out = true;
    } else if (text == "false" || text == "0") {
        *out = false;
    } else {
        return false;
    }
    return true;
}

bool UserInfo::readInt64(const std::string& key, int64_t* out) const {
    if (!registry_) return false;
    auto& tree = registry_->tree();
    auto it = tree.find(key);
    if (it == tree.not_found()) return false;
    const std::string& text = it->second.data();
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    *out = value;
    return true;
}

bool UserInfo::getBoolFromRegistry(const std::string& key, bool def) const {
    pr::scoped_lock guard(lock_);
    bool value = def;
    return readBool(key, &value) ? value : def;
}

int32_t UserInfo::getIntFromRegistry(const std::string& key, int32_t def) const {
    pr::scoped_lock guard(lock_);
    int64_t value = 0;
    if (!readInt64(key, &value) || value < INT32_MIN || value > INT32_MAX) return def;
    return static_cast<int32_t>(value);
}

void UserInfo::putString(const std::string& key, const std::string& value) {
    if (!registry_) return;
    auto& tree = registry_->tree();
    auto it = tree.find(key);
    if (it != tree.not_found()) {
        it->second.put_value(value);
    } else {
        tree.push_back({key, boost::property_tree::ptree(value)});
    }
}

void UserInfo::eraseKey(const std::string& key) {
    if (registry_) registry_->tree().erase(key);
}

void UserInfo::saveRegistry() {
    if (registry_) registry_->save();
}

// ---- getters ----

std::string UserInfo::getJabberServer() const {
    pr::scoped_lock guard(lock_);
    return util::EnvironmentConfig::getJabberServer();
}
std::string UserInfo::getJabberDomain() const {
    pr::scoped_lock guard(lock_);
    return util::EnvironmentConfig::getJabberDomain();
}
std::string UserInfo::getResource() const { return copyLocked(lock_, resource_); }
std::string UserInfo::getDeviceUsername() const {
    pr::scoped_lock guard(lock_);
    return util::getConfigString("device.username", username_);
}
std::string UserInfo::getPassword() const {
    pr::scoped_lock guard(lock_);
    return util::getConfigString("device.password", password_);
}
bool UserInfo::isProvisioned() const {
    pr::scoped_lock guard(lock_);
    return util::getConfigBool("device.provisioned", provisioned_);
}
bool UserInfo::isRegistered() const {
    pr::scoped_lock guard(lock_);
    return util::getConfigBool("device.registered", registered_);
}
bool UserInfo::allowLocalAddressBookAccess() const {
    pr::scoped_lock guard(lock_);
    return util::getConfigBool("device.addressbook.allowlocalaccess", addressBookAccess_);
}
bool UserInfo::isAddressBookCloudStorageAllowed() const {
    pr::scoped_lock guard(lock_);
    return util::getConfigBool("device.addressbook.allowcloudstorage", addressBookStore_);
}
int32_t UserInfo::getAddressBookSyncType() const {
    pr::scoped_lock guard(lock_);
    return util::getConfigInt("addressbook.synctype", addressBookSyncType_);
}
std::string UserInfo::getValidationCode() const {
    pr::scoped_lock guard(lock_);
    return util::getConfigString("device.verification_code", validationCode_);
}
bool UserInfo::isSubmitRegistration() const {
    pr::scoped_lock guard(lock_);
    return submitRegistration_;
}
std::string UserInfo::getPhoneNumber() const { return copyLocked(lock_, phoneNumber_); }
std::string UserInfo::getCountryId() const { return copyLocked(lock_, countryId_); }
std::string UserInfo::getIsoCountryCode() const { return copyLocked(lock_, isoCountryCode_); }
std::string UserInfo::getCountryCode() const { return copyLocked(lock_, countryCode_); }
std::string UserInfo::getCountryCodeName() const { return copyLocked(lock_, countryCodeName_); }
std::string UserInfo::getFirstName() const { return copyLocked(lock_, firstName_); }
std::string UserInfo::getLastName() const { return copyLocked(lock_, lastName_); }
std::string UserInfo::getEmail() const { return copyLocked(lock_, email_); }
std::string UserInfo::getLocale() const { return copyLocked(lock_, locale_); }
std::string UserInfo::getUpgradeMessage() const { return copyLocked(lock_, upgradeMessage_); }
std::string UserInfo::getUpgradeAction() const { return copyLocked(lock_, upgradeAction_); }
std::string UserInfo::getAccountId() const { return copyLocked(lock_, accountId_); }
std::string UserInfo::getDeviceToken(int32_t* type) const {
    pr::scoped_lock guard(lock_);
    if (type != nullptr) *type = deviceTokenType_;
    return deviceToken_;
}
int32_t UserInfo::getDeviceTokenType() const {
    pr::scoped_lock guard(lock_);
    return deviceTokenType_;
}
std::string UserInfo::getFullPhoneNumber() const {
    pr::scoped_lock guard(lock_);
    if (phoneNumber_.empty()) return {};
    return "+" + countryCode_ + " " + phoneNumber_;
}
std::string UserInfo::getNormalizedPhoneNumber() const {
    std::string normalized;
    for (char c : getFullPhoneNumber()) {
        if ((c >= '0' && c <= '9') || c == '+') normalized.push_back(c);
    }
    return normalized;
}
std::string UserInfo::getDisplayName() const {
    pr::scoped_lock guard(lock_);
    std::string name = firstName_;
    if (!lastName_.empty()) name += " " + lastName_;
    if (name.empty()) name = getFullPhoneNumber();
    if (name.empty()) name = email_;
    return name;
}
std::string UserInfo::getAbookSignature() const { return copyLocked(lock_, abookSignature_); }
std::string UserInfo::getAbookSignatureVersion() const {
    return copyLocked(lock_, abookSignatureVersion_);
}
bool UserInfo::isRegistrationSent() const {
    pr::scoped_lock guard(lock_);
    return registrationSent_;
}
void UserInfo::setRegistrationSent(bool value) {
    pr::scoped_lock guard(lock_);
    registrationSent_ = value;
}
bool UserInfo::isAddressBookLoaded() const {
    pr::scoped_lock guard(lock_);
    return addressBookLoaded_;
}
bool UserInfo::isRegistrationNotDeferred() const {
    pr::scoped_lock guard(lock_);
    return registrationNotDeferred_;
}
std::string UserInfo::getLogReportUrl() const { return getStringFromRegistry("log_report_url"); }
std::string UserInfo::getLogReportFilePath() const {
    return getStringFromRegistry("log_report_fpath");
}
int64_t UserInfo::getLogReportTime() const {
    pr::scoped_lock guard(lock_);
    int64_t value = 0;
    return readInt64("log_report_time", &value) ? value : 0;
}

// ---- setters of memory only ----

#define ZK_USERINFO_SETTER(name, field, type) \
    void UserInfo::name(type value) {         \
        pr::scoped_lock guard(lock_);         \
        field = value;                        \
    }
ZK_USERINFO_SETTER(setPhoneNumber, phoneNumber_, const std::string&)
ZK_USERINFO_SETTER(setCountryCodeName, countryCodeName_, const std::string&)
ZK_USERINFO_SETTER(setCountryCode, countryCode_, const std::string&)
ZK_USERINFO_SETTER(setCountryId, countryId_, const std::string&)
ZK_USERINFO_SETTER(setIsoCountryCode, isoCountryCode_, const std::string&)
ZK_USERINFO_SETTER(setFirstName, firstName_, const std::string&)
ZK_USERINFO_SETTER(setLastName, lastName_, const std::string&)
ZK_USERINFO_SETTER(setEmail, email_, const std::string&)
ZK_USERINFO_SETTER(setLocale, locale_, const std::string&)
ZK_USERINFO_SETTER(setAddressBookStore, addressBookStore_, bool)
ZK_USERINFO_SETTER(setAccountId, accountId_, const std::string&)
ZK_USERINFO_SETTER(setRegistrationNotDeferred, registrationNotDeferred_, bool)
ZK_USERINFO_SETTER(setProvisioned, provisioned_, bool)
#undef ZK_USERINFO_SETTER

// ---- storing operations ----

namespace {
const char* boolText(bool value) { return value ? "true" : "false"; }
}  // namespace

void UserInfo::save() {
    pr::scoped_lock guard(lock_);
    ZK_LOG_DEBUG(jingle, "UserInfo::%s: Saved user %s in %s:%s", __func__, username_.c_str(),
                 jabberServer_.c_str(), jabberDomain_.c_str());
    putString("username", username_);
    putString("password", password_);
    putString("version", util::getClientVersionString());
    saveRegistry();
}

void UserInfo::savePersonalInfo() {
    ZK_LOG_DEBUG(jingle, "UserInfo::%s: Phone=[id:%s %s].", __func__, getCountryId().c_str(),
                 getPhoneNumber().c_str());
    pr::scoped_lock guard(lock_);
    size_t plus = countryCode_.find('+');
    if (plus != std::string::npos) countryCode_.erase(plus, 1);
    putString("lastname", lastName_);
    putString("firstname", firstName_);
    putString("email", email_);
    putString("countrycode", countryCode_);
    putString("isocountrycode", isoCountryCode_);
    putString("countrycodename", countryCodeName_);
    putString("countryid", countryId_);
    putString("phonenumber", phoneNumber_);
    putString("locale", locale_);
    putString("addressbookstore", boolText(addressBookStore_));
    saveRegistry();
}

void UserInfo::setRegistered(bool registered) {
    pr::scoped_lock guard(lock_);
    registered_ = registered;
    putString("registered", boolText(registered));
    if (registered) {
        submitRegistration_ = false;
        validationCode_.clear();
        putString("submitregistration", boolText(false));
        putString("validationcode", "");
    }
    saveRegistry();
}

void UserInfo::setSubmitRegistration() {
    pr::scoped_lock guard(lock_);
    submitRegistration_ = true;
    putString("submitregistration", boolText(true));
    saveRegistry();
}

void UserInfo::setValidationCode(const std::string& code) {
    pr::scoped_lock guard(lock_);
    validationCode_ = code;
    putString("validationcode", code);
    saveRegistry();
}

void UserInfo::setAddressBookAccessAllowed() {
    pr::scoped_lock guard(lock_);
    addressBookAccess_ = true;
    putString("addressbookaccess", boolText(true));
    saveRegistry();
}

void UserInfo::setAddressBookSyncType(int32_t type) {
    pr::scoped_lock guard(lock_);
    addressBookSyncType_ = type;
    putString("AddressBookSyncType", std::to_string(type));
    saveRegistry();
}

void UserInfo::setAbookSignature(const std::string& signature) {
    pr::scoped_lock guard(lock_);
    abookSignature_ = signature;
    putString("abook_signature_version", abookSignatureVersion_);
    putString("abook_signature", signature);
    saveRegistry();
}

void UserInfo::setUpgradeInfo(const std::string& message, const std::string& action) {
    pr::scoped_lock guard(lock_);
    upgradeMessage_ = message;
    upgradeAction_ = action;
    putString("UpgradeMessage", message);
    putString("UpgradeAction", action);
    saveRegistry();
}

bool UserInfo::setDeviceToken(const std::string& token, int32_t type) {
    pr::scoped_lock guard(lock_);
    if (type == 0 && deviceTokenType_ != 0 && deviceTokenType_ != -1) {
        ZK_LOG_ERROR(jingle, "Already has a non-vemba token, refuse to set to vemba device token");
        return false;
    }
    deviceToken_ = token;
    deviceTokenType_ = type;
    putString("devicetoken", token);
    putString("devicetokentype", std::to_string(type));
    saveRegistry();
    return true;
}

void UserInfo::setLogReportUrl(const std::string& url) {
    pr::scoped_lock guard(lock_);
    putString("log_report_url", url);
    saveRegistry();
}

void UserInfo::setLogReportFilePath(const std::string& path) {
    pr::scoped_lock guard(lock_);
    putString("log_report_fpath", path);
    saveRegistry();
}

void UserInfo::setLogReportTime(int64_t seconds) {
    pr::scoped_lock guard(lock_);
    putString("log_report_time", std::to_string(seconds));
    saveRegistry();
}

void UserInfo::clearLogReport() {
    pr::scoped_lock guard(lock_);
    eraseKey("log_report_url");
    eraseKey("log_report_time");
    eraseKey("log_report_fpath");
    saveRegistry();
}

namespace {

// What the contact manager needs of this store and of the session processor.
class StoreAccountServices final : public contacts::AccountServices {
  public:
    // The contact manager signs the address book; the user-info store keeps the
    // signature for the registration and validation requests.
    void storeAbookSignature(const std::string& signature) override {
        UserInfo::getInstance()->setAbookSignature(signature);
    }
    int32_t addressBookSyncType() override {
        UserInfo* info = UserInfo::getInstance();
        return info != nullptr ? info->getAddressBookSyncType() : 0;
    }
    bool localAddressBookAccessAllowed() override {
        UserInfo* info = UserInfo::getInstance();
        return info != nullptr && info->allowLocalAddressBookAccess();
    }
    bool loadCachedUsers(PersistentContactList& users) override {
        UserInfo* info = UserInfo::getInstance();
        return info != nullptr && info->loadVembaContact(users);
    }
    void saveCachedUsers(const PersistentContactList& users) override {
        if (UserInfo* info = UserInfo::getInstance()) info->saveVembaContacts(users);
    }
    std::shared_ptr<messaging::MessageJingleThread> processorThread() override {
        session::EngineHost* host = session::engineHost();
        return host != nullptr ? host->getProcessorReceiver() : nullptr;
    }
};

}  // namespace

void UserInfo::installContactServices() {
    if (!contacts::accountServices()) {
        contacts::setAccountServices(std::make_shared<StoreAccountServices>());
    }
}

}  // namespace zindrok::xmpp
