// The contact manager's registered users: filtering passes, the address-book
// sync (its time-out in fake time), the cached users of the previous run and
// the contact lists (35037) it posts to "ui".
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "client_base/sys/clock.h"
#include "client_core/common/contacts/address_book_signature.h"
#include "client_core/common/contacts/contact_adapter.h"
#include "client_core/common/contacts/contact_manager.h"
#include "client_core/common/contacts/contacts_test_support.h"
#include "client_core/common/contacts/filtering_contacts.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/messaging/handle_table.h"
#include "client_core/common/messaging/jingle_test_support.h"
#include "client_core/common/messaging/message_receiver.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"

namespace zindrok::contacts {

namespace {

using Peer = ContactManagerTestPeer;
using contacts_test::AccountSide;
using UsersPayload = xmpp::CataloguePayload<35037>;
using UpdatePayload = xmpp::CataloguePayload<10079>;

Contact make(const std::string& first, const std::string& last, int32_t id = -1) {
    Contact c;
    c.setFirstName(first);
    c.setLastName(last);
    c.setContactId(id);
    return c;
}

// Every message the router hands to one endpoint.
class EndpointRecorder : public messaging::MessageReceiver {
  public:
    explicit EndpointRecorder(std::string name) : name_(std::move(name)) {
        handle_ = messaging::HandleTable::getInstance()->createHandle(this);
        messaging::MessageRouter::getInstance()->registerReceiver(name_, handle_);
    }
    ~EndpointRecorder() override {
        messaging::MessageRouter::getInstance()->unregisterReceiver(name_, handle_);
        messaging::HandleTable::getInstance()->destroyHandle(handle_);
    }
    void receive(messaging::MsgPtr message) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (message->type() == kMark) {
            ++marks_;
            changed_.notify_all();
            return;
        }
        messages_.push_back(std::move(message));
    }
    // Everything posted before has arrived once this returns.
    std::vector<messaging::MsgPtr> take() {
        size_t target;
        {
            std::lock_guard<std::mutex> guard(lock_);
            target = ++marksPosted_;
        }
        messaging::postMessage(name_, std::make_shared<messaging::testing::TestMessage>(kMark));
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [&] { return marks_ >= target; });
        std::vector<messaging::MsgPtr> taken;
        taken.swap(messages_);
        return taken;
    }
    template <int32_t Type>
    std::vector<xmpp::CataloguePayload<Type>> payloads() {
        std::vector<xmpp::CataloguePayload<Type>> out;
        for (const messaging::MsgPtr& message : take()) {
            EXPECT_EQ(message->type(), Type);
            if (const auto* payload = xmpp::payloadFor<Type>(*message)) out.push_back(*payload);
        }
        return out;
    }

  private:
    static constexpr int32_t kMark = 1;
    std::string name_;
    uint32_t handle_ = 0;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<messaging::MsgPtr> messages_;
    size_t marks_ = 0, marksPosted_ = 0;
};

// Takes every contact it is offered and remembers their keys.
class KeyCollector : public ContactAdapterInterface {
  public:
    size_t adaptRange(ContactMap& contacts, ContactMap::iterator& cursor, size_t maximum) override {
        size_t taken = 0;
        for (; taken < maximum && cursor != contacts.end(); ++cursor, ++taken) {
            keys.push_back(cursor->first);
        }
        return taken;
    }
    std::vector<std::string> keys;
};

class UsersTest : public contacts_test::ContactsTest {
  protected:
    void SetUp() override {
        ContactsTest::SetUp();
        if (HasFatalFailure()) return;
        messaging::MessageJingleThread::initialize();
        messaging::HandleTable::initialize();
        messaging::MessageRouter::initialize();
        ui_ = std::make_unique<EndpointRecorder>(messaging::endpoint::kUi);
        jingle_ = std::make_unique<EndpointRecorder>(messaging::endpoint::kJingle);
        Singleton<ContactManager>::createLock();
        ASSERT_EQ(driver::registerDriver(&store_), driver::kRegistered);
    }
    void TearDown() override {
        Singleton<ContactManager>::destroyInstanceAndLock();
        driver::unregisterDriver(&store_);
        ui_.reset();
        jingle_.reset();
        messaging::MessageRouter::shutdown();
        messaging::HandleTable::shutdown();
        messaging::MessageJingleThread::shutdown();
        ContactsTest::TearDown();
    }

