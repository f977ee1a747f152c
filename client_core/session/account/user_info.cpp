#include "client_core/session/account/user_info.h"

#include <atomic>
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
    AddressBookLoaders::Threads loaders;
    {
        pr::scoped_lock guard(lock_);
        loaders = loaders_.release();
    }
    // Joined without the lock: a loader takes it in its last steps.
    for (const auto& loader : loaders) loader->join();
}

void UserInfo::load() {
    pr::scoped_lock guard(lock_);
    ZK_LOG_DEBUG(jingle, "UserInfo::%s: set hostname %s", __func__, jabberServer_.c_str());
    ZK_LOG_DEBUG(jingle, "UserInfo::%s: set port %u", __func__, static_cast<unsigned>(jabberPort_));
    ZK_LOG_DEBUG(jingle, "UserInfo::%s: set domain %s", __func__, jabberDomain_.c_str());
    ZK_LOG_DEBUG(jingle, "UserInfo::%s: set resource %s", __func__, resource_.c_str());
    if (!registry_) return;
    const UserInfoKeys stored = keys();

    credentials_.load(stored);
    ZK_LOG_DEBUG(jingle, "UserInfo::%s: username %s", __func__, credentials_.username().c_str());
    ZK_LOG_DEBUG(jingle, "UserInfo::%s: password %s", __func__, kPasswordMask);
    ZK_LOG_DEBUG(jingle, "UserInfo::%s: provisioned %d", __func__,
                 credentials_.provisioned() ? 1 : 0);
    if (credentials_.generateMissing([](const char* config_key) {
            return util::getConfigString(config_key, uuid::UUIDGenerator::generate_uuid());
        })) {
        ZK_LOG_INFO(jingle, "UserInfo:%s: generated username = [%s].", __func__,
                    credentials_.username().c_str());
    }

    addressBook_.load(stored);
    session::pushUsername(getDeviceUsername());

    const countrycodes::Country* device_country = nullptr;
    std::string device_iso = kDesktopCountry;
    if (!device_iso.empty()) device_country = countrycodes::getCountryByIsoCode(device_iso.c_str());
    UserPersonalInfo::CountryDefaults defaults;
    defaults.dialCode = device_country ? device_country->dial_code : "1";
    defaults.isoCode = device_iso.empty() ? "us" : device_iso;
    defaults.name = device_country ? device_country->name : "United States";
    defaults.id = device_country ? device_country->id : "1";
    personal_.load(stored, defaults);

    deviceToken_.load(stored);
    upgradeNotice_.load(stored);
    registration_.load(stored);
    ZK_LOG_DEBUG(jingle, "UserInfo::%s: User registered %d", __func__,
                 registration_.registered() ? 1 : 0);
}

void UserInfo::reset() {
    pr::scoped_lock guard(lock_);
    local_storage::remove_app_data_file(kFileName);
    registry_ =
        local_storage::local_registry::create(kFileName, local_storage::local_registry::kXml);
    credentials_.setProvisioned(false);
    if (registry_) {
        registry_->load();
        load();
    }
}

// ---- registry access (lock_ held) ----

UserInfoKeys UserInfo::keys() const {
    return UserInfoKeys(registry_ ? &registry_->tree() : nullptr);
}

std::string UserInfo::getStringFromRegistry(const std::string& key) const {
    pr::scoped_lock guard(lock_);
    return keys().getString(key);
}

bool UserInfo::getBoolFromRegistry(const std::string& key, bool def) const {
    pr::scoped_lock guard(lock_);
    return keys().getBool(key, def);
}

