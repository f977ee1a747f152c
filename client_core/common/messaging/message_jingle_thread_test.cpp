#include "client_core/common/messaging/message_jingle_thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "client_base/sys/clock.h"
#include "client_core/common/messaging/jingle_test_support.h"
#include "stack/loop/task.h"

namespace zindrok::messaging {
namespace {

using testing::drain;
using ::testing::ElementsAre;
using testing::Inbox;
using ::testing::IsEmpty;
using testing::onThread;
using testing::RecordingJingleReceiver;
using testing::RecordingJingleThread;
using testing::testMessage;

class JingleThreadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MessageJingleThread::initialize();
        clock_.install();
        thread_ = MessageJingleThread::create<RecordingJingleThread>("WorkingThread", inbox_);
    }
    void TearDown() override {
        if (thread_) thread_->stopThread();
        thread_.reset();
        pr::set_clock_source(nullptr);
        MessageJingleThread::shutdown();
    }
    // Moves the fake clock and waits until the thread has dispatched what
    // became due.
    void advance(int64_t ms) {
        clock_.advance(ms);
        drain(*thread_);
    }
    struct TimerCounts {
        size_t scheduled, cancelled;
    };
    TimerCounts timerCounts() {
        TimerCounts counts{};
        onThread(*thread_, [&] {
            counts = {thread_->scheduledTimerCountForTest(), thread_->cancelledTimerCountForTest()};
        });
        return counts;
    }

    pr::fake_clock clock_;
    Inbox inbox_;
    std::shared_ptr<RecordingJingleThread> thread_;
};

TEST_F(JingleThreadTest, TimerIdsStartAtOneAndSkipAllOnes) {
    struct Case {
        uint32_t last;
        std::vector<uint32_t> next;
    };
    const Case cases[] = {
        {0, {1, 2}},
        {0xFFFFFFFD, {0xFFFFFFFE, 0, 1}},
        {0xFFFFFFFE, {0, 1}},
    };
    for (const auto& c : cases) {
        thread_->setLastTimerIdForTest(c.last);
        std::vector<uint32_t> got;
        for (size_t i = 0; i < c.next.size(); ++i) got.push_back(thread_->startTimer(10, [] {}));
        EXPECT_EQ(got, c.next) << "after " << c.last;
    }
}

TEST_F(JingleThreadTest, TimersFireWhenDueAndLongDelaysAreClampedNotTruncated) {
    ASSERT_TRUE(thread_->startThread());
    struct Case {
        uint64_t delay;
        int64_t notYet;  // advance (from the start) at which it has not fired
        int64_t due;     // advance at which it has fired
    };
    const Case cases[] = {
        {1000, 999, 1000},
        {0, -1, 0},
        // 2^32 + 5 must not become 5 ms: clamped to the longest delay.
        {(uint64_t{1} << 32) + 5, 0x7FFFFFFE, 0x7FFFFFFF},
        {UINT64_MAX, 0x7FFFFFFE, 0x7FFFFFFF},
    };
    for (const auto& c : cases) {
        std::atomic<bool> fired{false};
        thread_->startTimer(c.delay, [&] { fired = true; });
        drain(*thread_);  // scheduled
        if (c.notYet >= 0) {
            advance(c.notYet);
            EXPECT_FALSE(fired) << c.delay;
        }
        advance(c.due - std::max<int64_t>(c.notYet, 0));
        EXPECT_TRUE(fired) << c.delay;
        EXPECT_EQ(timerCounts().scheduled, 0u);
    }
}

TEST_F(JingleThreadTest, CancelRightAfterStartNeverRunsAndLeavesNothingBehind) {
    ASSERT_TRUE(thread_->startThread());
    std::atomic<int> runs{0};
    uint32_t id = thread_->startTimer(1000, [&] { ++runs; });
    thread_->cancelTimer(id);
    uint32_t kept = thread_->startTimer(1000, [&] { runs += 10; });
    drain(*thread_);  // both scheduled
    advance(2000);
    EXPECT_EQ(runs, 10) << "only the timer not cancelled runs";
    TimerCounts counts = timerCounts();
    EXPECT_EQ(counts.scheduled, 0u);
    EXPECT_EQ(counts.cancelled, 0u);
    thread_->cancelTimer(kept);  // fired already: no effect
    thread_->cancelTimer(777);   // never handed out
    counts = timerCounts();
    EXPECT_EQ(counts.scheduled, 0u);
    EXPECT_EQ(counts.cancelled, 0u);
}

TEST_F(JingleThreadTest, CancelFromAClosureStopsAFiringAlreadyQueuedBehindIt) {
    ASSERT_TRUE(thread_->startThread());
    std::atomic<bool> fired{false};
    uint32_t id = thread_->startTimer(100, [&] { fired = true; });
    drain(*thread_);
    onThread(*thread_, [&] {
        clock_.advance(100);  // the firing is due and waits behind this closure
        thread_->cancelTimer(id);
    });
    drain(*thread_);
    EXPECT_FALSE(fired);
    TimerCounts counts = timerCounts();
    EXPECT_EQ(counts.scheduled, 0u);
    EXPECT_EQ(counts.cancelled, 0u);
}

TEST_F(JingleThreadTest, ClosuresRunInOrderOnTheThreadAndEmptyOnesAreIgnored) {
    std::vector<int> order;  // touched only on the thread
    std::atomic<bool> onOwnThread{true};
    for (int i = 0; i < 3; ++i) {
        thread_->post([&, i] {
            order.push_back(i);
            if (!thread_->isCurrentThread()) onOwnThread = false;
        });
    }
    thread_->post(nullptr);
    EXPECT_FALSE(thread_->isCurrentThread());
    ASSERT_TRUE(thread_->startThread());
    thread_->stopThread();  // what was posted before has run by now
    EXPECT_THAT(order, ElementsAre(0, 1, 2));
    EXPECT_TRUE(onOwnThread);
    std::atomic<bool> late{false};
    thread_->post([&] { late = true; });
    thread_->startTimer(0, [&] { late = true; });
    EXPECT_FALSE(late) << "dropped after stop";
}