    ContactManager& manager() { return *ContactManager::getInstance(); }
    // The manager with this book loaded.
    ContactManager& loaded(const ContactList& book) {
        // Through the registered driver, whose book the manager reads.
        store_.clearContacts();
        EXPECT_TRUE(store_.addContacts(book));
        EXPECT_TRUE(manager().reloadContacts());
        return manager();
    }
    ContactList numbered(size_t count) {
        ContactList book;
        for (size_t i = 0; i < count; ++i) book.push_back(make("F" + std::to_string(i), "L"));
        return book;
    }
    std::string keyOf(Contact contact) { return contact.getKey(); }

    ContactStoreGeneric store_;
    std::unique_ptr<EndpointRecorder> ui_;
    std::unique_ptr<EndpointRecorder> jingle_;
};

// ---- filtering ----

struct BatchCase {
    size_t book;
    // Per batch: sequence, large book, more to come, contacts taken.
    std::vector<std::tuple<int32_t, bool, bool, size_t>> batches;
};

TEST_F(UsersTest, FilteringGoesOutInBatchesOf200) {
    const std::vector<BatchCase> cases = {
        {0, {{0, false, false, 0}}},
        {200, {{0, false, false, 200}}},
        {201, {{0, true, true, 200}, {1, true, false, 1}}},
        {401, {{0, true, true, 200}, {1, true, true, 200}, {2, true, false, 1}}},
    };
    for (const BatchCase& c : cases) {
        SCOPED_TRACE(c.book);
        manager().resetContacts();
        loaded(numbered(c.book));
        manager().resetFiltering();
        EXPECT_FALSE(manager().isAddressBookSyncIdle()) << "a pass holds off a sync";
        EXPECT_EQ(manager().isFilteringComplete(), c.book == 0);
        std::string firstId;
        std::vector<std::string> sent;
        for (const auto& [sequence, large, more, taken] : c.batches) {
            KeyCollector adapter;
            std::string id;
            bool largeBook = !large, moreToCome = !more;
            int32_t number = -1;
            EXPECT_EQ(manager().nextFilterBatch(adapter, &id, &largeBook, &moreToCome, &number),
                      taken > 0);
            EXPECT_EQ(number, sequence);
            EXPECT_EQ(largeBook, large);
            EXPECT_EQ(moreToCome, more);
            EXPECT_EQ(adapter.keys.size(), taken);
            EXPECT_EQ(manager().isFilteringComplete(), !more);
            if (firstId.empty()) firstId = id;
            EXPECT_EQ(id, firstId) << "one request id per pass";
            sent.insert(sent.end(), adapter.keys.begin(), adapter.keys.end());
        }
        EXPECT_EQ(sent.size(), c.book) << "every contact once";
        EXPECT_EQ(std::to_string(std::stoll(firstId)), firstId);
        // A new pass never takes an earlier id.
        manager().resetFiltering();
        KeyCollector adapter;
        std::string id;
        bool large, more;
        int32_t number;
        manager().nextFilterBatch(adapter, &id, &large, &more, &number);
        EXPECT_GE(std::stoll(id), std::stoll(firstId));
        EXPECT_EQ(number, 0);
    }
}