int32_t UserInfo::getIntFromRegistry(const std::string& key, int32_t def) const {
    pr::scoped_lock guard(lock_);
    return keys().getInt(key, def);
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
    return util::getConfigString("device.username", credentials_.username());
}
std::string UserInfo::getPassword() const {
    pr::scoped_lock guard(lock_);
    return util::getConfigString("device.password", credentials_.password());
}
bool UserInfo::isProvisioned() const {
    pr::scoped_lock guard(lock_);
    return util::getConfigBool("device.provisioned", credentials_.provisioned());
}
bool UserInfo::isRegistered() const {
    pr::scoped_lock guard(lock_);
    return util::getConfigBool("device.registered", registration_.registered());
}
bool UserInfo::allowLocalAddressBookAccess() const {
    pr::scoped_lock guard(lock_);
    return util::getConfigBool("device.addressbook.allowlocalaccess", addressBook_.accessAllowed());
}
bool UserInfo::isAddressBookCloudStorageAllowed() const {
    pr::scoped_lock guard(lock_);
    return util::getConfigBool("device.addressbook.allowcloudstorage",
                               addressBook_.cloudStorageAllowed());
}
int32_t UserInfo::getAddressBookSyncType() const {
    pr::scoped_lock guard(lock_);
    return util::getConfigInt("addressbook.synctype", addressBook_.syncType());
}
std::string UserInfo::getValidationCode() const {
    pr::scoped_lock guard(lock_);
    return util::getConfigString("device.verification_code", registration_.validationCode());
}
bool UserInfo::isSubmitRegistration() const {
    pr::scoped_lock guard(lock_);
    return registration_.submitted();
}
std::string UserInfo::getPhoneNumber() const { return copyLocked(lock_, personal_.phoneNumber()); }
std::string UserInfo::getCountryId() const { return copyLocked(lock_, personal_.countryId()); }
std::string UserInfo::getIsoCountryCode() const {
    return copyLocked(lock_, personal_.isoCountryCode());
}
std::string UserInfo::getCountryCode() const { return copyLocked(lock_, personal_.countryCode()); }
std::string UserInfo::getCountryCodeName() const {
    return copyLocked(lock_, personal_.countryCodeName());
}
std::string UserInfo::getFirstName() const { return copyLocked(lock_, personal_.firstName()); }
std::string UserInfo::getLastName() const { return copyLocked(lock_, personal_.lastName()); }
std::string UserInfo::getEmail() const { return copyLocked(lock_, personal_.email()); }
std::string UserInfo::getLocale() const { return copyLocked(lock_, personal_.locale()); }
std::string UserInfo::getUpgradeMessage() const {
    return copyLocked(lock_, upgradeNotice_.message());
}
std::string UserInfo::getUpgradeAction() const {
    return copyLocked(lock_, upgradeNotice_.action());
}
std::string UserInfo::getAccountId() const { return copyLocked(lock_, personal_.accountId()); }
std::string UserInfo::getDeviceToken(int32_t* type) const {
    pr::scoped_lock guard(lock_);
    if (type != nullptr) *type = deviceToken_.type();
    return deviceToken_.token();
}
int32_t UserInfo::getDeviceTokenType() const {
    pr::scoped_lock guard(lock_);
    return deviceToken_.type();
}
std::string UserInfo::getFullPhoneNumber() const {
    pr::scoped_lock guard(lock_);
    return personal_.fullPhoneNumber();
}
std::string UserInfo::getNormalizedPhoneNumber() const {
    pr::scoped_lock guard(lock_);
    return personal_.normalizedPhoneNumber();
}
std::string UserInfo::getDisplayName() const {
    pr::scoped_lock guard(lock_);
    return personal_.displayName();
}
std::string UserInfo::getAbookSignature() const {
    return copyLocked(lock_, addressBook_.signature());
}
std::string UserInfo::getAbookSignatureVersion() const {
    return copyLocked(lock_, addressBook_.signatureVersion());
}
bool UserInfo::isRegistrationSent() const {
    pr::scoped_lock guard(lock_);
    return registration_.sent();
}
bool UserInfo::wasRegisteredWhenStreamOpened() const {
    {
        pr::scoped_lock guard(lock_);
        if (registration_.registeredAtOpen() >= 0) return registration_.registeredAtOpen() == 1;
    }
    return isRegistered();
}
bool UserInfo::isAddressBookLoaded() const {
    pr::scoped_lock guard(lock_);
    return addressBook_.loaded();
}
bool UserInfo::isRegistrationNotDeferred() const {
    pr::scoped_lock guard(lock_);
    return registration_.notDeferred();
}
std::string UserInfo::getLogReportUrl() const {
    pr::scoped_lock guard(lock_);
    return UserLogReport::url(keys());
}
std::string UserInfo::getLogReportFilePath() const {
    pr::scoped_lock guard(lock_);
    return UserLogReport::filePath(keys());
}
int64_t UserInfo::getLogReportTime() const {
    pr::scoped_lock guard(lock_);
    return UserLogReport::time(keys());
}

// ---- setters of memory only ----

#define ZK_USERINFO_SETTER(name, part, type) \
    void UserInfo::name(type value) {        \
        pr::scoped_lock guard(lock_);        \
        part.name(value);                    \
    }
ZK_USERINFO_SETTER(setPhoneNumber, personal_, const std::string&)
ZK_USERINFO_SETTER(setCountryCodeName, personal_, const std::string&)
ZK_USERINFO_SETTER(setCountryCode, personal_, const std::string&)
ZK_USERINFO_SETTER(setCountryId, personal_, const std::string&)
ZK_USERINFO_SETTER(setIsoCountryCode, personal_, const std::string&)
ZK_USERINFO_SETTER(setFirstName, personal_, const std::string&)
ZK_USERINFO_SETTER(setLastName, personal_, const std::string&)
ZK_USERINFO_SETTER(setEmail, personal_, const std::string&)
ZK_USERINFO_SETTER(setLocale, personal_, const std::string&)
ZK_USERINFO_SETTER(setAccountId, personal_, const std::string&)
ZK_USERINFO_SETTER(setProvisioned, credentials_, bool)
#undef ZK_USERINFO_SETTER

