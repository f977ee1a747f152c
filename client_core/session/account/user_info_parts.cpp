#include "client_core/session/account/user_info_parts.h"

#include <boost/property_tree/ptree.hpp>
#include <cerrno>
#include <cstdlib>

#include "client_base/log/vemba_log.h"

namespace zindrok::xmpp {

// ---- keys ----

std::string UserInfoKeys::getString(const std::string& key) const {
    // Named as the store's public reader, whose trace this has always been.
    ZK_LOG_TRACE(jingle, "getStringFromRegistry: loading %s from local storage.", key.c_str());
    if (tree_ == nullptr) return {};
    auto it = tree_->find(key);
    return it == tree_->not_found() ? std::string() : it->second.data();
}

bool UserInfoKeys::getBool(const std::string& key, bool def) const {
    if (tree_ == nullptr) return def;
    auto it = tree_->find(key);
    if (it == tree_->not_found()) return def;
    const std::string& text = it->second.data();
    if (text == "true" || text == "1") return true;
    if (text == "false" || text == "0") return false;
    return def;
}

bool UserInfoKeys::readInt64(const std::string& key, int64_t* out) const {
    if (tree_ == nullptr) return false;
    auto it = tree_->find(key);
    if (it == tree_->not_found()) return false;
    const std::string& text = it->second.data();
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    *out = value;
    return true;
}

int32_t UserInfoKeys::getInt(const std::string& key, int32_t def) const {
    int64_t value = 0;
    if (!readInt64(key, &value) || value < INT32_MIN || value > INT32_MAX) return def;
    return static_cast<int32_t>(value);
}

void UserInfoKeys::putString(const std::string& key, const std::string& value) {
    if (tree_ == nullptr) return;
    auto it = tree_->find(key);
    if (it != tree_->not_found()) {
        it->second.put_value(value);
    } else {
        tree_->push_back({key, boost::property_tree::ptree(value)});
    }
}

void UserInfoKeys::putBool(const std::string& key, bool value) {
    putString(key, value ? "true" : "false");
}

void UserInfoKeys::erase(const std::string& key) {
    if (tree_ != nullptr) tree_->erase(key);
}

// ---- credentials ----

void UserCredentials::load(const UserInfoKeys& keys) {
    storedVersion_ = keys.getString("version");
    username_ = keys.getString("username");
    password_ = keys.getString("password");
    if (!password_.empty()) provisioned_ = true;
}

bool UserCredentials::generateMissing(const Generator& generate) {
    if (!username_.empty()) return false;
    username_ = generate("userinfo.username");
    if (password_.empty()) password_ = generate("userinfo.password");
    return true;
}

void UserCredentials::store(UserInfoKeys& keys, const std::string& client_version) const {
    keys.putString("username", username_);
    keys.putString("password", password_);
    keys.putString("version", client_version);
}

// ---- personal information ----

void UserPersonalInfo::load(const UserInfoKeys& keys, const CountryDefaults& defaults) {
    auto orDefault = [](std::string value, const std::string& def) {
        return value.empty() ? def : value;
    };
    phoneNumber_ = keys.getString("phonenumber");
    countryCode_ = orDefault(keys.getString("countrycode"), defaults.dialCode);
    isoCountryCode_ = orDefault(keys.getString("isocountrycode"), defaults.isoCode);
    countryCodeName_ = orDefault(keys.getString("countrycodename"), defaults.name);
    countryId_ = orDefault(keys.getString("countryid"), defaults.id);
    lastName_ = keys.getString("lastname");
    firstName_ = keys.getString("firstname");
    email_ = keys.getString("email");
    locale_ = keys.getString("locale");
}

void UserPersonalInfo::store(UserInfoKeys& keys) {
    size_t plus = countryCode_.find('+');
    if (plus != std::string::npos) countryCode_.erase(plus, 1);
    keys.putString("lastname", lastName_);
    keys.putString("firstname", firstName_);
    keys.putString("email", email_);
    keys.putString("countrycode", countryCode_);
    keys.putString("isocountrycode", isoCountryCode_);
    keys.putString("countrycodename", countryCodeName_);
    keys.putString("countryid", countryId_);
    keys.putString("phonenumber", phoneNumber_);
    keys.putString("locale", locale_);
}

std::string UserPersonalInfo::fullPhoneNumber() const {
    if (phoneNumber_.empty()) return {};
    return "+" + countryCode_ + " " + phoneNumber_;
}

std::string UserPersonalInfo::normalizedPhoneNumber() const {
    std::string normalized;
    for (char c : fullPhoneNumber()) {
        if ((c >= '0' && c <= '9') || c == '+') normalized.push_back(c);
    }
    return normalized;
}

std::string UserPersonalInfo::displayName() const {
    std::string name = firstName_;
    if (!lastName_.empty()) name += " " + lastName_;
    if (name.empty()) name = fullPhoneNumber();
    if (name.empty()) name = email_;
    return name;
}

// ---- registration ----

void UserRegistration::load(const UserInfoKeys& keys) {
    validationCode_ = keys.getString("validationcode");
    registered_ = keys.getBool("registered", false);
    submitted_ = keys.getBool("submitregistration", false);
    registeredAtOpen_ = -1;
}

void UserRegistration::setRegistered(UserInfoKeys& keys, bool registered) {
    registered_ = registered;
    keys.putBool("registered", registered);
    if (registered) {
        submitted_ = false;
        validationCode_.clear();
        keys.putBool("submitregistration", false);
        keys.putString("validationcode", "");
    }
}

void UserRegistration::setSubmitted(UserInfoKeys& keys) {
    submitted_ = true;
    keys.putBool("submitregistration", true);
}

void UserRegistration::setValidationCode(UserInfoKeys& keys, const std::string& code) {
    validationCode_ = code;
    keys.putString("validationcode", code);
}

// ---- address-book settings ----

void UserAddressBookSettings::load(const UserInfoKeys& keys) {
    signatureVersion_ = keys.getString("abook_signature_version");
    if (signatureVersion_.empty()) signatureVersion_ = "1.0";
    signature_ = keys.getString("abook_signature");
    ZK_LOG_TRACE(jingle, "Abook signature version is %s and signature loaded is \n%s",
                 signatureVersion_.c_str(), signature_.c_str());
    accessAllowed_ = keys.getBool("addressbookaccess", false);
    cloudStorage_ = keys.getBool("addressbookstore", cloudStorage_);
    syncType_ = keys.getInt("AddressBookSyncType", syncType_);
}

void UserAddressBookSettings::setAccessAllowed(UserInfoKeys& keys) {
    accessAllowed_ = true;
    keys.putBool("addressbookaccess", true);
}

void UserAddressBookSettings::setSyncType(UserInfoKeys& keys, int32_t type) {
    syncType_ = type;
    keys.putString("AddressBookSyncType", std::to_string(type));
}

void UserAddressBookSettings::setSignature(UserInfoKeys& keys, const std::string& signature) {
    signature_ = signature;
    keys.putString("abook_signature_version", signatureVersion_);
    keys.putString("abook_signature", signature);
}

void UserAddressBookSettings::storeCloudStorage(UserInfoKeys& keys) const {
    keys.putBool("addressbookstore", cloudStorage_);
}

// ---- device token ----

void UserDeviceToken::load(const UserInfoKeys& keys) {
    token_ = keys.getString("devicetoken");
    type_ = kNone;
    const std::string text = keys.getString("devicetokentype");
    if (text.empty()) return;
    // A damaged type must not pass for a token of our own push channel.
    int64_t type = 0;
    if (!keys.readInt64("devicetokentype", &type) || type < kNone || type > kLastType) {
        ZK_LOG_WARN(jingle, "Refused the stored device token type \"%s\", no token type kept",
                    text.c_str());
        return;
    }
    type_ = static_cast<int32_t>(type);
}

bool UserDeviceToken::set(UserInfoKeys& keys, const std::string& token, int32_t type) {
    if (type == kOwnPush && type_ != kOwnPush && type_ != kNone) {
        ZK_LOG_ERROR(jingle, "Already has a non-vemba token, refuse to set to vemba device token");
        return false;
    }
    token_ = token;
    type_ = type;
    keys.putString("devicetoken", token);
    keys.putString("devicetokentype", std::to_string(type));
    return true;
}

// ---- upgrade notice ----

void UserUpgradeNotice::load(const UserInfoKeys& keys) {
    message_ = keys.getString("UpgradeMessage");
    action_ = keys.getString("UpgradeAction");
}

void UserUpgradeNotice::set(UserInfoKeys& keys, const std::string& message,
                            const std::string& action) {
    message_ = message;
    action_ = action;
    keys.putString("UpgradeMessage", message);
    keys.putString("UpgradeAction", action);
}

// ---- log report ----

namespace {
constexpr const char* kLogReportUrl = "log_report_url";
constexpr const char* kLogReportTime = "log_report_time";
constexpr const char* kLogReportFilePath = "log_report_fpath";
}  // namespace

std::string UserLogReport::url(const UserInfoKeys& keys) { return keys.getString(kLogReportUrl); }
std::string UserLogReport::filePath(const UserInfoKeys& keys) {
    return keys.getString(kLogReportFilePath);
}
int64_t UserLogReport::time(const UserInfoKeys& keys) {
    int64_t value = 0;
    return keys.readInt64(kLogReportTime, &value) ? value : 0;
}
void UserLogReport::setUrl(UserInfoKeys& keys, const std::string& url) {
    keys.putString(kLogReportUrl, url);
}
void UserLogReport::setFilePath(UserInfoKeys& keys, const std::string& path) {
    keys.putString(kLogReportFilePath, path);
}
void UserLogReport::setTime(UserInfoKeys& keys, int64_t seconds) {
    keys.putString(kLogReportTime, std::to_string(seconds));
}
void UserLogReport::clear(UserInfoKeys& keys) {
    keys.erase(kLogReportUrl);
    keys.erase(kLogReportTime);
    keys.erase(kLogReportFilePath);
}

}  // namespace zindrok::xmpp