TEST_F(UsersTest, FilteringRepliesAttachAccountIds) {
    Contact ann = make("Ann", "Lee", 5), annShort = make("Ann", "", 6), bob = make("Bob", "Ray");
    loaded({ann, annShort, bob});
    xmpp::FilteringContacts& side = *manager().getFilteringContacts();
    manager().resetFiltering();
    KeyCollector adapter;
    std::string id;
    bool large, more;
    int32_t number;
    ASSERT_TRUE(manager().nextFilterBatch(adapter, &id, &large, &more, &number));
    manager().setFilterState("filter#7");
    EXPECT_TRUE(side.isFilterRequestId("filter#7"));
    EXPECT_FALSE(side.isFilterRequestId("filter#6")) << "a reply of an earlier pass";

    // An unknown key changes nothing.
    capture_->lines();
    side.recordFilterResult("0badc0de", "u9");
    side.applyFilterResult("0badc0de", "u9");
    EXPECT_TRUE(
        logged("DEBUG|zindrok::contacts::ContactManager::internalAddVembaContact: Can't locate "
               "accountId: u9 with hash: 0badc0de"));
    EXPECT_TRUE(Peer::users(manager()).empty());

    // Two entries of one user: both carry its id, the longer name represents it.
    for (Contact entry : {annShort, ann}) {
        side.recordFilterResult(keyOf(entry), "u1");
        side.applyFilterResult(keyOf(entry), "u1");
    }
    ASSERT_TRUE(side.isFilteringComplete());
    side.commitFilterResults();
    EXPECT_TRUE(manager().isAddressBookSyncIdle());
    ContactMap book = Peer::book(manager());
    EXPECT_EQ(book.at(keyOf(ann)).getAccountId(), "u1");
    EXPECT_EQ(book.at(keyOf(annShort)).getAccountId(), "u1");
    EXPECT_EQ(book.at(keyOf(bob)).getAccountId(), "");
    ContactMap users = Peer::users(manager());
    ASSERT_EQ(users.size(), 1u);
    EXPECT_TRUE(users.at("u1").sharesRecordWith(book.at(keyOf(ann))));
    EXPECT_EQ(side.accountIdCount(), 1u);
    EXPECT_EQ(side.contactCount(), 3u);
    EXPECT_EQ(manager().getContactIdByAccountId("u1"), 5);
}

// ---- address-book sync ----

class SyncTest : public UsersTest {
  protected:
    void SetUp() override {
        clock_.install();
        UsersTest::SetUp();
        if (HasFatalFailure()) return;
        processor_ =
            messaging::MessageJingleThread::create<messaging::testing::RecordingJingleThread>(
                "WorkingThread", inbox_);
        ASSERT_TRUE(processor_->startThread());
        AccountSide::processor = processor_;
    }
    void TearDown() override {
        if (processor_) processor_->stopThread();
        AccountSide::processor.reset();
        processor_.reset();
        UsersTest::TearDown();
    }
    void advance(int64_t ms) {
        clock_.advance(ms);
        messaging::testing::drain(*processor_);
        messaging::testing::drain(*processor_);
    }
    // A timer started there is scheduled by a closure the thread runs next:
    // the second round has it scheduled before time moves.
    void onProcessor(const std::function<void()>& fn) {
        messaging::testing::onThread(*processor_, fn);
        messaging::testing::drain(*processor_);
    }

    pr::fake_clock clock_;
    messaging::testing::Inbox inbox_;
    std::shared_ptr<messaging::MessageJingleThread> processor_;
};