void UserInfo::setAddressBookStore(bool value) {
    pr::scoped_lock guard(lock_);
    addressBook_.setCloudStorageAllowed(value);
}
void UserInfo::setRegistrationNotDeferred(bool value) {
    pr::scoped_lock guard(lock_);
    registration_.setNotDeferred(value);
}
void UserInfo::setRegistrationSent(bool value) {
    pr::scoped_lock guard(lock_);
    registration_.setSent(value);
}
void UserInfo::noteStreamOpened() {
    const bool registered = isRegistered();
    pr::scoped_lock guard(lock_);
    registration_.setRegisteredAtOpen(registered);
}

// ---- storing operations ----

void UserInfo::save() {
    pr::scoped_lock guard(lock_);
    ZK_LOG_DEBUG(jingle, "UserInfo::%s: Saved user %s in %s:%s", __func__,
                 credentials_.username().c_str(), jabberServer_.c_str(), jabberDomain_.c_str());
    UserInfoKeys stored = keys();
    credentials_.store(stored, util::getClientVersionString());
    saveRegistry();
}

void UserInfo::savePersonalInfo() {
    ZK_LOG_DEBUG(jingle, "UserInfo::%s: Phone=[id:%s %s].", __func__, getCountryId().c_str(),
                 getPhoneNumber().c_str());
    pr::scoped_lock guard(lock_);
    UserInfoKeys stored = keys();
    personal_.store(stored);
    addressBook_.storeCloudStorage(stored);
    saveRegistry();
}

void UserInfo::setRegistered(bool registered) {
    pr::scoped_lock guard(lock_);
    UserInfoKeys stored = keys();
    registration_.setRegistered(stored, registered);
    saveRegistry();
}

void UserInfo::signOut() {
    pr::scoped_lock guard(lock_);
    credentials_.setProvisioned(false);
    UserInfoKeys stored = keys();
    registration_.setRegistered(stored, false);
    saveRegistry();
}

void UserInfo::setSubmitRegistration() {
    pr::scoped_lock guard(lock_);
    UserInfoKeys stored = keys();
    registration_.setSubmitted(stored);
    saveRegistry();
}

void UserInfo::setValidationCode(const std::string& code) {
    pr::scoped_lock guard(lock_);
    UserInfoKeys stored = keys();
    registration_.setValidationCode(stored, code);
    saveRegistry();
}

void UserInfo::setAddressBookAccessAllowed() {
    pr::scoped_lock guard(lock_);
    UserInfoKeys stored = keys();
    addressBook_.setAccessAllowed(stored);
    saveRegistry();
}

void UserInfo::setAddressBookSyncType(int32_t type) {
    pr::scoped_lock guard(lock_);
    UserInfoKeys stored = keys();
    addressBook_.setSyncType(stored, type);
    saveRegistry();
}

void UserInfo::setAbookSignature(const std::string& signature) {
    pr::scoped_lock guard(lock_);
    UserInfoKeys stored = keys();
    addressBook_.setSignature(stored, signature);
    saveRegistry();
}

void UserInfo::setUpgradeInfo(const std::string& message, const std::string& action) {
    pr::scoped_lock guard(lock_);
    UserInfoKeys stored = keys();
    upgradeNotice_.set(stored, message, action);
    saveRegistry();
}

bool UserInfo::setDeviceToken(const std::string& token, int32_t type) {
    pr::scoped_lock guard(lock_);
    UserInfoKeys stored = keys();
    if (!deviceToken_.set(stored, token, type)) return false;
    saveRegistry();
    return true;
}

void UserInfo::setLogReportUrl(const std::string& url) {
    pr::scoped_lock guard(lock_);
    UserInfoKeys stored = keys();
    UserLogReport::setUrl(stored, url);
    saveRegistry();
}

void UserInfo::setLogReportFilePath(const std::string& path) {
    pr::scoped_lock guard(lock_);
    UserInfoKeys stored = keys();
    UserLogReport::setFilePath(stored, path);
    saveRegistry();
}

void UserInfo::setLogReportTime(int64_t seconds) {
    pr::scoped_lock guard(lock_);
    UserInfoKeys stored = keys();
    UserLogReport::setTime(stored, seconds);
    saveRegistry();
}

void UserInfo::clearLogReport() {
    pr::scoped_lock guard(lock_);
    UserInfoKeys stored = keys();
    UserLogReport::clear(stored);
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
