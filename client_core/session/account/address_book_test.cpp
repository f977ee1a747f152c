#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "client_base/sys/clock.h"
#include "client_core/common/contacts/address_book_signature.h"
#include "client_core/common/contacts/contact_store.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/messaging/message_jingle_receiver.h"
#include "client_core/common/messaging/message_jingle_thread.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/common/util/base64.h"
#include "client_core/session/account/account_test_support.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/schema/session.pb.h"
#include "tests/standins/account_standins.h"

namespace zindrok::xmpp {
namespace {

using account_test::AccountTest;
using account_test::readFile;
using account_test::StandIns;
using account_test::writeFile;

// Records the types of the bus messages it subscribed to.
class TypeRecorder : public messaging::MessageJingleReceiver {
  public:
    using MessageJingleReceiver::MessageJingleReceiver;
    void receiveJingleMessage(messaging::MsgPtr message) override {
        std::lock_guard<std::mutex> guard(m_);
        types_.push_back(message->type());
        cv_.notify_all();
    }
    std::vector<int32_t> types() {
        std::lock_guard<std::mutex> guard(m_);
        return types_;
    }
    // No time limit: the test's own time-out ends a hang.
    void await(size_t count) {
        std::unique_lock<std::mutex> guard(m_);
        cv_.wait(guard, [&] { return types_.size() >= count; });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<int32_t> types_;
};

class ProcessorThread : public messaging::MessageJingleThread {
  public:
    using MessageJingleThread::MessageJingleThread;
    void receiveJingleMessage(messaging::MsgPtr) override {}
};

// Runs everything queued on the thread before it.
void drain(messaging::MessageJingleThread& thread) {
    std::promise<void> done;
    auto ran = done.get_future();
    thread.post([&] { done.set_value(); });
    ran.wait();
}

// The real contact store driver, with a count of its reads and stops, a
// chosen outcome and a step that runs inside each read.
class CountingStore : public contacts::ContactStoreGeneric {
  public:
    bool getAllContacts(contacts::ContactMap& out) override {
        if (duringRead) duringRead();
        ++reads;
        if (!result) return false;
        return ContactStoreGeneric::getAllContacts(out);
    }
    void stopLoadingContacts() override {
        std::lock_guard<std::mutex> guard(lock);
        ++stops;
        stopped.notify_all();
    }
    // Set before the loader threads start.
    std::atomic<bool> result{true};
    std::function<void()> duringRead;
    std::atomic<int> reads{0};
    std::mutex lock;
    std::condition_variable stopped;
    int stops = 0;  // guarded by lock
};

// The account fixture with the contact store registered before the contact
// manager exists (it looks the driver up once).
class WithContactStore : public AccountTest {
  protected:
    void SetUp() override {
        AccountTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(driver::registerDriver(&store_), driver::kRegistered);
    }
    void TearDown() override {
        AccountTest::TearDown();
        driver::unregisterDriver(&store_);
    }

    CountingStore store_;
};

// The bus with the session processor's thread and a receiver of the trigger
// message 10002 on it.
class AddressBookTest : public WithContactStore {
  protected:
    void SetUp() override {
        WithContactStore::SetUp();
        messaging::MessageRouter::initialize();
        messaging::MessageJingleThread::initialize();
        processor_ = messaging::MessageJingleThread::create<ProcessorThread>("WorkingThread");
        trigger_ = std::make_shared<TypeRecorder>(processor_, "trigger");
        processor_->addReceiver(trigger_);
        trigger_->subscribe(10002);
        firstLoad_ = std::make_shared<TypeRecorder>(processor_, "first_load");
        processor_->addReceiver(firstLoad_);
        firstLoad_->subscribe(10079);
        ASSERT_TRUE(processor_->startThread());
        StandIns::processor = processor_;
    }
    void TearDown() override {
        // Whatever the router still holds reaches the thread before it stops.
        messaging::MessageRouter::shutdown();
        processor_->stopThread();
        processor_->removeReceiver(trigger_);
        processor_->removeReceiver(firstLoad_);
        trigger_.reset();
        firstLoad_.reset();
        StandIns::processor.reset();
        processor_.reset();
        messaging::MessageJingleThread::shutdown();
        WithContactStore::TearDown();
    }