TEST_F(SyncTest, CommitReplacesTheBookTheFileAndTheSignature) {
    loaded({make("Old", "Entry")});
    Contact ann = make("Ann", "Lee", 3);
    ann.addPhoneNumber(PhoneNumber("44", "7700900123", 2));
    ann.setAccountId("u1");
    Contact twin1 = make("Twin", "Same"), twin2 = make("Twin", "Same");
    Contact cid = make("Cid", "Sun");
    cid.addEmail("cid@example.org");
    onProcessor([&] {
        manager().beginAddressBookSync();
        manager().appendSyncContacts({ann, twin1});
        manager().appendSyncContacts({twin2, cid});
    });
    EXPECT_FALSE(manager().isAddressBookSyncIdle());
    contacts_test::clearStoredSignatures();
    onProcessor([&] { manager().commitAddressBookSync(); });

    ContactMap book = Peer::book(manager());
    ASSERT_EQ(book.size(), 3u) << "the two identical contacts keep one entry";
    EXPECT_EQ(book.count(keyOf(make("Old", "Entry"))), 0u);
    EXPECT_TRUE(Peer::users(manager()).at("u1").sharesRecordWith(ann));
    // The identical pair cancels in the signature.
    AddressBookSignature expected;
    for (Contact c : {ann, cid}) expected.fold(c.getFirstName(), c.getLastName(), c.getCRCValue());
    EXPECT_EQ(contacts_test::storedSignatures(), std::vector<std::string>{expected.finish()});
    ContactMap stored;
    ASSERT_TRUE(ContactStoreGeneric().getAllContacts(stored));
    ASSERT_EQ(stored.size(), 3u);
    for (const auto& [key, c] : book) EXPECT_EQ(stored.count(key), 1u);
    EXPECT_EQ(stored.at(keyOf(cid)).getEmails(), std::vector<std::string>{"cid@example.org"});
    EXPECT_TRUE(
        logged("INFO|zindrok::contacts::ContactManager::commitAddressBookSync: "
               "Address-Book committed size = 3"));
    // The cursor is on the new book: a filtering pass offers all of it.
    KeyCollector adapter;
    std::string id;
    bool large, more;
    int32_t number;
    manager().nextFilterBatch(adapter, &id, &large, &more, &number);
    EXPECT_EQ(adapter.keys.size(), 3u);
}

TEST_F(SyncTest, TheTimeOutReleasesASilentSyncAfter15Seconds) {
    onProcessor([&] {
        manager().beginAddressBookSync();
        manager().startSyncTimeout_();
    });
    advance(14999);
    EXPECT_FALSE(manager().isAddressBookSyncIdle());
    // A page restarts the time-out.
    onProcessor([&] { manager().startSyncTimeout_(); });
    advance(14999);
    EXPECT_FALSE(manager().isAddressBookSyncIdle());
    advance(1);
    EXPECT_TRUE(manager().isAddressBookSyncIdle());

    // A cancelled time-out never fires.
    onProcessor([&] {
        manager().beginAddressBookSync();
        manager().startSyncTimeout_();
        manager().cancelSyncTimeout_();
    });
    advance(60000);
    EXPECT_FALSE(manager().isAddressBookSyncIdle());
}

// ---- cached users and the first load ----

std::string cachedList(const std::vector<std::pair<std::string, std::string>>& users) {
    xmpp::PersistentContactList list;
    for (const auto& [key, accountId] : users) {
        xmpp::PersistentContact* c = list.add_contacts();
        c->set_text_1("first");
        c->set_text_2("last");
        c->set_text_3(key);
        c->set_text_4(accountId);
    }
    std::string bytes;
    list.SerializeToString(&bytes);
    return bytes;
}

TEST_F(UsersTest, FirstLoadAttachesTheCachedUsersAndAnnouncesTheSource) {
    const std::vector<std::pair<int32_t, std::optional<int32_t>>> cases = {
        {0, 1}, {1, 4}, {2, 3}, {7, std::nullopt}};
    Contact ann = make("Ann", "Lee");
    loaded({ann, make("Bob", "Ray")});
    for (bool cached : {true, false}) {
        for (const auto& [syncType, source] : cases) {
            SCOPED_TRACE(std::to_string(syncType) + (cached ? " cached" : " none cached"));
            AccountSide::syncType = syncType;
            AccountSide::setCachedUsers(
                cached ? cachedList({{keyOf(ann), "u1"}, {"0badc0de", "u9"}}) : "");
            manager().handleFirstTimeAddressBookLoadedEvent();
            auto updates = jingle_->payloads<10079>();
            ASSERT_EQ(updates.size(), 1u);
            EXPECT_TRUE(updates[0].has_flag_2() && !updates[0].flag_2());
            EXPECT_EQ(updates[0].has_source(), source.has_value());
            if (source) {
                EXPECT_EQ(updates[0].source(), *source);
            }
            ContactMap users = Peer::users(manager());
            // Without cached users the attached ones stay.
            ASSERT_EQ(users.size(), 1u);
            EXPECT_EQ(users.begin()->first, "u1");
        }
    }
}

