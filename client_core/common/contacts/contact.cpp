#include "client_core/common/contacts/contact.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <mutex>

#include "client_base/log/vemba_log.h"
#include "client_base/pr/mutex.h"
#include "client_core/common/util/base64.h"

namespace zindrok::contacts {

namespace {

std::mutex g_lock_slot;
std::shared_ptr<pr::mutex> g_contact_lock;  // guarded by g_lock_slot

uLong crcOver(uLong crc, const std::string& text) {
    return crc32(crc, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
}

std::string normalise(const std::string& raw) {
    std::string number;
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if ((c >= '0' && c <= '9') || (c == '+' && i == 0)) number.push_back(c);
    }
    return number;
}

}  // namespace

PhoneNumber::PhoneNumber(const std::string& country_code, const std::string& raw_number,
                         int32_t type)
    : countryCode_(country_code), subscriberNumber_(normalise(raw_number)), type_(type) {}

void Contact::initialize() {
    auto fresh = std::make_shared<pr::mutex>(nullptr, false);
    std::lock_guard<std::mutex> guard(g_lock_slot);
    g_contact_lock = std::move(fresh);
}

void Contact::shutdown() {
    std::shared_ptr<pr::mutex> dropped;
    std::lock_guard<std::mutex> guard(g_lock_slot);
    dropped = std::move(g_contact_lock);
}

std::shared_ptr<pr::mutex> Contact::lock() {
    std::lock_guard<std::mutex> guard(g_lock_slot);
    return g_contact_lock;
}

Contact::Contact() : impl_(std::make_shared<ContactImpl>()) {}

void Contact::addEmail(const std::string& email) {
    for (const std::string& known : impl_->emails) {
        if (known == email) return;
    }
    impl_->emails.push_back(email);
    impl_->sortedEmails.emplace(email, 1);
}

void Contact::addPhoneNumber(const PhoneNumber& number) {
    for (const PhoneNumber& known : impl_->phones) {
        if (known == number) return;
    }
    impl_->phones.push_back(number);
    // A multimap inserts after the equal keys already there.
    impl_->sortedPhones.emplace(number, 1);
    ZK_LOG_TRACE(contacts, "Added ph %s for %s_%s size %d and %d",
                 number.getSubscriberNumber().c_str(), impl_->firstName.c_str(),
                 impl_->lastName.c_str(), static_cast<int>(impl_->phones.size()),
                 static_cast<int>(impl_->sortedPhones.size()));
}

std::string Contact::getCRC32() {
    ContactImpl& r = *impl_;
    if (!r.checksumText.empty()) return r.checksumText;
    ZK_LOG_TRACE(contacts, "Getting CRC for %s %s", r.firstName.c_str(), r.lastName.c_str());
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crcOver(crc, r.firstName);
    crc = crcOver(crc, r.lastName);
    for (const auto& [email, unused] : r.sortedEmails) {
        ZK_LOG_TRACE(contacts, "Sorted email is %s", email.c_str());
        crc = crcOver(crc, email);
    }
    ZK_LOG_TRACE(contacts, "Num Emails %d and %d phone numbers is %d and %d",
                 static_cast<int>(r.emails.size()), static_cast<int>(r.sortedEmails.size()),
                 static_cast<int>(r.phones.size()), static_cast<int>(r.sortedPhones.size()));
    for (const auto& [phone, unused] : r.sortedPhones) {
        ZK_LOG_TRACE(contacts, "Sorted phone is %s %s", phone.getCountryCode().c_str(),
                     phone.getSubscriberNumber().c_str());
        crc = crcOver(crc, phone.getCountryCode());
        crc = crcOver(crc, phone.getSubscriberNumber());
    }
    r.checksumValue = static_cast<uint32_t>(crc);
    ZK_LOG_TRACE(contacts, "Done getting CRC for %s %s", r.firstName.c_str(), r.lastName.c_str());
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(r.checksumValue));
    r.checksumText = text;
    return r.checksumText;
}

std::string Contact::getKey() {
    std::shared_ptr<pr::mutex> guard_lock = lock();
    if (!guard_lock) {
        // Outside the start-up window nothing else runs that could race.
        ZK_LOG_WARN(contacts, "contact key asked for without the contact lock");
        if (impl_->key.empty()) impl_->key = getCRC32();
        return impl_->key;
    }
    pr::scoped_lock guard(*guard_lock);
    if (impl_->key.empty()) impl_->key = getCRC32();
    return impl_->key;
}

std::string Contact::getDigest() {
    ContactImpl& r = *impl_;
    if (!r.digest.empty()) return r.digest;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr) return {};
    auto feed = [context](const std::string& text) {
        EVP_DigestUpdate(context, text.data(), text.size());
    };
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    bool ok = EVP_DigestInit_ex(context, EVP_sha1(), nullptr) == 1;
    if (ok) {
        feed(r.firstName);
        feed(r.lastName);
        for (const std::string& email : r.emails) feed(email);
        for (const PhoneNumber& phone : r.phones) {
            feed(phone.getCountryCode());
            feed(phone.getSubscriberNumber());
        }
        ok = EVP_DigestFinal_ex(context, sum, &length) == 1;
    }
    EVP_MD_CTX_free(context);
    if (!ok) {
        ZK_LOG_ERROR(contacts, "SHA-1 of a contact failed");
        return {};
    }
    r.digest = util::base64_encode(std::string(reinterpret_cast<const char*>(sum), length));
    return r.digest;
}

std::string Contact::getDisplayName() const {
    const ContactImpl& r = *impl_;
    std::string name = r.firstName;
    if (!r.lastName.empty()) {
        if (!name.empty()) name += ' ';
        name += r.lastName;
    }
    if (!name.empty()) return name;
    if (!r.phones.empty()) return r.phones.front().getSubscriberNumber();
    if (!r.emails.empty()) return r.emails.front();
    return {};
}

int32_t toProtobufPhoneType(int32_t type) { return type >= 1 && type <= 4 ? type : 0; }

}  // namespace zindrok::contacts
