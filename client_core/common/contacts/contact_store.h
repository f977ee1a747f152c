// The contact store driver (driver type 11): the user's address book, kept in
// memory under each contact's key and persisted whole as "contacts.dat" in the
// user's data folder (one serialised zindrok.xmpp.ContactStore, no header; an
// empty book is an empty file). The store has no lock: its callers serialise
// every operation (the contact manager guards it with its driver lock).
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "client_core/common/contacts/contact.h"
#include "client_core/common/driver/generic_driver.h"

namespace zindrok::local_storage {
class local_app_data_file;
}

namespace zindrok::contacts {

using ContactMap = std::map<std::string, Contact>;
using ContactList = std::list<Contact>;

inline constexpr const char* kContactsFileName = "contacts.dat";

// The book as "contacts.dat" holds it. Decoding replaces `contacts` with the
// items read, one by one, so a damaged book still yields every contact
// before the damage: false then. A key held twice keeps the later item.
bool decodeContactBook(const std::string& bytes, ContactMap& contacts);
bool encodeContactBook(const ContactMap& contacts, std::string& bytes);

class ContactStore : public driver::GenericDriver {
  public:
    int32_t getDriverType() const override;
    // The first phone (in key order, then insertion order) whose country code
    // and subscriber number both equal `number`; `out` then shares its record.
    virtual bool findContactByPhoneNumber(const PhoneNumber& number, Contact& out) = 0;
    // The whole book into `out` (emptied first); false, `out` untouched, when
    // the stored book cannot be read.
    virtual bool getAllContacts(ContactMap& out) = 0;
    virtual void stopLoadingContacts() = 0;
    // The writing operations save the whole book; false when it could not be
    // written (the in-memory book then holds the new state).
    virtual bool clearContacts() = 0;
    virtual bool setContacts(const ContactMap& contacts) = 0;
    // Keeps a contact already stored under the same key.
    virtual bool addContact(Contact contact) = 0;
    virtual bool addContacts(const ContactList& contacts) = 0;
    // The configured "contact.resolve_type", 1 without a configuration.
    virtual int32_t getResolveType() = 0;
    virtual bool getStoreFlag() { return storeFlag_; }

  protected:
    bool storeFlag_ = false;
};

class ContactStoreGeneric : public ContactStore {
  public:
    ContactStoreGeneric();
    ~ContactStoreGeneric() override;

    bool findContactByPhoneNumber(const PhoneNumber& number, Contact& out) override;
    bool getAllContacts(ContactMap& out) override;
    void stopLoadingContacts() override {}
    bool clearContacts() override;
    bool setContacts(const ContactMap& contacts) override;
    bool addContact(Contact contact) override;
    bool addContacts(const ContactList& contacts) override;
    int32_t getResolveType() override;

  private:
    local_storage::local_app_data_file& file();
    // Reads the file into the map. A missing file is an empty book; an
    // unreadable one fails and leaves the map as it was.
    bool load();
    // Loads once before a write that adds to the stored book, so that the
    // contacts already on disk are kept.
    bool ensureBookRead();
    bool save();
    void insert(Contact contact);

    // Made on first use, once the data folder is known.
    std::unique_ptr<local_storage::local_app_data_file> file_;
    ContactMap contacts_;
    bool loaded_ = false;
    // The map holds the whole intended book (loaded, or replaced whole).
    bool bookKnown_ = false;
    // The file on disk is damaged or unreadable: it is moved aside before the
    // next save replaces it.
    bool keepFileAside_ = false;
};

}  // namespace zindrok::contacts