// ---- lists to the user interface ----

std::vector<std::string> namesOf(const UsersPayload& payload) {
    std::vector<std::string> names;
    for (const auto& c : payload.contacts())
        names.push_back(c.first_name() + "|" + c.last_name() + "|" + c.account_id());
    return names;
}

TEST_F(UsersTest, OneRepresentativePerUserAfterTheNonUsers) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> entries;  // of one user
        std::string representative;                                // first + "|" + last
    };
    const std::vector<Case> cases = {
        {"letter first, then longer", {{"Ann", ""}, {"#Ann", "Lee"}, {"Ann", "Lee"}}, "Ann|Lee"},
        {"a letter beats a longer digit", {{"1abcdefgh", ""}, {"Zed", ""}}, "Zed|"},
        {"longer wins", {{"Al", ""}, {"Alan", ""}}, "Alan|"},
        {"equal lengths: smaller bytes", {{"Bob", ""}, {"Bab", ""}}, "Bab|"},
        {"blanks do not count", {{"  Cy", "  "}, {"Cyd", ""}}, "Cyd|"},
        {"bytes from 0x80 are letters", {{"\xc3\xa9mile", ""}, {"12345678", ""}}, "\xc3\xa9mile|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager().resetContacts();
        ContactList book = {make("Non", "User")};
        for (const auto& [first, last] : c.entries) book.push_back(make(first, last));
        loaded(book);
        for (Contact entry : book) {
            if (entry.getFirstName() != "Non") manager().addVembaContact(entry.getKey(), "u1");
        }
        ui_->take();
        manager().updateVembaUsersToUI(true, 3);
        auto lists = ui_->payloads<35037>();
        ASSERT_EQ(lists.size(), 1u);
        EXPECT_EQ(namesOf(lists[0]),
                  (std::vector<std::string>{"Non|User|", c.representative + "|u1"}));
        EXPECT_TRUE(lists[0].contacts_flag());
        EXPECT_EQ(lists[0].source(), 3);
    }
}

TEST_F(UsersTest, TheRepresentativeInheritsTheIdFlagAndContactId) {
    Contact rep = make("Ann", "Lee", 4), flagged = make("A", "", 9), other = make("Ann", "", 11);
    flagged.setIdFlag(true);
    other.setIdFlag(true);
    loaded({rep, flagged, other});
    manager().resetFiltering();
    KeyCollector adapter;
    std::string id;
    bool large, more;
    int32_t number;
    manager().nextFilterBatch(adapter, &id, &large, &more, &number);
    for (Contact c : {rep, flagged, other}) {
        manager().addFilteredPair(c.getKey(), "u1");
        manager().addVembaContact(c.getKey(), "u1");
    }
    manager().commitFiltering();
    ContactMap book = Peer::book(manager());
    const Contact& representative = book.at(keyOf(rep));
    EXPECT_TRUE(representative.getIdFlag());
    // "Ann" sorts before "A": the first flagged entry in display order.
    EXPECT_EQ(representative.getContactId(), 11);
    EXPECT_EQ(manager().getContactIdByAccountId("u1"), 11);
}

