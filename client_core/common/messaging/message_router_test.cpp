#include "client_core/common/messaging/message_router.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "client_base/testing/eventually.h"
#include "client_core/common/messaging/handle_table.h"
#include "client_core/common/messaging/message_factory.h"
#include "client_core/common/messaging/message_jingle_thread.h"
#include "client_core/common/messaging/messaging_test_support.h"

namespace zindrok::messaging {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::LogCapture;
using testing::TestMessage;

// Deliveries seen by all receivers of a test: "<receiver>:<payload>".
class Journal {
  public:
    void add(const std::string& entry) {
        std::lock_guard<std::mutex> guard(m_);
        entries_.push_back(entry);
    }
    std::vector<std::string> entries() {
        std::lock_guard<std::mutex> guard(m_);
        return entries_;
    }
    // Waits (real time, bounded) until `count` entries are there.
    std::vector<std::string> await(size_t count) {
        vemba_testing::eventually([&] { return entries().size() >= count; },
                                  std::chrono::seconds(5));
        return entries();
    }

  private:
    std::mutex m_;
    std::vector<std::string> entries_;
};

class RecordingReceiver : public MessageReceiver {
  public:
    RecordingReceiver(std::string name, Journal& journal)
        : name_(std::move(name)), journal_(journal) {}
    void receive(MsgPtr message) override {
        journal_.add(name_ + ":" + std::to_string(static_cast<TestMessage&>(*message).payload));
        if (onReceive) onReceive(message);
    }
    std::function<void(const MsgPtr&)> onReceive;

  private:
    std::string name_;
    Journal& journal_;
};

MsgPtr message(int payload) { return std::make_shared<TestMessage>(30001, 0, payload); }

class RouterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MessageJingleThread::initialize();
        HandleTable::initialize();
        MessageRouter::initialize();
        router_ = MessageRouter::getInstance();
        table_ = HandleTable::getInstance();
    }
    void TearDown() override {
        MessageRouter::shutdown();
        HandleTable::shutdown();
        MessageJingleThread::shutdown();
    }
    // Delivers everything queued, then stops the worker.
    void drain() { router_->shutdown(true); }

    LogCapture log_;
    Journal journal_;
    MessageRouter* router_ = nullptr;
    HandleTable* table_ = nullptr;
};

TEST_F(RouterTest, DeliversByNameThenToAllInHandleOrderOnce) {
    RecordingReceiver r1("r1", journal_), r2("r2", journal_), r3("r3", journal_),
        r4("r4", journal_), r5("r5", journal_);
    for (auto* r : {&r1, &r2, &r3, &r4, &r5}) table_->createHandle(r);
    router_->registerReceiver("ui", 2);
    router_->registerReceiver("all", 5);
    router_->registerReceiver("ui", 3);
    router_->registerReceiver("all", 3);  // both: gets a "ui" message once
    router_->registerReceiver("ui", 3);   // twice: no change

    router_->postMessage("ui", message(1));
    router_->postMessage("jingle", message(2));
    router_->postMessage(std::string("nobody"), message(3));
    router_->postMessage(4u, message(4));  // by handle, whatever the names
    table_->destroyHandle(1);
    router_->postMessage(1u, message(5));  // destroyed handle: dropped
    drain();
    EXPECT_THAT(journal_.entries(),
                ElementsAre("r2:1", "r3:1", "r5:1", "r3:2", "r5:2", "r3:3", "r5:3", "r4:4"));
}

TEST_F(RouterTest, UnknownNameIsDroppedSilently) {
    router_->postMessage("ui", message(1));
    log_.clear();
    drain();
    for (const auto& line : log_.lines()) {
        EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("Dispatching"))) << line;
    }
    EXPECT_THAT(journal_.entries(), IsEmpty());
}

