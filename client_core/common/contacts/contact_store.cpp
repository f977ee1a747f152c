#include "client_core/common/contacts/contact_store.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>
#include <sys/stat.h>

#include <cerrno>

#include "client_base/log/vemba_log.h"
#include "client_core/common/config/config.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/storage/local_app_data_file.h"
#include "client_core/common/util/global_config.h"
#include "client_core/session/xmpp/schema/record_codec.h"
#include "client_core/session/xmpp/schema/session.pb.h"

namespace zindrok::contacts {

namespace {

using google::protobuf::internal::WireFormatLite;

constexpr int kItemsField = 1;

Contact contactFromItem(const xmpp::ContactItem& item) {
    Contact contact;
    contact.setFirstName(item.first_name());
    contact.setLastName(item.last_name());
    contact.setAccountId(item.account_id());
    for (const std::string& email : item.emails()) contact.addEmail(email);
    for (const xmpp::ContactItemPhoneNumber& phone : item.phone_numbers()) {
        contact.addPhoneNumber(PhoneNumber(phone.country_code(), phone.subscriber_number(),
                                           static_cast<int32_t>(phone.type())));
    }
    // The low 32 bits: the id was written sign-extended from 32 bits.
    contact.setContactId(static_cast<int32_t>(
        static_cast<uint32_t>(static_cast<uint64_t>(item.device_contact_id()))));
    contact.setIdFlag(item.contact_flag());
    return contact;
}

void fillItem(Contact& contact, xmpp::ContactItem* item) {
    item->set_first_name(contact.getFirstName());
    item->set_last_name(contact.getLastName());
    item->set_account_id(contact.getAccountId());
    for (const std::string& email : contact.getEmails()) item->add_emails(email);
    for (const PhoneNumber& phone : contact.getPhoneNumbers()) {
        xmpp::ContactItemPhoneNumber* stored = item->add_phone_numbers();
        stored->set_country_code(phone.getCountryCode());
        stored->set_subscriber_number(phone.getSubscriberNumber());
        stored->set_type(xmpp::PhoneType_IsValid(phone.getType())
                             ? static_cast<xmpp::PhoneType>(phone.getType())
                             : xmpp::PHONE_TYPE_NONE);
    }
    item->set_device_contact_id(static_cast<int64_t>(contact.getContactId()));
    item->set_contact_flag(contact.getIdFlag());
}

// Decodes the items of a stored book one by one, so that a damaged file still
// yields every item before the damage. False when the bytes do not end
// cleanly after the last item.
bool parseItems(const std::string& bytes, std::vector<xmpp::ContactItem>& items) {
    google::protobuf::io::CodedInputStream input(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                 static_cast<int>(bytes.size()));
    input.SetTotalBytesLimit(static_cast<int>(xmpp::kMaxRecordBytes));
    while (true) {
        uint32_t tag = input.ReadTag();
        if (tag == 0) return input.CurrentPosition() == static_cast<int>(bytes.size());
        if (WireFormatLite::GetTagFieldNumber(tag) == kItemsField &&
            WireFormatLite::GetTagWireType(tag) == WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
            uint32_t length = 0;
            std::string body;
            if (!input.ReadVarint32(&length) ||
                !input.ReadString(&body, static_cast<int>(length))) {
                return false;
            }
            xmpp::ContactItem item;
            if (!xmpp::parseRecord(item, body)) return false;
            items.push_back(std::move(item));
        } else if (!WireFormatLite::SkipField(&input, tag)) {
            return false;
        }
    }
}

}  // namespace

bool decodeContactBook(const std::string& bytes, ContactMap& contacts) {
    std::vector<xmpp::ContactItem> items;
    const bool whole = parseItems(bytes, items);
    contacts.clear();
    for (const xmpp::ContactItem& item : items) {
        Contact contact = contactFromItem(item);
        // The later item wins a key held twice.
        contacts.insert_or_assign(contact.getKey(), contact);
    }
    return whole;
}

bool encodeContactBook(const ContactMap& contacts, std::string& bytes) {
    xmpp::ContactStore book;
    for (const auto& [key, contact] : contacts) {
        Contact handle = contact;
        fillItem(handle, book.add_items());
    }
    return xmpp::serializeRecord(book, &bytes);
}

int32_t ContactStore::getDriverType() const { return driver::kContactStore; }

ContactStoreGeneric::ContactStoreGeneric() = default;
ContactStoreGeneric::~ContactStoreGeneric() = default;

local_storage::local_app_data_file& ContactStoreGeneric::file() {
    if (!file_)
        file_ = std::make_unique<local_storage::local_app_data_file>(kContactsFileName, true);
    return *file_;
}

bool ContactStoreGeneric::load() {
    ZK_LOG_TRACE(contacts, "load");
    local_storage::local_app_data_file& stored = file();
    struct stat info;
    if (!stored.path().empty() && ::stat(stored.path().c_str(), &info) != 0 && errno == ENOENT) {
        // The first run: nothing stored yet.
        contacts_.clear();
        return true;
    }
    std::string bytes;
    if (!stored.load(bytes)) {
        ZK_LOG_ERROR(contacts, "the address book \"%s\" cannot be read", stored.path().c_str());
        keepFileAside_ = !stored.path().empty();
        return false;
    }
    bytes.pop_back();  // the NUL that load appends
    if (!decodeContactBook(bytes, contacts_)) {
        ZK_LOG_ERROR(contacts,
                     "the address book \"%s\" is damaged after %d contacts; the rest is lost and "
                     "the file is kept aside at the next save",
                     stored.path().c_str(), static_cast<int>(contacts_.size()));
        keepFileAside_ = true;
    }
    return true;
}

bool ContactStoreGeneric::ensureBookRead() {
    if (bookKnown_) return true;
    if (!load()) return false;
    loaded_ = true;
    bookKnown_ = true;
    return true;
}

bool ContactStoreGeneric::save() {
    std::string bytes;
    if (!encodeContactBook(contacts_, bytes)) {
        ZK_LOG_ERROR(contacts, "the address book does not serialise; nothing written");
        return false;
    }
    local_storage::local_app_data_file& stored = file();
    if (keepFileAside_) {
        std::string aside = stored.keep_aside();
        if (!aside.empty()) {
            ZK_LOG_WARN(contacts, "the damaged address book is kept as \"%s\"", aside.c_str());
        }
        keepFileAside_ = false;
    }
    if (!stored.save(bytes)) {
        ZK_LOG_ERROR(contacts, "the address book (%d contacts) was not written",
                     static_cast<int>(contacts_.size()));
        return false;
    }
    return true;
}

void ContactStoreGeneric::insert(Contact contact) {
    std::string key = contact.getKey();
    contacts_.emplace(std::move(key), std::move(contact));
}

bool ContactStoreGeneric::findContactByPhoneNumber(const PhoneNumber& number, Contact& out) {
    if (!loaded_ && load()) {
        loaded_ = true;
        bookKnown_ = true;
    }
    for (const auto& [key, contact] : contacts_) {
        for (const PhoneNumber& phone : contact.getPhoneNumbers()) {
            if (phone == number) {
                out = contact;
                return true;
            }
        }
    }
    return false;
}

bool ContactStoreGeneric::getAllContacts(ContactMap& out) {
    if (!loaded_) {
        if (!load()) return false;
        loaded_ = true;
        bookKnown_ = true;
    }
    out = contacts_;
    return true;
}

bool ContactStoreGeneric::clearContacts() {
    contacts_.clear();
    bookKnown_ = true;
    return save();
}

bool ContactStoreGeneric::setContacts(const ContactMap& contacts) {
    contacts_ = contacts;
    bookKnown_ = true;
    return save();
}

bool ContactStoreGeneric::addContact(Contact contact) {
    if (!ensureBookRead()) return false;
    insert(std::move(contact));
    return save();
}

bool ContactStoreGeneric::addContacts(const ContactList& contacts) {
    if (!ensureBookRead()) return false;
    for (const Contact& contact : contacts) insert(contact);
    return save();
}

int32_t ContactStoreGeneric::getResolveType() {
    config::Config* backend = util::GlobalConfig::getInstance()->getConfig();
    return backend != nullptr ? backend->getInt("contact.resolve_type", 1) : 1;
}

}  // namespace zindrok::contacts
