// A contact record: one person known to the client (an address-book entry, a
// registered user, the peer of a call). A Contact is a handle to a shared
// record, so every copy sees and changes the same data. The record's key is
// the CRC-32 of its names, e-mails and phone numbers, published once under the
// process-wide contact lock and never moved afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zindrok::pr {
class mutex;
}

namespace zindrok::contacts {

class PhoneNumber {
  public:
    PhoneNumber() = default;
    // Keeps the country code and type as given; the subscriber number keeps
    // the decimal digits of `raw_number`, led by '+' only when the raw text
    // starts with one.
    PhoneNumber(const std::string& country_code, const std::string& raw_number, int32_t type);
    virtual ~PhoneNumber() = default;
    PhoneNumber(const PhoneNumber&) = default;
    PhoneNumber& operator=(const PhoneNumber&) = default;

    const std::string& getCountryCode() const { return countryCode_; }
    const std::string& getSubscriberNumber() const { return subscriberNumber_; }
    int32_t getType() const { return type_; }

    // The type takes no part.
    bool operator==(const PhoneNumber& other) const {
        return countryCode_ == other.countryCode_ && subscriberNumber_ == other.subscriberNumber_;
    }

  private:
    std::string countryCode_;
    std::string subscriberNumber_;
    int32_t type_ = 0;
};

// Orders phone numbers by subscriber number alone (byte-wise).
struct BySubscriberNumber {
    bool operator()(const PhoneNumber& a, const PhoneNumber& b) const {
        return a.getSubscriberNumber() < b.getSubscriberNumber();
    }
};

class ContactImpl {
  public:
    ContactImpl() = default;
    virtual ~ContactImpl() = default;
    ContactImpl(const ContactImpl&) = delete;
    ContactImpl& operator=(const ContactImpl&) = delete;

    std::string firstName;
    std::string lastName;
    std::string accountId;
    std::string key;  // published under the contact lock, then fixed
    std::string checksumText;
    uint32_t checksumValue = 0;
    std::vector<std::string> emails;  // insertion order, no duplicates
    std::vector<PhoneNumber> phones;  // insertion order, no duplicates
    std::map<std::string, int> sortedEmails;
    // Equal subscriber numbers keep their insertion order.
    std::multimap<PhoneNumber, int, BySubscriberNumber> sortedPhones;
    int32_t contactId = -1;
    bool idFlag = false;
    std::string digest;  // cached apart from the checksum
};

class Contact {
  public:
    // The contact lock: made by the common start-up, dropped by its shut-down.
    static void initialize();
    static void shutdown();
    // The contact lock (shared), null outside initialize()..shutdown().
    static std::shared_ptr<pr::mutex> lock();

    Contact();
    virtual ~Contact() = default;
    Contact(const Contact&) = default;
    Contact& operator=(const Contact&) = default;

    const std::string& getFirstName() const { return impl_->firstName; }
    const std::string& getLastName() const { return impl_->lastName; }
    const std::string& getAccountId() const { return impl_->accountId; }
    void setFirstName(const std::string& name) { impl_->firstName = name; }
    void setLastName(const std::string& name) { impl_->lastName = name; }
    void setAccountId(const std::string& id) { impl_->accountId = id; }

    const std::vector<std::string>& getEmails() const { return impl_->emails; }
    const std::vector<PhoneNumber>& getPhoneNumbers() const { return impl_->phones; }
    // Exact duplicates (byte for byte) are ignored.
    void addEmail(const std::string& email);
    // A number with the same country code and subscriber number is ignored,
    // whatever its type.
    void addPhoneNumber(const PhoneNumber& number);

    int32_t getContactId() const { return impl_->contactId; }
    void setContactId(int32_t id) { impl_->contactId = id; }
    bool getIdFlag() const { return impl_->idFlag; }
    void setIdFlag(bool flag) { impl_->idFlag = flag; }

    // "%08x" of the CRC-32 over the names, the e-mails in byte order and the
    // phones (country code, subscriber number) in subscriber-number order;
    // computed once per record.
    std::string getCRC32();
    // The value behind getCRC32 (0 before it ran).
    uint32_t getCRCValue() const { return impl_->checksumValue; }
    // The checksum text, published once under the contact lock; it stays the
    // record's key even when the record changes afterwards.
    std::string getKey();
    // Base64 of the SHA-1 over the names, the e-mails and the phones in
    // insertion order; computed once per record.
    std::string getDigest();
    // "First Last", else the first phone's number, else the first e-mail.
    std::string getDisplayName() const;

    // Whether two handles share one record.
    bool sharesRecordWith(const Contact& other) const { return impl_ == other.impl_; }

  private:
    std::shared_ptr<ContactImpl> impl_;
};

// The phone type as the session payloads carry it: 1 to 4 as they are, every
// other value 0.
int32_t toProtobufPhoneType(int32_t type);

}  // namespace zindrok::contacts
