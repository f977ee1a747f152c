// The signed-in user's identity and device settings, kept in memory behind
// one recursive lock and persisted in "userinfo.xml" of the per-user data
// folder: account credentials, personal data, registration and address-book
// flags, the push device token, the upgrade notice, log-report bookkeeping,
// and the cached list of contacts who use the service. The store also starts
// the address-book loads (address_book.cpp). The values are held by purpose
// in parts (user_info_parts.h) that know their keys of the file; this class
// adds the lock, the configured overrides and the saving of the file.
//
// Thread: any. Every field is guarded by lock_; the registry's own lock is
// taken after it, never before. Storing operations change the tree and save
// the whole file (atomically) while holding lock_.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client_base/pr/mutex.h"
#include "client_core/session/account/address_book_loaders.h"
#include "client_core/session/account/user_info_parts.h"

namespace zindrok::local_storage {
class local_registry;
}

namespace zindrok::xmpp {

class PersistentContactList;

class UserInfo {
  public:
    static constexpr const char* kFileName = "userinfo.xml";
    // Loads without a post-load function are at most one per this period.
    static constexpr uint64_t kReloadThrottleMs = 10000;

    // Session start-up and shut-down: the singleton's creation guard, and
    // deletion of the instance.
    static void initialize();
    static void shutdown();
    static UserInfo* getInstance();

    UserInfo();
    ~UserInfo();
    UserInfo(const UserInfo&) = delete;
    UserInfo& operator=(const UserInfo&) = delete;

    // Session start (after the user interface is registered): the first
    // address-book load, then load().
    void start();
    // Session stop: stops contact loading and joins the loader thread.
    void stop();
    // Fills the fields from the file (generating credentials on first start;
    // nothing is written until a storing operation).
    void load();
    // Deletes the file and loads afresh (the account is cleared).
    void reset();

    // Getters; the override key's configured value wins over the stored one.
    std::string getJabberServer() const;
    std::string getJabberDomain() const;
    std::string getResource() const;
    std::string getDeviceUsername() const;          // "device.username"
    std::string getPassword() const;                // "device.password"
    bool isProvisioned() const;                     // "device.provisioned"
    bool isRegistered() const;                      // "device.registered"
    bool allowLocalAddressBookAccess() const;       // "device.addressbook.allowlocalaccess"
    bool isAddressBookCloudStorageAllowed() const;  // "device.addressbook.allowcloudstorage"
    int32_t getAddressBookSyncType() const;         // "addressbook.synctype"
    std::string getValidationCode() const;          // "device.verification_code"
    bool isSubmitRegistration() const;
    // In memory only: the registration request has been handed to the connection.
    bool isRegistrationSent() const;
    // In memory only: isRegistered() as it was when the stream last opened
    // (now, before any stream opened). The in-band registration queued at
    // the opening clears the stored flag until the service answers, which
    // may be before the interface hears of the opening.
    bool wasRegisteredWhenStreamOpened() const;
    std::string getPhoneNumber() const;
    std::string getCountryId() const;
    std::string getIsoCountryCode() const;
    std::string getCountryCode() const;
    std::string getCountryCodeName() const;
    std::string getFirstName() const;
    std::string getLastName() const;
    std::string getEmail() const;
    std::string getLocale() const;
    std::string getUpgradeMessage() const;
    std::string getUpgradeAction() const;
    std::string getAccountId() const;
    // The device token; its type (-1: none) into *type when given.
    std::string getDeviceToken(int32_t* type) const;
    int32_t getDeviceTokenType() const;
    // "+<country code> <phone number>", or "" without a phone number.
    std::string getFullPhoneNumber() const;
    // The full phone number with only its digits and "+".
    std::string getNormalizedPhoneNumber() const;
    std::string getDisplayName() const;
    std::string getAbookSignature() const;
    std::string getAbookSignatureVersion() const;
    bool isAddressBookLoaded() const;
    bool isRegistrationNotDeferred() const;
    std::string getLogReportUrl() const;
    std::string getLogReportFilePath() const;
    int64_t getLogReportTime() const;  // seconds since 1970; 0 when absent
    std::string getStringFromRegistry(const std::string& key) const;
    bool getBoolFromRegistry(const std::string& key, bool def) const;
    int32_t getIntFromRegistry(const std::string& key, int32_t def) const;

    // Setters of memory only.
    void setPhoneNumber(const std::string& value);
    void setCountryCodeName(const std::string& value);
    void setCountryCode(const std::string& value);
    void setCountryId(const std::string& value);
    void setIsoCountryCode(const std::string& value);
    void setFirstName(const std::string& value);
    void setLastName(const std::string& value);
    void setEmail(const std::string& value);
    void setLocale(const std::string& value);
    void setAddressBookStore(bool value);
    void setAccountId(const std::string& value);
    void setRegistrationNotDeferred(bool value);
    void setProvisioned(bool value);
    void setRegistrationSent(bool value);
    void noteStreamOpened();

    // Storing operations: change the field, store the keys, save the file.
    void save();
    void savePersonalInfo();
    void setRegistered(bool registered);
    // The service refused the stored credentials: the device is signed out,
    // its next login registers them anew and the sign-up starts over. The
    // personal data stay, to fill the form again.
    void signOut();
    void setSubmitRegistration();
    void setValidationCode(const std::string& code);
    void setAddressBookAccessAllowed();
    void setAddressBookSyncType(int32_t type);
    void setAbookSignature(const std::string& signature);
    void setUpgradeInfo(const std::string& message, const std::string& action);
    // Refuses (false) a token of this system's own push (type 0) while a
    // token of another push system is held.
    bool setDeviceToken(const std::string& token, int32_t type);
    void setLogReportUrl(const std::string& url);
    void setLogReportFilePath(const std::string& path);
    void setLogReportTime(int64_t seconds);
    void clearLogReport();

    // Address-book loading (address_book.cpp).
    using PostLoadFunction = std::function<void()>;
    // Starts a load on a low-priority thread, unless `post_load` is empty and
    // the last load started at most kReloadThrottleMs ago.
    void reloadAddressBook(const PostLoadFunction& post_load);
    void loadContactsThreadProc(const PostLoadFunction& post_load);
    // Loader threads started and not yet joined: stop joins them all, and
    // each reload joins those that have ended.
    size_t loaderCount() const;
    void postLoadingContacts();
    // The cached product users; false (list empty) when none is cached or the
    // cache does not decode.
    bool loadVembaContact(PersistentContactList& list);
    void saveVembaContacts(const PersistentContactList& list);

  private:
    // Hands the contact manager this store's services (once per process).
    static void installContactServices();
    void joinLoaders();
    // The file's keys; callers hold lock_.
    UserInfoKeys keys() const;
    void saveRegistry();

    mutable pr::mutex lock_;
    std::shared_ptr<local_storage::local_registry> registry_;
    std::string jabberServer_;
    int32_t jabberPort_ = 0;
    std::string jabberDomain_;
    std::string resource_;
    UserCredentials credentials_;
    UserPersonalInfo personal_;
    UserRegistration registration_;
    UserAddressBookSettings addressBook_;
    UserDeviceToken deviceToken_;
    UserUpgradeNotice upgradeNotice_;
    AddressBookLoaders loaders_{kReloadThrottleMs};
};

}  // namespace zindrok::xmpp
