// The parts of the user-info store, each owning the values of one purpose
// and the keys of "userinfo.xml" they are stored under. A part reads and
// writes the file's tree through UserInfoKeys and never saves the file: the
// store saves after a change. Configured overrides of the values are the
// store's business, not the parts'.
//
// Thread: none of their own; the store calls them holding its lock.
#pragma once

#include <boost/property_tree/ptree_fwd.hpp>
#include <cstdint>
#include <functional>
#include <string>

namespace zindrok::xmpp {

// The keys of the user-info file's tree. Without a tree (the file could not
// be opened) every key reads as absent and writes are dropped.
class UserInfoKeys {
  public:
    explicit UserInfoKeys(boost::property_tree::ptree* tree) : tree_(tree) {}

    // "" when absent.
    std::string getString(const std::string& key) const;
    // "true"/"1" and "false"/"0"; anything else, or absent, is `def`.
    bool getBool(const std::string& key, bool def) const;
    // `def` when absent, not a whole decimal number, or out of range.
    int32_t getInt(const std::string& key, int32_t def) const;
    // False when absent or not a whole decimal number.
    bool readInt64(const std::string& key, int64_t* out) const;
    // Replaces the key's value in place, or appends the key.
    void putString(const std::string& key, const std::string& value);
    void putBool(const std::string& key, bool value);
    void erase(const std::string& key);

  private:
    boost::property_tree::ptree* tree_;
};

// The account's device credentials, and whether the service provisioned them.
class UserCredentials {
  public:
    // Supplies a value for a credential that is not stored; the argument
    // names its configuration key.
    using Generator = std::function<std::string(const char* config_key)>;

    // A stored password means the device was provisioned.
    void load(const UserInfoKeys& keys);
    // Without a stored user name both are generated, except that a stored
    // password stays with the new name. True when a name was generated.
    bool generateMissing(const Generator& generate);
    void store(UserInfoKeys& keys, const std::string& client_version) const;

    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    bool provisioned() const { return provisioned_; }
    void setProvisioned(bool value) { provisioned_ = value; }

  private:
    std::string storedVersion_;
    std::string username_;
    std::string password_;
    bool provisioned_ = false;
};

// What the user tells about themself: name, e-mail, locale and phone number
// with its country, and the account id the service assigned (memory only).
class UserPersonalInfo {
  public:
    // The device's country, for the country values not stored.
    struct CountryDefaults {
        std::string dialCode;
        std::string isoCode;
        std::string name;
        std::string id;
    };

    void load(const UserInfoKeys& keys, const CountryDefaults& defaults);
    // Stores the country code without its first "+".
    void store(UserInfoKeys& keys);

    // "+<country code> <phone number>", or "" without a phone number.
    std::string fullPhoneNumber() const;
    // The full phone number with only its digits and "+".
    std::string normalizedPhoneNumber() const;
    // First and last name; else the full phone number; else the e-mail.
    std::string displayName() const;

    const std::string& phoneNumber() const { return phoneNumber_; }
    const std::string& countryCodeName() const { return countryCodeName_; }
    const std::string& countryCode() const { return countryCode_; }
    const std::string& isoCountryCode() const { return isoCountryCode_; }
    const std::string& countryId() const { return countryId_; }
    const std::string& firstName() const { return firstName_; }
    const std::string& lastName() const { return lastName_; }
    const std::string& email() const { return email_; }
    const std::string& locale() const { return locale_; }
    const std::string& accountId() const { return accountId_; }
    void setPhoneNumber(const std::string& value) { phoneNumber_ = value; }
    void setCountryCodeName(const std::string& value) { countryCodeName_ = value; }
    void setCountryCode(const std::string& value) { countryCode_ = value; }
    void setIsoCountryCode(const std::string& value) { isoCountryCode_ = value; }
    void setCountryId(const std::string& value) { countryId_ = value; }
    void setFirstName(const std::string& value) { firstName_ = value; }
    void setLastName(const std::string& value) { lastName_ = value; }
    void setEmail(const std::string& value) { email_ = value; }
    void setLocale(const std::string& value) { locale_ = value; }
    void setAccountId(const std::string& value) { accountId_ = value; }

