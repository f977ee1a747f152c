// The contact manager behind the session processor, signed in to the local
// prosody with its service module: a stored book of 250 contacts goes to the
// service in two filtering chunks, and the three contacts the service names
// reach "ui" as users; a two-page address-book sync replaces the book, and
// the new "contacts.dat" holds the synced contacts.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>

#include "client_core/common/contacts/contact_manager.h"
#include "client_core/common/contacts/contact_store.h"
#include "client_core/common/messaging/handle_table.h"
#include "client_core/common/messaging/message_receiver.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/processor_test_support.h"
#include "client_core/session/xmpp/schema/session.pb.h"
#include "tests/service/service_module.h"
#include "tests/xmpp/login_harness.h"

namespace zindrok::xmpp_test {
namespace {

using xmpp::XmppConnectionManager;
using UsersPayload = xmpp::CataloguePayload<xmpp::event::UPDATE_VEMBA_USERS_TYPE>;

// The user lists (35037) posted to "ui".
class UiLists : public messaging::MessageReceiver {
  public:
    UiLists() {
        handle_ = messaging::HandleTable::getInstance()->createHandle(this);
        messaging::MessageRouter::getInstance()->registerReceiver(messaging::endpoint::kUi,
                                                                  handle_);
    }
    ~UiLists() override {
        if (auto* router = messaging::MessageRouter::getInstance()) {
            router->unregisterReceiver(messaging::endpoint::kUi, handle_);
        }
        if (auto* table = messaging::HandleTable::getInstance()) table->destroyHandle(handle_);
    }
    void receive(messaging::MsgPtr message) override {
        const auto* users = xmpp::payloadFor<xmpp::event::UPDATE_VEMBA_USERS_TYPE>(*message);
        if (message->type() != xmpp::event::UPDATE_VEMBA_USERS_TYPE || users == nullptr) return;
        std::lock_guard<std::mutex> guard(lock_);
        lists_.push_back(*users);
    }
    // The first list that ends a server pass with this source.
    std::optional<UsersPayload> completed(int32_t source) {
        std::lock_guard<std::mutex> guard(lock_);
        for (const UsersPayload& list : lists_) {
            if (list.contacts_flag() && list.source() == source) return list;
        }
        return std::nullopt;
    }

  private:
    uint32_t handle_ = 0;
    std::mutex lock_;
    std::vector<UsersPayload> lists_;
};

std::string runProtoc(const std::string& type, const std::string& path) {
    const std::string command = std::string(VEMBA_PROTOC) + " -I " + VEMBA_SCHEMA_DIR +
                                " --decode=" + type + " session.proto < " + path;
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        EXPECT_EQ(pclose(pipe), 0) << command;
    } else {
        ADD_FAILURE() << "not started: " << command;
    }
    return out;
}

// Request lines of one account that carry `element`.
std::vector<std::string> requestsOf(const std::string& log, const std::string& user,
                                    const std::string& element) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.find(user + "@") != std::string::npos &&
            line.find("<" + element) != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

class ContactsLiveTest : public ProcessorTest {
  protected:
    void SetUp() override {
        ProcessorTest::SetUp();
        if (HasFatalFailure()) return;
        const std::string json = vemba::xmpptest::LiveServerConfig();
        ASSERT_FALSE(json.empty()) << "the prosody fixture wrote no configuration";
        std::random_device random;
        password_ = "Pw-" + std::to_string(random()) + "-secret";
        username_ = "k" + std::to_string(random()) + std::to_string(random());
        config_->set("jabber.server", vemba::xmpptest::ConfigValue(json, "xmpp_host"));
        config_->set("jabber.port", vemba::xmpptest::ConfigValue(json, "xmpp_port"));
        config_->set("jabber.domain", vemba::xmpptest::ConfigValue(json, "xmpp_domain"));
        config_->set("jabber.ca_file", vemba::xmpptest::ConfigValue(json, "ca_file"));
        config_->set("device.username", username_);
        config_->set("device.password", password_);
        config_->set("device.addressbook.allowlocalaccess", "true");
        module_ = std::make_unique<vemba::servicetest::ServiceModule>(
            vemba::xmpptest::LiveServerFolder());
        module_->setReply(username_, "vemba_validation",
                          "result\n<vemba_validation xmlns='xmpp:iq:vemba:1' account_status='0' "
                          "account_id='4242' timestamp='1765500000'/>");
        contacts::Contact::initialize();
        ui_ = std::make_unique<UiLists>();
    }
    void TearDown() override {
        if (processor_) processor_->stop_processor();
        ui_.reset();
        if (module_) module_->clearReplies(username_);
        ProcessorTest::TearDown();
        driver::unregisterDriver(&store_);
        contacts::Contact::shutdown();
    }

    // A stored book, the store's resolve type, then the processor signed in
    // and validated by the service, which starts the contact filter request.
    void signIn(const contacts::ContactList& book, int32_t resolveType) {
        config_->set("contact.resolve_type", std::to_string(resolveType));
        ASSERT_EQ(driver::registerDriver(&store_), driver::kRegistered);
        ASSERT_TRUE(store_.addContacts(book));
        startProcessor();
        processor_->realTasks = true;
        // As the user-info store loads at start: the contact-filter request
        // that follows within 10 s loads nothing again, so no load restarts
        // the pass.
        xmpp::UserInfo::getInstance()->reloadAddressBook({});
        ASSERT_TRUE(
            eventually([] { return contacts::ContactManager::getInstance()->isContactsLoaded(); }));
        xmpp::UserInfo::getInstance()->setEmail("me@example.org");
        messaging::postMessage("jingle", xmpp::makeLoginMessage());
        ASSERT_TRUE(eventually([&] {
            return manager()->getState() == XmppConnectionManager::kValidated;
        })) << "state "
            << manager()->getState();
    }

