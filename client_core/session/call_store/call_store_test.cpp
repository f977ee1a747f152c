#include "client_core/session/call_store/call_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "client_base/log/record.h"
#include "client_base/log/vemba_log.h"
#include "client_base/log/writer.h"
#include "client_base/sys/clock.h"
#include "client_core/common/contacts/contact.h"
#include "client_core/common/contacts/contact_manager.h"
#include "client_core/common/messaging/handle_table.h"
#include "client_core/common/messaging/jingle_test_support.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/common/storage/local_storage_test_support.h"
#include "client_core/session/call_store/unread_missed_call_number.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"

namespace zindrok {

namespace contacts {
struct ContactManagerTestPeer {
    static void addUser(ContactManager& manager, const std::string& accountId, Contact user) {
        pr::scoped_lock guard(manager.mutex_);
        manager.usersByAccountId_.emplace(accountId, user);
    }
};
}  // namespace contacts

namespace callstore {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Every line's "<level>|<text>".
class LineCapture : public log::Writer {
  public:
    LineCapture() : log::Writer("callstore_capture") {}
    bool write(const log::Record& record) override {
        std::lock_guard<std::mutex> guard(lock_);
        lines_.push_back(std::string(log::levelName(record.level)) + "|" + record.text);
        return true;
    }
    bool contains(const std::string& text) {
        std::lock_guard<std::mutex> guard(lock_);
        for (const std::string& line : lines_)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    int count(const std::string& text) {
        std::lock_guard<std::mutex> guard(lock_);
        int n = 0;
        for (const std::string& line : lines_) n += line.find(text) != std::string::npos;
        return n;
    }

  private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

// The "ui" endpoint: each event as "35093:<result>:<error>:<account ids>" or
// "35117:<count>:<stamp>".
class UiInbox : public messaging::MessageReceiver {
  public:
    void receive(messaging::MsgPtr message) override {
        std::string entry = std::to_string(message->type());
        if (auto* log = messaging::payloadOf<xmpp::CallEntriesPayload>(*message)) {
            entry += ":" + std::to_string(log->result_type()) + ":" +
                     std::to_string(log->error_state()) + ":";
            for (const auto& e : log->entries()) entry += e.account_id() + ",";
            std::lock_guard<std::mutex> guard(lock_);
            logs_.push_back(*log);
        } else if (auto* unread =
                       messaging::payloadOf<xmpp::UnreadMissedCallNumberPayload>(*message)) {
            entry += ":" + std::to_string(unread->unread_count()) + ":" +
                     std::to_string(unread->unread_time());
        }
        std::lock_guard<std::mutex> guard(lock_);
        entries_.push_back(entry);
        cv_.notify_all();
    }
    // Waits (no time limit; the test's time-out ends a hang) for `count`
    // events and returns them.
    std::vector<std::string> await(size_t count) {
        std::unique_lock<std::mutex> guard(lock_);
        cv_.wait(guard, [&] { return entries_.size() >= count; });
        return entries_;
    }
    xmpp::CallEntriesPayload lastLog() {
        std::lock_guard<std::mutex> guard(lock_);
        return logs_.back();
    }

  private:
    std::mutex lock_;
    std::condition_variable cv_;
    std::vector<std::string> entries_;
    std::vector<xmpp::CallEntriesPayload> logs_;
};

class CallLogTest : public storage_test::UserFoldersTest {
  protected:
    void SetUp() override {
        UserFoldersTest::SetUp();
        if (HasFatalFailure()) return;
        std::filesystem::create_directories(folder_);
        clock_.install();
        log::initialize();
        log::removeWriter("stdout");
        capture_ = new LineCapture();
        log::addWriter_(capture_, "callstore_capture");
        log::configFromString("jingle=trace,local_storage=trace");
        contacts::Contact::initialize();
        messaging::MessageJingleThread::initialize();
        messaging::HandleTable::initialize();
        messaging::MessageRouter::initialize();
        uint32_t handle = messaging::HandleTable::getInstance()->createHandle(&ui_);
        messaging::MessageRouter::getInstance()->registerReceiver("ui", handle);
        Singleton<contacts::ContactManager>::createLock();
        Singleton<UnreadMissedCallNumber>::createLock();
        Singleton<CallStore>::createLock();
    }
    void TearDown() override {
        if (thread_) thread_->stopThread();
        Singleton<CallStore>::destroyInstanceAndLock();
        Singleton<UnreadMissedCallNumber>::destroyInstanceAndLock();
        Singleton<contacts::ContactManager>::destroyInstanceAndLock();
        messaging::MessageRouter::shutdown();
        messaging::HandleTable::shutdown();
        thread_.reset();
        messaging::MessageJingleThread::shutdown();
        contacts::Contact::shutdown();
        log::uninit();
        UserFoldersTest::TearDown();
    }

    // A processor thread whose call-log task start is recorded.
    CallStore& attachedStore() {
        thread_ = messaging::MessageJingleThread::create<messaging::testing::RecordingJingleThread>(
            "jingle", inbox_);
        thread_->startThread();
        CallStore& store = *CallStore::getInstance();
        store.attachProcessor(thread_, [this](bool clearBadge) {
            tasksStarted_.push_back(clearBadge);
            return true;
        });
        return store;
    }
    void advance(int64_t ms) {
        messaging::testing::drain(*thread_);
        clock_.advance(ms);
        messaging::testing::drain(*thread_);
    }
    // Runs `fn` on the processor thread and waits for it.
    template <class Fn>
    void onProcessor(Fn fn) {
        messaging::testing::onThread(*thread_, fn);
    }

    std::string logPath() const { return folder_ + "call_log.dat"; }

    static CallRecord call(const std::string& callId, const std::string& accountId,
                           uint64_t startTime = 1700000000) {
        CallRecord r;
        r.callId = callId;
        r.peerId = "peer-" + accountId;
        r.accountId = accountId;
        r.displayName = "Name " + accountId;
        r.firstName = r.displayName;
        r.callType = 2;
        r.startTime = startTime;
        r.duration = 42;
        return r;
    }

    pr::fake_clock clock_;
    LineCapture* capture_ = nullptr;  // owned by the log
    UiInbox ui_;
    messaging::testing::Inbox inbox_;
    std::shared_ptr<messaging::MessageJingleThread> thread_;
    std::vector<bool> tasksStarted_;  // processor thread only
};

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// --- the unread missed-call number -----------------------------------------

TEST_F(CallLogTest, UnreadNumberTakesOnlyNewerStampsAndChangedCounts) {
    auto* counter = UnreadMissedCallNumber::getInstance();
    ASSERT_NE(counter, nullptr);
    EXPECT_FALSE(counter->setCount(0));  // initial state: the count is already 0
    struct Step {
        bool local;  // setCount, else update
        uint32_t count;
        uint64_t stamp;
        bool taken;
        uint64_t storedStamp;
    };
    const Step steps[] = {
        {false, 3, 5, true, 5}, {false, 4, 5, false, 5}, {false, 3, 6, false, 5},
        {true, 0, 0, true, 6},  {false, 2, 6, false, 6}, {false, 2, 7, true, 7},
    };
    for (const Step& s : steps) {
        bool taken = s.local ? counter->setCount(s.count) : counter->update(s.count, s.stamp);
        EXPECT_EQ(taken, s.taken) << s.count << "/" << s.stamp;
        EXPECT_EQ(counter->stamp(), s.storedStamp) << s.count << "/" << s.stamp;
    }
    // At the largest stamp the count cannot advance any more.
    const uint64_t largest = std::numeric_limits<uint64_t>::max();
    EXPECT_TRUE(counter->update(9, largest));
    EXPECT_FALSE(counter->setCount(0));
    EXPECT_EQ(counter->count(), 9u);
    EXPECT_THAT(ui_.await(4), ElementsAre("35117:3:5", "35117:0:6", "35117:2:7",
                                          "35117:9:" + std::to_string(largest)));
}

// --- requests and their outcomes ------------------------------------------

TEST_F(CallLogTest, RequestPostsCachedLogThenTheOutcome) {
    struct Case {
        const char* name;
        int outcome;  // 0 reply OK, 1 failed reply, 2 no reply
        const char* second;
    };
    const Case cases[] = {
        {"reply ok", 0, "35093:1:0:a,"},
        {"reply failed", 1, "35093:0:3:a,"},
        {"no reply", 2, "35093:0:1:a,"},
    };
    CallStore& store = attachedStore();
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        onProcessor([&] { store.replaceRecords({call("1", "a")}); });
        onProcessor([&] { store.requestServerRecords(true, 0, 0); });
        advance(0);  // the task timer
        // A second request and a delete wait for the first to end.
        onProcessor([&] {
            store.requestServerRecords(false, 0, 0);
            store.handleRequest(CallStore::kDeleteAll);
        });
        EXPECT_EQ(store.state(), 1);
        if (c.outcome == 2) {
            advance(CallStore::kTimeoutMs - 1);
            EXPECT_EQ(store.state(), 1);
            advance(1);
        } else {
            onProcessor([&] { store.onResponse(c.outcome == 0); });
        }
        EXPECT_EQ(store.state(), 0);
        seen += 2;
        std::vector<std::string> events = ui_.await(seen);
        ASSERT_EQ(events.size(), seen);
        EXPECT_EQ(events[seen - 2], "35093:1:0:a,");
        EXPECT_EQ(events[seen - 1], c.second);
    }
    onProcessor([] {});
    EXPECT_THAT(tasksStarted_, ElementsAre(true, true, true));
    // A late reply changes nothing.
    onProcessor([&] { store.onResponse(true); });
    EXPECT_EQ(store.state(), 0);
    EXPECT_TRUE(capture_->contains("State 1 is not READY. Exit."));
}

TEST_F(CallLogTest, RequestWithoutXmppClientEndsByTimeout) {
    CallStore& store = attachedStore();
    store.attachProcessor(thread_, [](bool) { return false; });
    onProcessor([&] { store.requestServerRecords(false, 0, 0); });
    advance(CallStore::kTimeoutMs);
    EXPECT_THAT(ui_.await(2), ElementsAre("35093:1:0:", "35093:0:1:"));
    EXPECT_TRUE(capture_->contains("xmppClient is NULL"));
}

// The processor that runs the store's timers stops (logout of the session,
// shut-down): its armed time-out can no longer fire, so the outstanding
// request ends at once as a time-out would end it, and the next processor
// finds the store READY.
TEST_F(CallLogTest, ARequestOutstandingWhenTheProcessorGoesEndsAsATimeout) {
    CallStore& store = attachedStore();
    onProcessor([&] { store.requestServerRecords(false, 0, 0); });
    advance(0);
    EXPECT_EQ(store.state(), 1);
    store.attachProcessor(nullptr, nullptr);
    EXPECT_EQ(store.state(), 0);
    EXPECT_THAT(ui_.await(2), ElementsAre("35093:1:0:", "35093:0:1:"));
    // Detaching again, or with nothing outstanding, posts nothing more.
    store.attachProcessor(nullptr, nullptr);
    store.attachProcessor(thread_, [](bool) { return true; });
    onProcessor([&] { store.requestServerRecords(false, 0, 0); });
    EXPECT_EQ(store.state(), 1);
    EXPECT_EQ(ui_.await(3).size(), 3u);
}

// Only the store writes "call_log.dat": a missing file is looked for once,
// not at every operation, and the log kept meanwhile is what later reads see.
TEST_F(CallLogTest, AMissingCacheIsLookedForOnce) {
    CallStore& store = attachedStore();
    ASSERT_FALSE(std::filesystem::exists(logPath()));
    onProcessor([&] {
        store.sendCachedRecordsToUI(0, 0);
        store.sendCachedRecordsToUI(0, 0);
        store.onCallEnded(call("1", "a"));
        store.requestServerRecords(false, 0, 0);
    });
    store.waitForSave();
    EXPECT_EQ(capture_->count("loadFromLocalStorage_: Starting..."), 1);
    EXPECT_EQ(capture_->count("No call log from local-storage."), 1);
    EXPECT_THAT(ui_.await(4),
                ElementsAre("35093:1:0:", "35093:1:0:", "35093:1:0:a,", "35093:1:0:a,"));
}

// --- recording calls -------------------------------------------------------

TEST_F(CallLogTest, EndedCallsAreRecordedOnceAndFilledFromRegisteredUsers) {
    contacts::Contact user;
    user.setFirstName("Ann");
    user.setLastName("Lee");
    user.setContactId(17);
    user.addEmail("ann@example.org");
    user.addPhoneNumber(contacts::PhoneNumber("44", "7700900123", 2));
    contacts::ContactManagerTestPeer::addUser(*contacts::ContactManager::getInstance(), "ann",
                                              user);

    CallStore& store = *CallStore::getInstance();
    store.onCallEnded(call("c1", "ann"));
    store.onCallEnded(call("c1", "ann"));  // reported twice
    store.onCallEnded(call("c1", "bob"));  // same call id, other peer
    store.onCallEnded(call("c2", "ann"));
    std::vector<CallRecord> log = store.records();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].callId + log[0].accountId, "c2ann");
    EXPECT_EQ(log[1].callId + log[1].accountId, "c1bob");
    EXPECT_EQ(log[2].callId + log[2].accountId, "c1ann");
    const CallRecord& ann = log[2];
    EXPECT_EQ(ann.firstName, "Ann");
    EXPECT_EQ(ann.lastName, "Lee");
    EXPECT_EQ(ann.contactId, 17);
    EXPECT_EQ(ann.email, "ann@example.org");
    EXPECT_EQ(ann.phoneNumber, "7700900123");
    // An unregistered peer keeps what the call session filled.
    EXPECT_EQ(log[1].firstName, "Name bob");
    EXPECT_EQ(log[1].contactId, -1);
    EXPECT_EQ(store.getPeerIdByAccountId("ann"), "peer-ann");
    EXPECT_EQ(store.getPeerIdByAccountId("nobody"), "");
    EXPECT_THAT(ui_.await(3),
                ElementsAre("35093:1:0:ann,", "35093:1:0:bob,ann,", "35093:1:0:ann,bob,ann,"));
    EXPECT_TRUE(capture_->contains("Skip recording call_id = c1"));
    store.waitForSave();
}

TEST_F(CallLogTest, StrangersShowMarkedWhileTheLogKeepsTheirNames) {
    contacts::Contact user;
    user.setFirstName("Ann");
    user.setLastName("Lee");
    contacts::ContactManagerTestPeer::addUser(*contacts::ContactManager::getInstance(), "ann",
                                              user);
    // A contact's entry under the name a stranger gave itself; one with the
    // stranger's number; one with only its address; one with a blank name;
    // one a ringing call recorded under its label.
    CallRecord contact = call("c1", "ann");
    CallRecord numbered = call("c2", "x");
    numbered.firstName = "Ann";
    numbered.lastName = "Lee";
    numbered.phoneNumber = "6505550100";
    CallRecord addressed = call("c3", "stranger@vemba.test");
    addressed.peerId = "stranger@vemba.test";
    addressed.firstName = "\u202Eeel nnA";
    addressed.displayName = "\u202Eeel nnA";
    CallRecord blank = call("c4", "y");
    blank.firstName = blank.displayName = "\u200D\u200D";
    CallRecord rang = call("c5", "eve");
    rang.peerId = "eve@vemba.test/desk";
    rang.firstName = rang.displayName = "Not a contact: eve@vemba.test \u201CEve\u201D";
    CallStore& store = *CallStore::getInstance();
    store.replaceRecords({contact, numbered, addressed, blank, rang});
    store.sendCachedRecordsToUI(0, 0);
    store.waitForSave();

    const std::string shown[] = {"Not a contact: 6505550100 \u201CAnn Lee\u201D",
                                 "Not a contact: stranger@vemba.test \u201Ceel nnA\u201D",
                                 "Not a contact: peer-y",
                                 "Not a contact: eve@vemba.test \u201CEve\u201D"};
    const std::vector<CallRecord> listed = store.shownRecords();
    const xmpp::CallEntriesPayload sent = ui_.lastLog();
    ASSERT_EQ(listed.size(), 5u);
    ASSERT_EQ(sent.entries_size(), 5);
    EXPECT_EQ(listed[0].firstName + "|" + listed[0].lastName, "Ann|Lee");
    EXPECT_EQ(sent.entries(0).first_name() + "|" + sent.entries(0).last_name(), "Ann|Lee");
    for (size_t i = 1; i < 5; ++i) {
        EXPECT_EQ(listed[i].firstName, shown[i - 1]) << i;
        EXPECT_EQ(listed[i].displayName, shown[i - 1]) << i;
        EXPECT_EQ(listed[i].lastName, "") << i;
        const xmpp::CallEntry& entry = sent.entries(static_cast<int>(i));
        EXPECT_EQ(entry.first_name(), shown[i - 1]) << i;
        EXPECT_EQ(entry.display_name(), shown[i - 1]) << i;
        EXPECT_EQ(entry.last_name(), "") << i;
    }

    // The log and its file keep the names the service gave, so a stranger
    // who becomes a contact, and an older program, read them as they were.
    const std::vector<CallRecord> kept = store.records();
    ASSERT_EQ(kept.size(), 5u);
    EXPECT_EQ(kept[1].firstName + "|" + kept[1].lastName, "Ann|Lee");
    EXPECT_EQ(kept[2].firstName, "\u202Eeel nnA");
    EXPECT_EQ(kept[3].displayName, "\u200D\u200D");
    const std::string xpath = "xmllint --xpath 'string(/call_records)' " + logPath();
    const std::string decoded =
        run(xpath + " | base64 -d | " + VEMBA_PROTOC + " --proto_path=" + VEMBA_SCHEMA_DIR +
            " --decode=zindrok.xmpp.CallEntryList " + VEMBA_SCHEMA_DIR + "/*.proto 2>&1");
    EXPECT_THAT(decoded,
                HasSubstr("first_name: \"Ann\"\n  last_name: \"Lee\"\n  peer_id: \"peer-x\""))
        << decoded;
    EXPECT_THAT(decoded, ::testing::Not(HasSubstr("Not a contact: 6505550100"))) << decoded;
    Singleton<CallStore>::destroyInstanceAndLock();
    Singleton<CallStore>::createLock();
    CallStore& again = *CallStore::getInstance();
    again.sendCachedRecordsToUI(0, 0);
    const std::vector<CallRecord> read = again.records();
    ASSERT_EQ(read.size(), 5u);
    EXPECT_EQ(read[1].firstName + "|" + read[1].lastName, "Ann|Lee");
    // Without the number, which the cache does not read back, the stranger
    // shows by its address.
    EXPECT_EQ(again.shownRecords()[1].firstName, "Not a contact: peer-x \u201CAnn Lee\u201D");
}

// --- the cache file --------------------------------------------------------

TEST_F(CallLogTest, CacheHoldsTheNewest30AndComesBackAfterARestart) {
    {
        CallStore& store = *CallStore::getInstance();
        for (int i = 0; i < 31; ++i) {
            CallRecord r = call("c" + std::to_string(i), "u" + std::to_string(i),
                                4102444800ull + i);  // after 2100-01-01
            r.phoneNumber = "555";
            r.email = "x@y";
            r.contactId = 3;
            store.onCallEnded(r);
        }
        store.waitForSave();
    }
    // The file is the registry's XML with the Base64 of the entry list.
    const std::string xpath = "xmllint --xpath 'string(/call_records)' " + logPath();
    std::string decoded =
        run(xpath + " | base64 -d | " + VEMBA_PROTOC + " --proto_path=" + VEMBA_SCHEMA_DIR +
            " --decode=zindrok.xmpp.CallEntryList " + VEMBA_SCHEMA_DIR + "/*.proto 2>&1");
    size_t entries = 0;
    for (size_t at = decoded.find("entries {"); at != std::string::npos;
         at = decoded.find("entries {", at + 1))
        ++entries;
    EXPECT_EQ(entries, 30u) << decoded;
    EXPECT_THAT(decoded, HasSubstr("account_id: \"u30\""));
    EXPECT_THAT(decoded, ::testing::Not(HasSubstr("account_id: \"u0\"")));
    EXPECT_THAT(decoded, HasSubstr("start_time: 4102444830"));
    EXPECT_THAT(decoded, HasSubstr("peer_id: \"peer-u30\""));
    EXPECT_THAT(decoded, HasSubstr("call_id: \"c30\""));
    EXPECT_THAT(run("head -c 60 " + logPath()), HasSubstr("encoding=\"utf-8\""));

    // Restart: the cached 30 come back without phone, e-mail and contact id.
    Singleton<CallStore>::destroyInstanceAndLock();
    Singleton<CallStore>::createLock();
    CallStore& again = *CallStore::getInstance();
    again.sendCachedRecordsToUI(0, 0);
    std::vector<CallRecord> log = again.records();
    ASSERT_EQ(log.size(), 30u);
    EXPECT_EQ(log.front().accountId, "u30");
    EXPECT_EQ(log.back().accountId, "u1");
    EXPECT_EQ(log.front().peerId, "peer-u30");
    EXPECT_EQ(log.front().startTime, 4102444830ull);
    EXPECT_EQ(log.front().callType, 2);
    EXPECT_EQ(log.front().duration, 42u);
    EXPECT_EQ(log.front().phoneNumber, "");
    EXPECT_EQ(log.front().email, "");
    EXPECT_EQ(log.front().contactId, -1);
    ui_.await(32);
    EXPECT_EQ(ui_.lastLog().entries_size(), 30);
}

TEST_F(CallLogTest, ACallBeforeTheFirstReadJoinsTheCachedHistory) {
    {
        CallStore& store = *CallStore::getInstance();
        store.onCallEnded(call("old", "a"));
        store.waitForSave();
    }
    Singleton<CallStore>::destroyInstanceAndLock();
    Singleton<CallStore>::createLock();
    CallStore& again = *CallStore::getInstance();
    again.onCallEnded(call("new", "b"));
    again.waitForSave();
    std::vector<CallRecord> log = again.records();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].callId, "new");
    EXPECT_EQ(log[1].callId, "old");
}

