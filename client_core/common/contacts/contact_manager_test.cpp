#include "client_core/common/contacts/contact_manager.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "client_core/common/contacts/contact_adapter.h"
#include "client_core/common/contacts/contacts_test_support.h"
#include "client_core/common/driver/driver_registry.h"

namespace zindrok::contacts {

namespace {

using Peer = ContactManagerTestPeer;
const std::string kEmptySignature(256, 'A');

Contact make(const std::string& first, const std::string& last, int32_t id = -1) {
    Contact c;
    c.setFirstName(first);
    c.setLastName(last);
    c.setContactId(id);
    return c;
}

// A store whose reads can be held inside the driver until the test lets them
// go, so that a save can arrive while a load is reading.
class GatedStore : public ContactStoreGeneric {
  public:
    bool getAllContacts(ContactMap& out) override {
        gatedRead();
        if (failReads) return false;
        return ContactStoreGeneric::getAllContacts(out);
    }
    void gatedRead() {
        {
            std::unique_lock<std::mutex> guard(lock_);
            if (gated_) {
                inside_ = true;
                changed_.notify_all();
                changed_.wait(guard, [this] { return !gated_; });
            }
        }
    }
    void gate() {
        std::lock_guard<std::mutex> guard(lock_);
        gated_ = true;
        inside_ = false;
    }
    void awaitReader() {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this] { return inside_; });
    }
    void open() {
        std::lock_guard<std::mutex> guard(lock_);
        gated_ = false;
        changed_.notify_all();
    }

    // Set before the loader starts.
    bool failReads = false;

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool gated_ = false;   // guarded by lock_
    bool inside_ = false;  // guarded by lock_
};

class ContactManagerTest : public contacts_test::ContactsTest {
  protected:
    void SetUp() override {
        ContactsTest::SetUp();
        if (HasFatalFailure()) return;
        Singleton<ContactManager>::createLock();
    }
    void TearDown() override {
        Singleton<ContactManager>::destroyInstanceAndLock();
        driver::unregisterDriver(&store_);
        ContactsTest::TearDown();
    }
    ContactManager& withDriver() {
        EXPECT_EQ(driver::registerDriver(&store_), driver::kRegistered);
        return *ContactManager::getInstance();
    }
    void storeBook(const ContactList& contacts) {
        ContactStoreGeneric writer;
        ASSERT_TRUE(writer.addContacts(contacts));
    }
    ContactMap stored() {
        ContactStoreGeneric reader;
        ContactMap book;
        EXPECT_TRUE(reader.getAllContacts(book));
        return book;
    }

    GatedStore store_;
};

TEST_F(ContactManagerTest, WithoutADriverLoadsFailSilently) {
    ContactManager& manager = *ContactManager::getInstance();
    size_t before = capture_->lines().size();
    EXPECT_FALSE(manager.reloadContacts());
    EXPECT_FALSE(manager.isContactsLoaded());
    EXPECT_EQ(capture_->lines().size(), before);
    EXPECT_EQ(manager.getResolveType(), 1);
    manager.stopLoadingContacts();
    EXPECT_TRUE(logged("WARN|Contact loader driver is NULL. did not stopLoadingContacts"));
}

TEST_F(ContactManagerTest, ReloadReadsTheBookAndSignsIt) {
    storeBook({make("Ann", "Lee"), make("Bob", "Ray")});
    ContactManager& manager = withDriver();
    ASSERT_TRUE(manager.reloadContacts());
    EXPECT_TRUE(manager.isContactsLoaded());
    ContactMap book = Peer::book(manager);
    ASSERT_EQ(book.size(), 2u);
    EXPECT_EQ(book.count("d4ef4fe7"), 1u);
    EXPECT_TRUE(
        logged("INFO|zindrok::contacts::ContactManager::reloadContacts: Address-Book "
               "reloaded (size = 2), took "));
    EXPECT_TRUE(logged("TRACE|Index : 1 Got CRC for contact "));
    std::vector<std::string> signatures = contacts_test::storedSignatures();
    ASSERT_EQ(signatures.size(), 1u);
    AddressBookSignature expected;
    for (auto& [key, c] : book) expected.fold(c.getFirstName(), c.getLastName(), c.getCRCValue());
    EXPECT_EQ(signatures[0], expected.finish());
    // loadContacts_ answers at once while loaded.
    EXPECT_TRUE(manager.loadContacts_());
    EXPECT_EQ(contacts_test::storedSignatures().size(), 1u);
}