    std::string contactsFile() {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_ + "/data")) {
            if (entry.path().filename() == "contacts.dat") return entry.path();
        }
        return {};
    }

    std::string password_;
    std::string username_;
    std::unique_ptr<vemba::servicetest::ServiceModule> module_;
    contacts::ContactStoreGeneric store_;
    std::unique_ptr<UiLists> ui_;
};

TEST_F(ContactsLiveTest, TwoFilteringChunksAndTheNamedContactsBecomeUsers) {
    contacts::ContactList book;
    std::vector<contacts::Contact> named;
    for (int i = 0; i < 250; ++i) {
        contacts::Contact contact;
        contact.setFirstName("Name" + std::to_string(i));
        contact.setLastName("Family");
        contact.addPhoneNumber(contacts::PhoneNumber("44", "7700900" + std::to_string(100 + i), 2));
        book.push_back(contact);
        if (i == 3 || i == 120 || i == 249) named.push_back(contact);
    }
    std::string reply = "result\n<filter_account xmlns='xmpp:iq:vemba:1'>";
    for (size_t i = 0; i < named.size(); ++i) {
        reply += "<contact xmlns='' hash='" + named[i].getKey() + "' account_id='acc" +
                 std::to_string(i) + "'/>";
    }
    module_->setReply(username_, "filter_account", reply + "</filter_account>");
    signIn(book, 0);

    ASSERT_TRUE(eventually([&] {
        return ui_->completed(xmpp::CONTACTS_SOURCE_FILTERED).has_value();
    })) << module_->requestLog();
    const UsersPayload list = *ui_->completed(xmpp::CONTACTS_SOURCE_FILTERED);
    ASSERT_EQ(list.contacts_size(), 250);
    std::set<std::string> users;
    for (int i = 0; i < list.contacts_size(); ++i) {
        const xmpp::Contact& contact = list.contacts(i);
        if (contact.account_id().empty()) {
            EXPECT_LT(i, 247) << "the users come after the other contacts";
            continue;
        }
        users.insert(contact.first_name() + "=" + contact.account_id());
    }
    EXPECT_EQ(users, (std::set<std::string>{"Name3=acc0", "Name120=acc1", "Name249=acc2"}));

    const auto chunks = requestsOf(module_->requestLog(), username_, "filter_account");
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_NE(chunks[0].find("chunk_seq_number='0'"), std::string::npos) << chunks[0];
    EXPECT_NE(chunks[0].find("more_group='1'"), std::string::npos) << chunks[0];
    EXPECT_NE(chunks[1].find("chunk_seq_number='1'"), std::string::npos) << chunks[1];
    EXPECT_NE(chunks[1].find("more_group='0'"), std::string::npos) << chunks[1];
    // The users are kept for the next run.
    xmpp::PersistentContactList cached;
    ASSERT_TRUE(xmpp::UserInfo::getInstance()->loadVembaContact(cached));
    EXPECT_EQ(cached.contacts_size(), 3);
}

TEST_F(ContactsLiveTest, ATwoPageSyncReplacesTheStoredBook) {
    module_->setReply(
        username_, "address_book_sync",
        "result\n<address_book_sync xmlns='xmpp:iq:vemba:1' type='standalone' next_offset='2' "
        "version='1'><contacts xmlns='xmpp:iq:vemba:1'>"
        "<contact first_name='Ada' last_name='King' account_id='a1'><email>ada@example.org</email>"
        "</contact><contact first_name='Bo' last_name='Lund'><phone_number country_code='46' "
        "subscriber_number='701234567'/></contact></contacts></address_book_sync>");
    module_->setReply(username_, "address_book_sync_at_2",
                      "result\n<address_book_sync xmlns='xmpp:iq:vemba:1' type='standalone' "
                      "version='1'><contacts xmlns='xmpp:iq:vemba:1'><contact first_name='Cy' "
                      "last_name='Moss' account_id='a3'/></contacts></address_book_sync>");
    contacts::Contact old;
    old.setFirstName("Old");
    old.setLastName("Entry");
    signIn({old}, 1);

    ASSERT_TRUE(eventually([&] {
        return ui_->completed(xmpp::CONTACTS_SOURCE_STANDALONE).has_value();
    })) << module_->requestLog();
    const UsersPayload list = *ui_->completed(xmpp::CONTACTS_SOURCE_STANDALONE);
    std::vector<std::string> shown;
    for (const xmpp::Contact& contact : list.contacts()) {
        shown.push_back(contact.first_name() + "=" + contact.account_id());
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"Bo=", "Ada=a1", "Cy=a3"}));
    EXPECT_EQ(xmpp::UserInfo::getInstance()->getAddressBookSyncType(), 1);
    EXPECT_TRUE(contacts::ContactManager::getInstance()->isAddressBookSyncIdle());

    const auto pages = requestsOf(module_->requestLog(), username_, "address_book_sync");
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_NE(pages[0].find("offset='0'"), std::string::npos) << pages[0];
    EXPECT_NE(pages[1].find("offset='2'"), std::string::npos) << pages[1];

    const std::string path = contactsFile();
    ASSERT_FALSE(path.empty());
    const std::string stored = runProtoc("zindrok.xmpp.ContactStore", path);
    for (const char* name : {"Ada", "Bo", "Cy", "ada@example.org", "701234567"}) {
        EXPECT_NE(stored.find(name), std::string::npos) << name << " in\n" << stored;
    }
    EXPECT_EQ(stored.find("Old"), std::string::npos) << stored;
}

}  // namespace
}  // namespace zindrok::xmpp_test
