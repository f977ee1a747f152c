#include "client_core/common/contacts/contact_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <filesystem>

#include "client_core/common/config/ptree_config.h"
#include "client_core/common/contacts/contacts_test_support.h"
#include "client_core/common/util/global_config.h"

namespace zindrok::contacts {
namespace {

using contacts_test::readFile;
using contacts_test::writeFile;

Contact make(const std::string& first, const std::string& last) {
    Contact c;
    c.setFirstName(first);
    c.setLastName(last);
    return c;
}

class ContactStoreTest : public contacts_test::ContactsTest {
  protected:
    std::vector<std::string> asideFiles() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            std::string name = entry.path().filename();
            if (name.rfind("contacts.dat.", 0) == 0) names.push_back(name);
        }
        return names;
    }
};

// What python3-protobuf writes for a book, from a list of items given as
// Python literals.
std::string pythonBook(const std::string& items) {
    std::string script = std::string(R"(
import subprocess, sys, tempfile
out = tempfile.mkdtemp()
subprocess.check_call([')") +
                         VEMBA_PROTOC + "', '-I', '" + VEMBA_SCHEMA_DIR +
                         R"(', '--python_out', out, 'session.proto'])
sys.path.insert(0, out)
import session_pb2
book = session_pb2.ContactStore()
for first, last, account, emails, phones, cid, flag in )" +
                         items + R"(:
    item = book.items.add()
    item.first_name, item.last_name, item.account_id = first, last, account
    item.emails.extend(emails)
    for cc, number, kind in phones:
        p = item.phone_numbers.add()
        p.country_code, p.subscriber_number, p.type = cc, number, kind
    item.device_contact_id, item.contact_flag = cid, flag
sys.stdout.write(book.SerializeToString().hex())
)";
    std::string hex = contacts_test::runPython(script, "");
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

TEST_F(ContactStoreTest, SavedBookDecodesWithProtocAndLoadsBack) {
    Contact ann = make("Ann", "Lee");
    ann.setAccountId("ann1");
    ann.addEmail("b@x.org");
    ann.addEmail("a@x.org");
    ann.addPhoneNumber(PhoneNumber("1", "555-1234", 2));
    ann.addPhoneNumber(PhoneNumber("", "+44 20", 4));
    ann.setContactId(INT32_MIN);
    ann.setIdFlag(true);
    Contact bare;  // every field is written, empty texts included
    {
        ContactStoreGeneric store;
        ASSERT_TRUE(store.addContacts({ann, bare}));
    }
    std::string text =
        contacts_test::protocDecode("zindrok.xmpp.ContactStore", readFile(bookPath()));
    // Key order: "00000000" before "d4ef..."-something.
    EXPECT_EQ(text,
              "items {\n  first_name: \"\"\n  last_name: \"\"\n  account_id: \"\"\n"
              "  device_contact_id: -1\n  contact_flag: false\n}\n"
              "items {\n  first_name: \"Ann\"\n  last_name: \"Lee\"\n  account_id: \"ann1\"\n"
              "  emails: \"b@x.org\"\n  emails: \"a@x.org\"\n"
              "  phone_numbers {\n    country_code: \"1\"\n    subscriber_number: \"5551234\"\n"
              "    type: PHONE_TYPE_2\n  }\n"
              "  phone_numbers {\n    country_code: \"\"\n    subscriber_number: \"+4420\"\n"
              "    type: PHONE_TYPE_4\n  }\n"
              "  device_contact_id: -2147483648\n  contact_flag: true\n}\n");

    ContactStoreGeneric again;
    ContactMap book;
    ASSERT_TRUE(again.getAllContacts(book));
    ASSERT_EQ(book.size(), 2u);
    Contact& back = book.at(ann.getKey());
    EXPECT_EQ(back.getAccountId(), "ann1");
    EXPECT_EQ(back.getEmails(), ann.getEmails());
    ASSERT_EQ(back.getPhoneNumbers().size(), 2u);
    EXPECT_EQ(back.getPhoneNumbers()[1].getSubscriberNumber(), "+4420");
    EXPECT_EQ(back.getPhoneNumbers()[1].getType(), 4);
    EXPECT_EQ(back.getContactId(), INT32_MIN);
    EXPECT_TRUE(back.getIdFlag());
    EXPECT_EQ(back.getCRC32(), ann.getCRC32());
}

TEST_F(ContactStoreTest, ContactIdsAcrossThe32BitRangeSurvive) {
    const int32_t ids[] = {INT32_MIN, -2, -1, 0, 1, 65536, INT32_MAX};
    ContactList list;
    for (int32_t id : ids) {
        Contact c = make("N" + std::to_string(id), "");
        c.setContactId(id);
        list.push_back(c);
    }
    {
        ContactStoreGeneric store;
        ASSERT_TRUE(store.addContacts(list));
    }
    ContactStoreGeneric again;
    ContactMap book;
    ASSERT_TRUE(again.getAllContacts(book));
    for (Contact& c : list) EXPECT_EQ(book.at(c.getKey()).getContactId(), c.getContactId());
}

// Ids from another writer: field 6 holds 64 bits; the low 32 are the id.
TEST_F(ContactStoreTest, FileFromPythonLoadsAndTheLaterOfTwoItemsWins) {
    writeFile(bookPath(), pythonBook("[('Ann', 'Lee', 'first', [], [], 4294967295, False),"
                                     " ('Bob', '', '', ['bob@x.org'], [('1', '555', 1)], 7, True),"
                                     " ('Ann', 'Lee', 'second', [], [], 5, False)]"));
    ContactStoreGeneric store;
    ContactMap book;
    ASSERT_TRUE(store.getAllContacts(book));
    ASSERT_EQ(book.size(), 2u);
    EXPECT_EQ(book.at("d4ef4fe7").getAccountId(), "second");
    EXPECT_EQ(book.at("d4ef4fe7").getContactId(), 5);
    Contact found;
    ASSERT_TRUE(store.findContactByPhoneNumber(PhoneNumber("1", "555", 0), found));
    EXPECT_EQ(found.getFirstName(), "Bob");
    EXPECT_TRUE(found.getIdFlag());
    EXPECT_FALSE(store.findContactByPhoneNumber(PhoneNumber("44", "555", 0), found));
}

TEST_F(ContactStoreTest, EmptyAndMissingFilesAreEmptyBooks) {
    ContactStoreGeneric first;
    ContactMap book{{"x", Contact()}};
    EXPECT_TRUE(first.getAllContacts(book));  // the first run: no file yet
    EXPECT_TRUE(book.empty());
    EXPECT_FALSE(logged("FATAL"));

    ASSERT_TRUE(first.addContact(make("Ann", "Lee")));
    ASSERT_TRUE(first.clearContacts());
    EXPECT_EQ(readFile(bookPath()), "");
    EXPECT_TRUE(std::filesystem::exists(bookPath()));

    ContactStoreGeneric second;
    book = {{"x", Contact()}};
    EXPECT_TRUE(second.getAllContacts(book));
    EXPECT_TRUE(book.empty());
}

TEST_F(ContactStoreTest, TruncatedFileGivesTheItemsBeforeTheCutAndIsKeptAside) {
    ContactList list;
    for (const char* name : {"Ann", "Bob", "Cid"}) list.push_back(make(name, "X"));
    {
        ContactStoreGeneric store;
        ASSERT_TRUE(store.addContacts(list));
    }
    std::string whole = readFile(bookPath());
    // Cut inside the last item.
    writeFile(bookPath(), whole.substr(0, whole.size() - 3));

    ContactStoreGeneric store;
    ContactMap book;
    ASSERT_TRUE(store.getAllContacts(book));
    EXPECT_EQ(book.size(), 2u);
    EXPECT_TRUE(logged("ERROR|the address book"));
    EXPECT_TRUE(asideFiles().empty());

    // The next save moves the damaged file aside before it writes.
    ASSERT_TRUE(store.addContact(make("Dan", "X")));
    ASSERT_EQ(asideFiles().size(), 1u);
    EXPECT_EQ(readFile(folder_ + asideFiles()[0]), whole.substr(0, whole.size() - 3));
    ContactStoreGeneric again;
    ASSERT_TRUE(again.getAllContacts(book));
    EXPECT_EQ(book.size(), 3u);
}

TEST_F(ContactStoreTest, AddingBeforeTheFirstLoadKeepsTheStoredContacts) {
    {
        ContactStoreGeneric store;
        ASSERT_TRUE(store.addContact(make("Ann", "Lee")));
    }
    Contact ann2 = make("Ann", "Lee");
    ann2.setAccountId("other");
    {
        ContactStoreGeneric store;
        ASSERT_TRUE(store.addContact(make("Bob", "Lee")));
        ASSERT_TRUE(store.addContact(ann2));  // the key is taken: the stored one stays
    }
    ContactStoreGeneric store;
    ContactMap book;
    ASSERT_TRUE(store.getAllContacts(book));
    ASSERT_EQ(book.size(), 2u);
    EXPECT_EQ(book.at("d4ef4fe7").getAccountId(), "");
}

TEST_F(ContactStoreTest, UnreadableFileFailsAndIsNotOverwrittenByAnAddition) {
    writeFile(bookPath(), "something");
    ASSERT_EQ(chmod(bookPath().c_str(), 0), 0);
    if (access(bookPath().c_str(), R_OK) == 0) {
        // root reads whatever the mode says: make the path a folder instead.
        std::filesystem::remove(bookPath());
        std::filesystem::create_directory(bookPath());
    }
    ContactStoreGeneric store;
    ContactMap book;
    EXPECT_FALSE(store.getAllContacts(book));
    EXPECT_FALSE(store.addContact(make("Ann", "Lee")));
    EXPECT_TRUE(logged("ERROR|the address book"));
}

TEST_F(ContactStoreTest, FailedWriteReturnsFalse) {
    std::filesystem::remove_all(folder_);
    ContactStoreGeneric store;
    // The folder's place is taken by a file: nothing can be written there.
    writeFile(folder_.substr(0, folder_.size() - 1), "x");
    EXPECT_FALSE(store.clearContacts());
    EXPECT_TRUE(logged("ERROR|the address book (0 contacts) was not written"));
}

TEST_F(ContactStoreTest, ResolveTypeComesFromTheConfiguration) {
    ContactStoreGeneric store;
    EXPECT_EQ(store.getResolveType(), 1);
    EXPECT_EQ(store.getDriverType(), 11);
    EXPECT_FALSE(store.getStoreFlag());
    auto backend = std::make_shared<config::PTreeConfig>();
    backend->set("contact.resolve_type", "2");
    util::GlobalConfig::getInstance()->setConfig(backend);
    EXPECT_EQ(store.getResolveType(), 2);
}

}  // namespace
}  // namespace zindrok::contacts