TEST_F(RouterTest, StopAcceptingKeepsTheQueueAndRefusesNewPosts) {
    RecordingReceiver r("r", journal_);
    uint32_t h = table_->createHandle(&r);
    router_->registerReceiver("ui", h);
    std::mutex gate;
    gate.lock();
    r.onReceive = [&](const MsgPtr&) { std::lock_guard<std::mutex> wait(gate); };
    router_->postMessage("ui", message(1));
    router_->postMessage("ui", message(2));
    router_->stopAcceptingMessages();
    router_->postMessage("ui", message(3));
    gate.unlock();
    drain();
    EXPECT_THAT(journal_.entries(), ElementsAre("r:1", "r:2"));
    EXPECT_THAT(log_.lines(),
                ::testing::Contains("TRACE|messaging|Dispatcher stop accepting messages"));
    EXPECT_THAT(log_.lines(),
                ::testing::Contains(
                    "WARN|messaging|Dispatcher can no longer accept message 't=30001;s=3'"));
}

// Ten messages queued while an eleventh is being delivered.
class ShutdownTest : public RouterTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ShutdownTest, DrainDecidesWhatHappensToTheQueue) {
    const bool drainQueue = GetParam();
    RecordingReceiver r("r", journal_);
    uint32_t h = table_->createHandle(&r);
    router_->registerReceiver("ui", h);
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, release = false;
    r.onReceive = [&](const MsgPtr& msg) {
        if (static_cast<TestMessage&>(*msg).payload != 0) return;
        std::unique_lock<std::mutex> lock(m);
        inside = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    };
    router_->postMessage("ui", message(0));
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return inside; });
    }
    for (int i = 1; i <= 10; ++i) router_->postMessage("ui", message(i));
    log_.clear();
    std::thread stopper([&] { router_->shutdown(drainQueue); });
    // The line is written under the queue lock together with the state change,
    // so once it is there the worker can only see the stopped state.
    vemba_testing::eventually(
        [&] { return log_.contains("TRACE|messaging|Dispatcher shutting down"); });
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    stopper.join();
    EXPECT_EQ(journal_.entries().size(), drainQueue ? 11u : 1u);
    EXPECT_EQ(journal_.entries().front(), "r:0");

    log_.clear();
    router_->shutdown(true);
    EXPECT_THAT(log_.lines(), ElementsAre("TRACE|messaging|Dispatcher shutting down"));
    router_->postMessage("ui", message(99));
    EXPECT_THAT(log_.lines().back(), ::testing::HasSubstr("can no longer accept"));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutDrain, ShutdownTest, ::testing::Bool());

TEST_F(RouterTest, UnregisteringLogsWhatItFinds) {
    router_->registerReceiver("ui", 3);
    router_->registerReceiver("gui", 3);
    log_.clear();
    router_->unregisterReceiver("ui", 7);
    router_->unregisterReceiver("all", 9);
    router_->unregisterReceiver("ui", 3);
    router_->unregisterReceiver("ui", 3);  // name not carried: only the first line
    EXPECT_THAT(log_.lines(),
                ElementsAre("DEBUG|messaging|Unregistering receiver ui.",
                            "DEBUG|messaging|No receiver found for component ui handle 7.",
                            "DEBUG|messaging|Unregistering receiver all.",
                            "DEBUG|messaging|Unregistering receiver ui.",
                            "DEBUG|messaging|Unregistering receiver ui."));
    router_->unregisterReceiverAll(3);
    router_->unregisterReceiver("gui", 3);
    EXPECT_EQ(log_.lines().back(), "DEBUG|messaging|No receiver found for component gui handle 3.");
}

TEST_F(RouterTest, LeftoverReceiversAreReportedAtDestruction) {
    router_->registerReceiver("ui", 2);
    router_->registerReceiver("gui", 2);
    router_->registerReceiver("all", 4);  // not counted
    log_.clear();
    MessageRouter::shutdown();
    EXPECT_THAT(log_.lines(), ElementsAre("TRACE|messaging|Message router shutdown.",
                                          "WARN|messaging|There are 1 receivers still registered.",
                                          "WARN|messaging|  Receiver 2 still in use (gui,ui)",
                                          "TRACE|messaging|Dispatcher shutting down"));
    EXPECT_EQ(MessageRouter::getInstance(), nullptr);
    log_.clear();
    postMessage("ui", std::make_shared<TestMessage>(30001, 5));
    EXPECT_THAT(log_.lines(),
                ElementsAre("WARN|messaging|No message router: message to 'ui' dropped"));
    MessageRouter::initialize();
    router_ = MessageRouter::getInstance();
}