  private:
    std::string phoneNumber_;
    std::string countryCodeName_;
    std::string countryCode_;
    std::string isoCountryCode_;
    std::string countryId_;
    std::string firstName_;
    std::string lastName_;
    std::string email_;
    std::string locale_;
    std::string accountId_;
};

// Where the account's registration with the service stands.
class UserRegistration {
  public:
    void load(const UserInfoKeys& keys);
    // Registering ends the submitted request and its validation code.
    void setRegistered(UserInfoKeys& keys, bool registered);
    void setSubmitted(UserInfoKeys& keys);
    void setValidationCode(UserInfoKeys& keys, const std::string& code);

    bool registered() const { return registered_; }
    bool submitted() const { return submitted_; }
    const std::string& validationCode() const { return validationCode_; }
    // Memory only: registration may go ahead / its request was handed on.
    bool notDeferred() const { return notDeferred_; }
    void setNotDeferred(bool value) { notDeferred_ = value; }
    bool sent() const { return sent_; }
    void setSent(bool value) { sent_ = value; }
    // Memory only: whether the account was registered when the stream last
    // opened (-1 before that).
    int8_t registeredAtOpen() const { return registeredAtOpen_; }
    void setRegisteredAtOpen(bool value) { registeredAtOpen_ = value ? 1 : 0; }

  private:
    bool registered_ = false;
    bool submitted_ = false;
    std::string validationCode_;
    bool notDeferred_ = true;
    bool sent_ = false;
    int8_t registeredAtOpen_ = -1;
};

// What the user allowed of the address book, how it syncs, and the
// signature of the last address book the contact manager signed.
class UserAddressBookSettings {
  public:
    void load(const UserInfoKeys& keys);
    void setAccessAllowed(UserInfoKeys& keys);
    void setSyncType(UserInfoKeys& keys, int32_t type);
    // Stores the signature with its version.
    void setSignature(UserInfoKeys& keys, const std::string& signature);
    void storeCloudStorage(UserInfoKeys& keys) const;

    bool accessAllowed() const { return accessAllowed_; }
    bool cloudStorageAllowed() const { return cloudStorage_; }
    void setCloudStorageAllowed(bool value) { cloudStorage_ = value; }
    int32_t syncType() const { return syncType_; }
    const std::string& signature() const { return signature_; }
    const std::string& signatureVersion() const { return signatureVersion_; }
    // Memory only: a load of the address book has ended.
    bool loaded() const { return loaded_; }
    void setLoaded() { loaded_ = true; }

  private:
    bool accessAllowed_ = false;
    bool cloudStorage_ = true;
    int32_t syncType_ = 1;
    std::string signature_;
    std::string signatureVersion_;
    bool loaded_ = false;
};

// The push device token and the push system it belongs to.
class UserDeviceToken {
  public:
    static constexpr int32_t kNone = -1;
    static constexpr int32_t kOwnPush = 0;
    // The types above kOwnPush up to this one are native push systems'.
    static constexpr int32_t kLastType = 3;

    // A stored type that is not a whole number from kNone to kLastType is
    // refused with a log line and reads as kNone.
    void load(const UserInfoKeys& keys);
    // Refuses (false) a token of this system's own push while a token of
    // another push system is held.
    bool set(UserInfoKeys& keys, const std::string& token, int32_t type);

    const std::string& token() const { return token_; }
    int32_t type() const { return type_; }

  private:
    std::string token_;
    int32_t type_ = kNone;
};

// The service's notice that an upgrade is available, and what to do about it.
class UserUpgradeNotice {
  public:
    void load(const UserInfoKeys& keys);
    void set(UserInfoKeys& keys, const std::string& message, const std::string& action);

    const std::string& message() const { return message_; }
    const std::string& action() const { return action_; }

  private:
    std::string message_;
    std::string action_;
};

// Where the last log report went and when; kept in the file only.
class UserLogReport {
  public:
    static std::string url(const UserInfoKeys& keys);
    static std::string filePath(const UserInfoKeys& keys);
    // Seconds since 1970; 0 when absent.
    static int64_t time(const UserInfoKeys& keys);
    static void setUrl(UserInfoKeys& keys, const std::string& url);
    static void setFilePath(UserInfoKeys& keys, const std::string& path);
    static void setTime(UserInfoKeys& keys, int64_t seconds);
    static void clear(UserInfoKeys& keys);
};

}  // namespace zindrok::xmpp