    // Ends the current load and waits for `triggers` trigger messages in
    // all; the post-load step queued before them has run by then.
    void finishLoad(UserInfo& info, size_t triggers) {
        info.stop();
        trigger_->await(triggers);
        drain(*processor_);
    }

    std::shared_ptr<ProcessorThread> processor_;
    std::shared_ptr<TypeRecorder> trigger_;
    std::shared_ptr<TypeRecorder> firstLoad_;
};

using ReloadThrottleTest = WithContactStore;

// Without a bus: the trigger messages of the loads go nowhere.
TEST_F(ReloadThrottleTest, SkipsLoadsWithoutPostStepInFakeTime) {
    // Ahead of the real wall clock, so the never-backwards reading follows it.
    pr::fake_clock clock(pr::wall_ms() + 86400000);
    clock.install();
    UserInfo info;
    info.reloadAddressBook({});
    info.stop();
    EXPECT_EQ(store_.reads, 1);

    clock.advance(3000);
    info.reloadAddressBook({});
    info.stop();
    EXPECT_EQ(store_.reads, 1);
    EXPECT_TRUE(
        logged("INFO|jingle|reloadAddressBook: Address-Book is just loaded (< 10000 "
               "msec), skip loading this time."));

    clock.advance(7000);  // 10000 after the first: still skipped
    info.reloadAddressBook({});
    info.stop();
    EXPECT_EQ(store_.reads, 1);

    clock.advance(1);  // 10001 after the first
    info.reloadAddressBook({});
    info.stop();
    EXPECT_EQ(store_.reads, 2);

    // A load with a post-load function is never skipped.
    info.reloadAddressBook([] {});
    info.stop();
    EXPECT_EQ(store_.reads, 3);
    pr::set_clock_source(nullptr);
}

TEST_F(AddressBookTest, UnregisteredUserGetsTheTriggerAfterEachLoad) {
    UserInfo info;
    info.start();  // loads with the post-load function, then load()
    finishLoad(info, 1);
    EXPECT_TRUE(info.isAddressBookLoaded());
    EXPECT_EQ(trigger_->types(), std::vector<int32_t>{10002});
    // The post-load step hands the first load to the contact manager, which
    // announces the users to the processor.
    firstLoad_->await(1);
    EXPECT_EQ(firstLoad_->types(), std::vector<int32_t>{10079});
    EXPECT_TRUE(logged("TRACE|jingle|Entering postLoadingContacts"));

    // The configured override does not decide; the stored flag does.
    installConfig()->set("device.registered", "true");
    info.reloadAddressBook([] {});
    finishLoad(info, 2);
    EXPECT_EQ(trigger_->types(), (std::vector<int32_t>{10002, 10002}));
}

// The first load at start reads the stored book and leaves its signature in
// the user's store.
TEST_F(AddressBookTest, FirstLoadReadsTheStoredBook) {
    contacts::Contact ann;
    ann.setFirstName("Ann");
    ann.setLastName("Lee");
    ann.addPhoneNumber(contacts::PhoneNumber("1", "555-1234", 2));
    {
        contacts::ContactStoreGeneric writer;
        ASSERT_TRUE(writer.addContact(ann));
    }
    UserInfo info;
    info.start();
    finishLoad(info, 1);
    EXPECT_EQ(store_.reads, 1);
    EXPECT_TRUE(contacts::ContactManager::getInstance()->isContactsLoaded());
    contacts::AddressBookSignature expected;
    expected.fold("Ann", "Lee", 0xf1fec10eu);
    EXPECT_EQ(UserInfo::getInstance()->getAbookSignature(), expected.finish());
    EXPECT_TRUE(loggedContaining("Finish loading address book, loaded "));
}

// A stop during a load reaches the contact store driver.
TEST_F(AddressBookTest, StopReachesTheDriverDuringALoad) {
    store_.duringRead = [this] {
        std::unique_lock<std::mutex> guard(store_.lock);
        store_.stopped.wait(guard, [this] { return store_.stops > 0; });
    };
    UserInfo info;
    info.reloadAddressBook([] {});
    finishLoad(info, 1);  // stops the load, which then ends
    std::lock_guard<std::mutex> guard(store_.lock);
    EXPECT_EQ(store_.stops, 1);
}

TEST_F(AddressBookTest, RegisteredUserGetsNoTrigger) {
    UserInfo info;
    info.load();
    info.setRegistered(true);
    info.reloadAddressBook({});
    info.stop();
    // The bus keeps order: a marker posted after the load arrives first.
    auto marker = std::make_shared<CatalogueMessage<10002>>(0);
    messaging::postMessage("jingle", marker);
    finishLoad(info, 1);
    EXPECT_EQ(trigger_->types().size(), 1u);
    EXPECT_TRUE(
        logged("TRACE|jingle|User is already registered no need to send the trigger message."));
}

TEST_F(AddressBookTest, FailedLoadStillMarksLoadedAndSkipsPostStep) {
    store_.result = false;
    UserInfo info;
    bool ran = false;
    info.reloadAddressBook([&ran] { ran = true; });
    finishLoad(info, 1);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(info.isAddressBookLoaded());
    EXPECT_EQ(trigger_->types(), std::vector<int32_t>{10002});
    bool logged_failure = false;
    for (const auto& line : log_->lines()) {
        logged_failure |= line.rfind("INFO|jingle|Finish loading address book, loaded ", 0) == 0 &&
                          line.size() > 2 && line.compare(line.size() - 2, 2, " 0") == 0;
    }
    EXPECT_TRUE(logged_failure);
}

// Threads of this process that have not ended (joined or not).
size_t runningThreads() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// The service may start a sync, and with it a reload, every ten seconds for
// as long as the session lasts: the loaders that ended must not pile up
// until stop (each keeps its thread's stack).
TEST_F(AddressBookTest, ReloadsJoinTheLoadersThatEnded) {
    UserInfo info;
    const size_t before = runningThreads();
    for (size_t i = 1; i <= 20; ++i) {
        info.reloadAddressBook([] {});
        trigger_->await(i);
        // No time limit: the test's own time-out ends a hang.
        while (runningThreads() > before) std::this_thread::yield();
    }
    // Only the last one, which ended after the last reload, is still held.
    EXPECT_EQ(info.loaderCount(), 1u);
    finishLoad(info, 20);
    EXPECT_EQ(info.loaderCount(), 0u);
}

PersistentContactList threeContacts() {
    PersistentContactList list;
    const char* names[] = {"ann", "bob", "cid"};
    for (const char* n : names) {
        PersistentContact* c = list.add_contacts();
        c->set_text_1(std::string(n) + "@vemba.net");
        c->set_text_2(std::string("First ") + n);
        c->set_text_3("Last");
        c->set_text_4("+1 650 555 0100");
    }
    list.mutable_contacts(1)->set_text_5("x");
    return list;
}

std::string runProtocDecode(const std::string& bytes) {
    char tmpl[] = "/tmp/vemba_contacts_XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return "mkstemp failed";
    close(fd);
    writeFile(tmpl, bytes);
    std::string command = std::string(VEMBA_PROTOC) + " -I " + VEMBA_SCHEMA_DIR +
                          " --decode=zindrok.xmpp.PersistentContactList session.proto < " + tmpl;
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        if (pclose(pipe) != 0) out += "protoc failed";
    }
    std::remove(tmpl);
    return out;
}

TEST_F(AddressBookTest, CachedContactsRoundTrip) {
    {
        UserInfo info;
        PersistentContactList list;
        EXPECT_FALSE(info.loadVembaContact(list));
        EXPECT_EQ(list.contacts_size(), 0);
        info.saveVembaContacts(threeContacts());
    }
    // The stored text is standard Base64 of the list's encoding.
    std::string text = readFile(file());
    size_t begin = text.find("<vembacontacts>");
    size_t end = text.find("</vembacontacts>");
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    std::string bytes;
    ASSERT_TRUE(util::base64_decode(text.substr(begin + 15, end - begin - 15), bytes));
    EXPECT_EQ(runProtocDecode(bytes),
              "contacts {\n  text_1: \"ann@vemba.net\"\n  text_2: \"First ann\"\n"
              "  text_3: \"Last\"\n  text_4: \"+1 650 555 0100\"\n}\n"
              "contacts {\n  text_1: \"bob@vemba.net\"\n  text_2: \"First bob\"\n"
              "  text_3: \"Last\"\n  text_4: \"+1 650 555 0100\"\n  text_5: \"x\"\n}\n"
              "contacts {\n  text_1: \"cid@vemba.net\"\n  text_2: \"First cid\"\n"
              "  text_3: \"Last\"\n  text_4: \"+1 650 555 0100\"\n}\n");

    // After a restart the list comes back whole.
    UserInfo again;
    PersistentContactList list;
    EXPECT_TRUE(again.loadVembaContact(list));
    ASSERT_EQ(list.contacts_size(), 3);
    EXPECT_EQ(list.contacts(2).text_1(), "cid@vemba.net");
    EXPECT_EQ(list.contacts(1).text_5(), "x");
    EXPECT_TRUE(logged("TRACE|jingle|Contacts Size = 3"));
}

// A cache that does not decode yields no list at all, not a partial one.
TEST_F(AddressBookTest, UnreadableCacheClearsTheList) {
    PersistentContactList full = threeContacts();
    std::string bytes;
    ASSERT_TRUE(full.SerializeToString(&bytes));
    struct Case {
        const char* what;
        std::string stored;
    } cases[] = {
        {"not base64", "@@@@"},
        {"cut short", util::base64_encode(bytes.substr(0, bytes.size() - 5))},
        {"missing required", util::base64_encode(std::string("\x0a\x02\x0a\x00", 4))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(file(), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<vembacontacts>" + c.stored +
                              "</vembacontacts>");
        UserInfo info;
        PersistentContactList list = threeContacts();
        EXPECT_FALSE(info.loadVembaContact(list));
        EXPECT_EQ(list.contacts_size(), 0);
        EXPECT_TRUE(
            logged("WARN|jingle|loadVembaContact: the cached contacts do not decode; "
                   "cache ignored"));
    }
}

// The loader thread reads and writes the store while other threads load,
// read and reload it.
TEST_F(AddressBookTest, LoaderAgainstConcurrentLoad) {
    UserInfo info;
    store_.duringRead = [&info] {
        (void)info.getDisplayName();
        (void)info.isRegistered();
    };
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 20; ++i) info.load();
    });
    threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 20; ++i) {
            (void)info.isAddressBookLoaded();
            info.setFirstName("n" + std::to_string(i));
            info.savePersonalInfo();
        }
    });
    go = true;
    for (int i = 0; i < 10; ++i) info.reloadAddressBook([] {});
    info.start();
    for (auto& t : threads) t.join();
    finishLoad(info, 11);
    EXPECT_TRUE(info.isAddressBookLoaded());
    store_.duringRead = nullptr;
}

}  // namespace
}  // namespace zindrok::xmpp

namespace zindrok::xmpp {
namespace {

// Two loads in a row, the first replaced by the second before it ends: the
// store must not go while either still runs, or its last steps touch freed
// memory (the sanitizer builds catch that).
TEST_F(ReloadThrottleTest, EveryLoaderEndsBeforeTheStoreGoes) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    store_.duringRead = [released] { released.wait(); };
    std::thread later;
    {
        UserInfo info;
        info.reloadAddressBook([] {});
        info.reloadAddressBook([] {});
        later = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            release.set_value();
        });
    }
    later.join();
    EXPECT_EQ(store_.reads, 2) << "both loaders ended before the store was destroyed";
    store_.duringRead = nullptr;
}

}  // namespace
}  // namespace zindrok::xmpp