TEST_F(RouterTest, AReceiverMayPostToItselfAndRegisterWhileReceiving) {
    RecordingReceiver r("r", journal_), late("late", journal_);
    uint32_t h = table_->createHandle(&r);
    router_->registerReceiver("ui", h);
    r.onReceive = [&](const MsgPtr& msg) {
        int payload = static_cast<TestMessage&>(*msg).payload;
        if (payload == 1) {
            router_->registerReceiver("ui", table_->createHandle(&late));
            router_->postMessage("ui", message(2));
        }
        journal_.add("end:" + std::to_string(payload));
    };
    router_->postMessage("ui", message(1));
    EXPECT_THAT(journal_.await(5), ElementsAre("r:1", "end:1", "r:2", "end:2", "late:2"));
}

// A message thread that records what it is offered.
class RecordingThread : public MessageJingleThread {
  public:
    RecordingThread() : MessageJingleThread("recording") {}
    static std::shared_ptr<RecordingThread> create() {
        auto thread = std::make_shared<RecordingThread>();
        enter(thread);
        return thread;
    }
    void offerMessage(MsgPtr message) override { offered.push_back(std::move(message)); }
    void receiveJingleMessage(MsgPtr) override {}
    std::vector<MsgPtr> offered;
};

TEST_F(RouterTest, PostsByNameAreOfferedToEveryMessageThreadAsOwnCopies) {
    MsgPtr early = message(1);
    router_->postMessage("jingle", early);  // no thread: nothing to copy
    auto one = RecordingThread::create();
    auto two = RecordingThread::create();
    EXPECT_EQ(MessageJingleThread::registeredCount(), 2u);

    MsgPtr posted = message(2);
    router_->postMessage("jingle", posted);
    router_->postMessage(7u, message(3));  // by handle: not offered
    for (auto* thread : {one.get(), two.get()}) {
        ASSERT_EQ(thread->offered.size(), 1u);
        EXPECT_NE(thread->offered[0], posted);
        EXPECT_EQ(thread->offered[0]->receiverName(), "jingle");
        EXPECT_EQ(thread->offered[0]->sequence(), posted->sequence());
    }
    EXPECT_NE(one->offered[0], two->offered[0]);

    two.reset();
    EXPECT_EQ(MessageJingleThread::registeredCount(), 1u) << "a destroyed thread leaves";
    router_->postMessage("jingle", message(4));
    EXPECT_EQ(one->offered.size(), 2u);
}

TEST_F(RouterTest, ConcurrentPostsGetUniqueSequencesAndAllArrive) {
    constexpr int kThreads = 8, kPerThread = 10000;
    std::mutex m;
    std::vector<uint64_t> seen;
    seen.reserve(kThreads * kPerThread);
    class Collector : public MessageReceiver {
      public:
        Collector(std::mutex& m, std::vector<uint64_t>& seen) : m_(m), seen_(seen) {}
        void receive(MsgPtr message) override {
            std::lock_guard<std::mutex> guard(m_);
            seen_.push_back(message->sequence());
        }
        std::mutex& m_;
        std::vector<uint64_t>& seen_;
    } collector(m, seen);
    router_->registerReceiver("ui", table_->createHandle(&collector));

    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) router_->postMessage("ui", message(i));
        });
    }
    for (auto& p : posters) p.join();
    drain();
    ASSERT_EQ(seen.size(), size_t{kThreads * kPerThread});
    std::sort(seen.begin(), seen.end());
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i + 1);
}

}  // namespace
}  // namespace zindrok::messaging