TEST_F(ContactManagerTest, FirstRunWithoutAFileLoadsAnEmptyBook) {
    ContactManager& manager = withDriver();
    EXPECT_TRUE(manager.reloadContacts());
    EXPECT_TRUE(manager.isContactsLoaded());
    EXPECT_EQ(contacts_test::storedSignatures(), std::vector<std::string>{kEmptySignature});
}

TEST_F(ContactManagerTest, ReloadRelinksTheRegisteredUsers) {
    storeBook({make("Ann", "Lee")});
    ContactManager& manager = withDriver();
    Contact ann = make("Ann", "Lee");
    Contact zed = make("Zed", "Gone");
    Peer::addUser(manager, "ann1", ann);
    Peer::addUser(manager, "zed1", zed);
    ASSERT_TRUE(manager.reloadContacts());

    ContactMap book = Peer::book(manager);
    EXPECT_EQ(book.at("d4ef4fe7").getAccountId(), "ann1");
    ContactMap users = Peer::users(manager);
    ASSERT_EQ(users.size(), 2u);
    EXPECT_TRUE(users.at("ann1").sharesRecordWith(ann));
    EXPECT_FALSE(users.at("ann1").sharesRecordWith(book.at("d4ef4fe7")));
    EXPECT_TRUE(
        logged("DEBUG|zindrok::contacts::ContactManager::reloadContacts: Filter out "
               "cached Vemba contact: Zed Gone"));
}

TEST_F(ContactManagerTest, ResetEmptiesEverythingButKeepsTheLoadedFlag) {
    storeBook({make("Ann", "Lee")});
    ContactManager& manager = withDriver();
    ASSERT_TRUE(manager.reloadContacts());
    Peer::addUser(manager, "ann1", make("Ann", "Lee"));
    contacts_test::clearStoredSignatures();

    manager.resetContacts();
    EXPECT_TRUE(manager.isContactsLoaded());
    EXPECT_TRUE(Peer::book(manager).empty());
    EXPECT_TRUE(Peer::users(manager).empty());
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(contacts_test::readFile(bookPath()), "");
    EXPECT_EQ(contacts_test::storedSignatures(), std::vector<std::string>{kEmptySignature});
    EXPECT_TRUE(logged("TRACE|Resetting ab contacts."));
    // The signature's raw bytes are logged in hex, all 192 of them.
    EXPECT_TRUE(logged("TRACE|CRC String to be encoded is " + std::string(384, '0') + " size 192"));
}

// A reset while the loader thread is inside the driver read wins over the
// book being read, in the manager and in the file.
TEST_F(ContactManagerTest, SaveDuringASlowReadIsNotLost) {
    storeBook({make("Ann", "Lee"), make("Bob", "Ray")});
    ContactManager& manager = withDriver();
    store_.gate();
    bool loaded = false;
    std::thread loader([&] { loaded = manager.reloadContacts(); });
    store_.awaitReader();
    manager.resetContacts();
    store_.open();
    loader.join();
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(Peer::book(manager).empty());
    EXPECT_TRUE(stored().empty());
}

// Of two saves during one read, the second survives.
TEST_F(ContactManagerTest, SecondOfTwoSavesDuringAReadSurvives) {
    storeBook({make("Ann", "Lee")});
    ASSERT_EQ(driver::registerDriver(&store_), driver::kRegistered);
    ContactStoreProxy proxy;
    store_.gate();
    ContactMap out;
    bool loaded = false;
    std::thread loader([&] { loaded = proxy.loadAll(out); });
    store_.awaitReader();
    proxy.save({make("Bob", "Ray")});
    proxy.save({make("Cid", "Sun"), make("Dee", "Moon")});
    store_.open();
    loader.join();
    EXPECT_TRUE(loaded);
    ContactMap book = stored();
    ASSERT_EQ(out.size(), 2u);
    ASSERT_EQ(book.size(), 2u);
    for (const auto& [key, c] : out) EXPECT_EQ(book.count(key), 1u);
    std::set<std::string> names;
    for (const auto& [key, c] : book) names.insert(c.getFirstName());
    EXPECT_EQ(names, (std::set<std::string>{"Cid", "Dee"}));
}