TEST_F(UsersTest, PayloadRecordsAndLocalAccess) {
    Contact ann = make("Ann", "Lee", -7);
    ann.addPhoneNumber(PhoneNumber("44", "7700900123", 3));
    ann.addPhoneNumber(PhoneNumber("44", "7700900999", 1));
    ann.addEmail("ann@example.org");
    ann.addEmail("second@example.org");
    Contact bare = make("Bare", "", 2);
    bare.addPhoneNumber(PhoneNumber("1", "555", 9));
    loaded({ann, bare});
    manager().addVembaContact(keyOf(ann), "u1");
    ui_->take();

    manager().updateVembaUsersToUI(false, 4);
    auto lists = ui_->payloads<35037>();
    ASSERT_EQ(lists.size(), 1u);
    ASSERT_EQ(lists[0].contacts_size(), 2);
    const xmpp::Contact& nonUser = lists[0].contacts(0);
    EXPECT_EQ(nonUser.first_name(), "Bare");
    EXPECT_TRUE(nonUser.has_account_id() && nonUser.account_id().empty());
    EXPECT_EQ(nonUser.phone_number().type(), 0) << "types beyond 4 go out as 0";
    EXPECT_FALSE(nonUser.has_email());
    const xmpp::Contact& user = lists[0].contacts(1);
    EXPECT_EQ(user.account_id(), "u1");
    EXPECT_FALSE(user.phone_number().has_country_code());
    EXPECT_EQ(user.phone_number().subscriber_number(), "7700900123");
    EXPECT_EQ(user.phone_number().type(), 3);
    EXPECT_EQ(user.email(), "ann@example.org");
    EXPECT_EQ(user.device_contact_id(), -7);

    // No local access: flag and source, no contacts.
    AccountSide::localAccess = false;
    manager().updateVembaUsersToUI(true, 2);
    manager().postVembaUsersToUI(true, 1);
    lists = ui_->payloads<35037>();
    ASSERT_EQ(lists.size(), 2u);
    for (const UsersPayload& list : lists) {
        EXPECT_EQ(list.contacts_size(), 0);
        EXPECT_TRUE(list.contacts_flag());
    }
    EXPECT_EQ(lists[0].source(), 2);
    EXPECT_EQ(lists[1].source(), 1);
}

TEST_F(UsersTest, RelayedUpdateSourceFollowsTheSyncTypeAndTheFirstLoad) {
    loaded({make("Ann", "Lee")});
    struct Case {
        int32_t syncType;
        bool firstLoaded;
        int32_t sent;
    };
    for (const Case& c : std::vector<Case>{
             {0, false, 0}, {1, false, -1}, {2, false, -1}, {0, true, 1}, {1, true, -1}}) {
        SCOPED_TRACE(std::to_string(c.syncType) + (c.firstLoaded ? " loaded" : ""));
        AccountSide::syncType = c.syncType;
        if (c.firstLoaded) manager().handleFirstTimeAddressBookLoadedEvent();
        ui_->take();
        manager().postVembaUsersToUI(false, -1);
        auto lists = ui_->payloads<35037>();
        ASSERT_EQ(lists.size(), 1u);
        EXPECT_EQ(lists[0].source(), c.sent);
        EXPECT_FALSE(lists[0].contacts_flag());
        EXPECT_EQ(lists[0].contacts_size(), 1);
    }
}