TEST_F(CallLogTest, ClearEmptiesTheLogAndTheFileEvenDuringASave) {
    CallStore& store = *CallStore::getInstance();
    // Changes while a save runs, then a clear racing the last save: whatever
    // the interleaving, the file ends with the latest log.
    for (int i = 0; i < 10; ++i) store.onCallEnded(call("c" + std::to_string(i), "a"));
    store.waitForSave();
    EXPECT_THAT(
        run("xmllint --xpath 'string(/call_records)' " + logPath() + " | base64 -d | wc -c"),
        ::testing::Not("0\n"));
    std::vector<CallRecord> expected = store.records();
    ASSERT_EQ(expected.size(), 10u);
    Singleton<CallStore>::destroyInstanceAndLock();
    Singleton<CallStore>::createLock();
    EXPECT_EQ(CallStore::getInstance()->getPeerIdByAccountId("a"), "");
    CallStore::getInstance()->sendCachedRecordsToUI(0, 0);
    EXPECT_EQ(CallStore::getInstance()->records().size(), 10u);

    CallStore& again = *CallStore::getInstance();
    again.onCallEnded(call("c10", "b"));
    again.clear();  // may meet the save just started
    EXPECT_EQ(run("xmllint --xpath 'string(/call_records)' " + logPath()), "\n");
    again.sendCachedRecordsToUI(0, 0);
    EXPECT_TRUE(again.records().empty());
    Singleton<CallStore>::destroyInstanceAndLock();
    Singleton<CallStore>::createLock();
    CallStore::getInstance()->sendCachedRecordsToUI(0, 0);
    EXPECT_TRUE(CallStore::getInstance()->records().empty());
}

TEST_F(CallLogTest, UnreadableCacheIsKeptAsideAndTheLogStartsEmpty) {
    const std::string texts[] = {
        "not xml at all <",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<call_records>@@@@</call_records>",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<call_records>/w==</call_records>",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        Singleton<CallStore>::destroyInstanceAndLock();
        Singleton<CallStore>::createLock();
        for (const auto& entry : std::filesystem::directory_iterator(folder_))
            std::filesystem::remove(entry.path());
        storage_test::writeFile(logPath(), text);
        CallStore& store = *CallStore::getInstance();
        store.sendCachedRecordsToUI(0, 0);
        EXPECT_TRUE(store.records().empty());
        int aside = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder_))
            if (entry.path().filename().string().find("unreadable") != std::string::npos) ++aside;
        EXPECT_EQ(aside, 1);
        store.onCallEnded(call("c", "a"));
        store.waitForSave();
        EXPECT_EQ(store.records().size(), 1u);
    }
}

}  // namespace
}  // namespace callstore
}  // namespace zindrok