// A save that waited for a failed read is still applied, and the load then
// answers with the saved book.
TEST_F(ContactManagerTest, PendingSaveIsAppliedWhenTheReadFails) {
    ASSERT_EQ(driver::registerDriver(&store_), driver::kRegistered);
    ContactStoreProxy proxy;
    store_.failReads = true;
    store_.gate();
    ContactMap out;
    bool loaded = false;
    std::thread loader([&] { loaded = proxy.loadAll(out); });
    store_.awaitReader();
    proxy.save({make("Bob", "Ray")});
    store_.open();
    loader.join();
    EXPECT_TRUE(loaded);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.begin()->second.getFirstName(), "Bob");
    ContactMap book = stored();
    ASSERT_EQ(book.size(), 1u);
    EXPECT_EQ(book.begin()->second.getFirstName(), "Bob");
}

TEST_F(ContactManagerTest, LookupsByAccountIdAndById) {
    Contact shared1 = make("Ann", "Lee", 7);
    Contact shared2 = make("Bob", "Ray", 7);
    storeBook({shared1, shared2, make("Cid", "Sun", 9)});
    ContactManager& manager = withDriver();
    ASSERT_TRUE(manager.reloadContacts());

    Contact found;
    ASSERT_TRUE(manager.getContactById(found, 7));
    std::string smaller = std::min(shared1.getKey(), shared2.getKey());
    EXPECT_EQ(found.getKey(), smaller);
    EXPECT_FALSE(manager.getContactById(found, 42));

    Contact user = make("Ann", "Lee", 7);
    user.addPhoneNumber(PhoneNumber("1", "555", 2));
    user.addPhoneNumber(PhoneNumber("1", "666", 2));
    user.addEmail("ann@x.org");
    Peer::addUser(manager, "ann1", user);
    EXPECT_EQ(manager.getContactIdByAccountId("ann1"), 7);
    EXPECT_EQ(manager.getContactIdByAccountId("nobody"), -1);
    Contact out;
    EXPECT_TRUE(manager.getContactByAccountId(out, "ann1"));
    EXPECT_TRUE(out.sharesRecordWith(user));
    Contact filled;
    ASSERT_TRUE(manager.fillContactByAccountId("ann1", filled));
    EXPECT_FALSE(filled.sharesRecordWith(user));
    EXPECT_EQ(filled.getPhoneNumbers().size(), 1u);
    EXPECT_EQ(filled.getEmails(), std::vector<std::string>{"ann@x.org"});
    EXPECT_EQ(filled.getContactId(), 7);
    EXPECT_FALSE(manager.fillContactByAccountId("nobody", filled));
    EXPECT_EQ(manager.getDisplaynameByAccountId("ann1"), "Ann Lee");
    EXPECT_EQ(manager.getDisplaynameByAccountId("nobody"), "");
    EXPECT_TRUE(
        logged("DEBUG|ContactManager::zindrok::contacts::ContactManager::"
               "getDisplaynameByAccountId: accountId:ann1 => displayName:Ann Lee"));
    EXPECT_EQ(Peer::users(manager).size(), 1u);  // lookups never insert

    Contact premium = make("P", "Q");
    EXPECT_FALSE(manager.getPremiumContact(premium));
    EXPECT_EQ(premium.getFirstName(), "P");
    EXPECT_EQ(manager.getPremiumKey(), "");
    EXPECT_EQ(manager.getPremiumData(), "");
}

class CollectingAdapter : public ContactAdapterInterface {
  public:
    void adapt(ContactMap& contacts) override { taken = contacts; }
    ContactMap taken;
};

TEST_F(ContactManagerTest, InviteesNeverHaveAnAccountId) {
    storeBook({make("Ann", "Lee"), make("Bob", "Ray")});
    ContactManager& manager = withDriver();
    Peer::addUser(manager, "ann1", make("Ann", "Lee"));
    ASSERT_TRUE(manager.reloadContacts());  // links Ann to her account
    CollectingAdapter adapter;
    manager.getInviteeContacts(adapter);
    ASSERT_EQ(adapter.taken.size(), 1u);
    EXPECT_EQ(adapter.taken.begin()->second.getFirstName(), "Bob");
    for (const auto& [key, c] : adapter.taken) EXPECT_TRUE(c.getAccountId().empty());
}

}  // namespace
}  // namespace zindrok::contacts