TEST_F(UsersTest, InitialListOncePerRun) {
    struct Case {
        const char* name;
        int32_t syncType;
        bool firstLoaded;
        bool cached;
        std::optional<int32_t> source;  // of the one list posted; none: nothing posted
    };
    const std::vector<Case> cases = {
        {"loaded, sync 0", 0, true, true, 1},
        {"loaded, sync 1", 1, true, false, 4},
        {"loaded, sync 2", 2, true, false, 3},
        {"cached users", 0, false, true, 0},
        {"no cached users", 1, false, false, std::nullopt},
        {"linked before the first load", 2, false, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Singleton<ContactManager>::destroyInstanceAndLock();
        Singleton<ContactManager>::createLock();
        Contact ann = make("Ann", "Lee", 4);
        ann.addEmail("ann@example.org");
        loaded({ann});
        AccountSide::syncType = c.syncType;
        AccountSide::setCachedUsers(c.cached ? cachedList({{keyOf(ann), "u1"}}) : "");
        if (c.firstLoaded) manager().handleFirstTimeAddressBookLoadedEvent();
        ui_->take();
        manager().postInitialContactsToUI();
        manager().postInitialContactsToUI();
        auto lists = ui_->payloads<35037>();
        ASSERT_EQ(lists.size(), c.source ? 1u : 0u);
        if (!c.source) continue;
        EXPECT_EQ(lists[0].source(), *c.source);
        EXPECT_FALSE(lists[0].contacts_flag());
        ASSERT_EQ(lists[0].contacts_size(), 1);
        const xmpp::Contact& contact = lists[0].contacts(0);
        if (c.firstLoaded) {
            EXPECT_EQ(contact.email(), "ann@example.org");
            EXPECT_EQ(contact.device_contact_id(), 4);
        } else {
            // A cached user: names and account id, contact id -1, nothing else.
            EXPECT_EQ(contact.first_name(), "first");
            EXPECT_EQ(contact.account_id(), "u1");
            EXPECT_EQ(contact.device_contact_id(), -1);
            EXPECT_FALSE(contact.has_email());
            EXPECT_FALSE(contact.has_phone_number());
        }
    }
}

TEST_F(UsersTest, ASearchAdditionJoinsTheBookAndTheUsers) {
    loaded({make("Ann", "Lee")});
    ui_->take();
    Contact found = make("Zoe", "Park");
    found.setAccountId("u5");
    EXPECT_TRUE(manager().addContactFromSearch(found));
    auto lists = ui_->payloads<35037>();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].source(), 4);
    EXPECT_FALSE(lists[0].contacts_flag());
    EXPECT_EQ(namesOf(lists[0]), (std::vector<std::string>{"Ann|Lee|", "Zoe|Park|u5"}));
    EXPECT_TRUE(Peer::users(manager()).at("u5").sharesRecordWith(found));
    EXPECT_EQ(Peer::book(manager()).size(), 2u);
}

// The cached users as the user-info store keeps them, read by protoc.
TEST_F(UsersTest, CompletedPassStoresTheUsersOnly) {
    Contact ann = make("Ann", "Lee"), bob = make("Bob", "Ray");
    loaded({ann, bob});
    manager().addVembaContact(keyOf(ann), "u1");
    manager().updateVembaUsersToUI(true, 1);
    EXPECT_TRUE(AccountSide::savedUsers().empty()) << "only a completed filtering pass stores";
    manager().updateVembaUsersToUI(true, 2);
    std::vector<std::string> saved = AccountSide::savedUsers();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(contacts_test::protocDecode("zindrok.xmpp.PersistentContactList", saved[0]),
              "contacts {\n  text_1: \"Ann\"\n  text_2: \"Lee\"\n  text_3: \"" + keyOf(ann) +
                  "\"\n  text_4: \"u1\"\n  text_5: \"" + ann.getDigest() + "\"\n}\n");
}

// ---- threads ----

// A reload on the loader thread while the processor thread runs filtering
// passes: every batch is taken from one whole book.
TEST_F(UsersTest, ReloadWhileFiltering) {
    loaded(numbered(450));
    std::atomic<bool> done{false};
    std::thread loader([&] {
        for (int i = 0; i < 20; ++i) EXPECT_TRUE(manager().reloadContacts());
        done = true;
    });
    int passes = 0;
    while (!done || passes < 3) {
        manager().resetFiltering();
        for (int batch = 0; batch < 10 && !manager().isFilteringComplete(); ++batch) {
            KeyCollector adapter;
            std::string id;
            bool large, more;
            int32_t number;
            manager().nextFilterBatch(adapter, &id, &large, &more, &number);
            EXPECT_LE(adapter.keys.size(), ContactManager::kFilterBatchSize);
            EXPECT_TRUE(large);
            manager().addFilteredPair(adapter.keys.empty() ? "none" : adapter.keys.front(), "u1");
        }
        manager().commitFiltering();
        ++passes;
    }
    loader.join();
    EXPECT_EQ(Peer::book(manager()).size(), 450u);
}

}  // namespace
}  // namespace zindrok::contacts