TEST_F(JingleThreadTest, BusMessagesBeforeStartArriveAndAfterStopAreDropped) {
    auto subscribed = std::make_shared<RecordingJingleReceiver>(thread_, "sub", inbox_);
    auto other = std::make_shared<RecordingJingleReceiver>(thread_, "other", inbox_);
    subscribed->subscribe(30021);
    other->subscribe(30043);
    MessageJingleThread::broadcastMessage(testMessage(30021, 1));
    MessageJingleThread::broadcastMessage(testMessage(30001, 2));  // nobody subscribed
    ASSERT_TRUE(thread_->startThread());
    MessageJingleThread::broadcastMessage(testMessage(30043, 3));
    inbox_.await(2);
    thread_->stopThread();
    MessageJingleThread::broadcastMessage(testMessage(30021, 4));
    EXPECT_THAT(inbox_.entries(), ElementsAre("sub:1", "other:3"));
    EXPECT_EQ(thread_->boundThread(), nullptr);
    EXPECT_EQ(subscribed->boundThread(), nullptr) << "stop unbinds attached receivers";

    thread_->removeReceiver(subscribed);
    thread_->removeReceiver(other);
    subscribed.reset();
    other.reset();
}

TEST_F(JingleThreadTest, MessagesToTheThreadItselfNeedItToRun) {
    thread_->PostMsg(testMessage(30001, 1));  // own part unbound before start
    ASSERT_TRUE(thread_->startThread());
    thread_->PostMsg(testMessage(30001, 2));
    inbox_.await(1);
    drain(*thread_);
    EXPECT_THAT(inbox_.entries(), ElementsAre("WorkingThread:2"));
}

// A task that waits for a time-out.
class WaitingTask : public stack::loop::Task {
  public:
    WaitingTask(stack::loop::TaskParent* parent, std::atomic<int>& steps,
                std::atomic<bool>& timedOut)
        : Task(parent), steps_(steps), timedOut_(timedOut) {}

  protected:
    int processStart() override {
        ++steps_;
        return kBlocked;
    }
    int onTimeout() override {
        timedOut_ = true;
        return kDone;
    }

  private:
    std::atomic<int>& steps_;
    std::atomic<bool>& timedOut_;
};

TEST_F(JingleThreadTest, RunsItsTasksWithTimeOutsInFakeTime) {
    ASSERT_TRUE(thread_->startThread());
    std::atomic<int> steps{0};
    std::atomic<bool> timedOut{false};
    onThread(*thread_, [&] {
        auto* task = new WaitingTask(thread_.get(), steps, timedOut);
        task->setTimeoutMs(70000);
        task->start();
    });
    drain(*thread_);
    EXPECT_EQ(steps, 1);
    advance(69999);
    EXPECT_FALSE(timedOut);
    advance(1);
    EXPECT_TRUE(timedOut);
    size_t children = 1;
    onThread(*thread_, [&] { children = thread_->childCount(); });
    EXPECT_EQ(children, 0u) << "finished tasks are deleted";

    onThread(*thread_, [&] { (new WaitingTask(thread_.get(), steps, timedOut))->start(); });
    thread_->stopThread();
    EXPECT_EQ(thread_->childCount(), 0u) << "stop aborts and deletes the task tree";
}

// Each step of the task posts to the other thread's own part; every delivery
// there runs that thread's tasks, which post back.
class PingTask : public stack::loop::Task {
  public:
    PingTask(stack::loop::TaskParent* parent, MessageJingleThread& peer, int count)
        : Task(parent), peer_(peer), left_(count) {}

  protected:
    int processStart() override {
        if (left_-- <= 0) return kDone;
        peer_.PostMsg(testMessage(30001, left_));
        return kStart;  // stays runnable: stepped again after the next delivery
    }

  private:
    MessageJingleThread& peer_;
    int left_;
};

TEST(JingleThreadPairTest, TwoThreadsPostingToEachOtherDoNotDeadlock) {
    constexpr int kMessages = 5000;
    MessageJingleThread::initialize();
    Inbox inboxA, inboxB;
    auto a = MessageJingleThread::create<RecordingJingleThread>("A", inboxA);
    auto b = MessageJingleThread::create<RecordingJingleThread>("B", inboxB);
    ASSERT_TRUE(a->startThread());
    ASSERT_TRUE(b->startThread());
    a->post([&] { (new PingTask(a.get(), *b, kMessages))->start(); });
    b->post([&] { (new PingTask(b.get(), *a, kMessages))->start(); });
    // Outside posters add to the load on both locks.
    std::thread poster([&] {
        for (int i = 0; i < 200; ++i) {
            a->PostMsg(testMessage(30002, i));
            b->PostMsg(testMessage(30002, i));
        }
    });
    poster.join();
    inboxA.await(kMessages + 200);
    inboxB.await(kMessages + 200);
    a->stopThread();
    b->stopThread();
    EXPECT_EQ(inboxA.entries().size(), size_t{kMessages + 200});
    EXPECT_EQ(inboxB.entries().size(), size_t{kMessages + 200});
    a.reset();
    b.reset();
    MessageJingleThread::shutdown();
}

}  // namespace
}  // namespace zindrok::messaging
