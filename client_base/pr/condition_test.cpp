#include "client_base/pr/condition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "client_base/sys/clock.h"

namespace zindrok::pr {

// Reaches the condition's counters to stage states that threads reach only by
// chance of scheduling.
class condition_test_peer {
  public:
    // A grant made without releasing the semaphore, as if the signal had not
    // yet reached its release step.
    static void grant_without_token(condition& c) {
        std::lock_guard<std::mutex> g(c.guard_);
        ++c.release_count_;
        ++c.generation_;
    }
    static uint32_t generation(condition& c) {
        std::lock_guard<std::mutex> g(c.guard_);
        return c.generation_;
    }
    static int32_t tokens(condition& c) { return c.wake_.count(); }
    // The semaphore release that completes a grant made above.
    static void post_token(condition& c) { c.wake_.post(1); }
};

namespace {

class ConditionTest : public ::testing::Test {
  protected:
    void SetUp() override { clock_.install(); }

    // Starts a thread that waits (timed when ms >= 0) and records the result.
    std::thread startWaiter(std::atomic<int>* result, int64_t ms = -1) {
        std::thread t([this, result, ms] {
            m_.lock();
            bool woke = ms < 0 ? cond_.wait(m_) : cond_.timed_wait(m_, ms);
            m_.unlock();
            result->store(woke ? 1 : 0);
        });
        waitForWaiters(++expected_waiters_);
        return t;
    }

    void waitForWaiters(uint32_t n) {
        while (true) {
            m_.lock();
            uint32_t w = cond_.waiters();
            m_.unlock();
            if (w >= n) return;
            std::this_thread::yield();
        }
    }

    fake_clock clock_;
    mutex m_{"cond"};
    condition cond_;
    uint32_t expected_waiters_ = 0;
};

TEST_F(ConditionTest, SignalOrBroadcastWithoutWaitersChangesNothing) {
    cond_.signal();
    cond_.broadcast();
    EXPECT_EQ(cond_.release_count(), 0u);
    EXPECT_EQ(condition_test_peer::generation(cond_), 0u);
    EXPECT_EQ(condition_test_peer::tokens(cond_), 0);

    std::atomic<int> result{-1};
    std::thread t = startWaiter(&result, 1000);
    fake_clock::wait_for_sleepers(1);
    clock_.advance(1000);
    t.join();
    EXPECT_EQ(result, 0) << "a later waiter is not woken by an earlier signal";
    EXPECT_EQ(cond_.waiters(), 0u);
}

TEST_F(ConditionTest, TimedWaitOfZeroReturnsAtOnce) {
    m_.lock();
    EXPECT_FALSE(cond_.timed_wait(m_, 0));
    EXPECT_EQ(cond_.waiters(), 0u);
    EXPECT_TRUE(m_.unlock()) << "the mutex is held again after the wait";
    EXPECT_FALSE(m_.unlock());
}

TEST_F(ConditionTest, SignalWakesAWaiterThatHoldsTheMutexAgain) {
    std::atomic<int> result{-1};
    std::thread t = startWaiter(&result);
    cond_.signal();
    t.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(cond_.waiters(), 0u);
    EXPECT_EQ(cond_.release_count(), 0u);
}

TEST_F(ConditionTest, ANewcomerCannotTakeAnEarlierSignalsGrant) {
    std::atomic<int> older{-1};
    std::thread t1 = startWaiter(&older);
    cond_.signal();
    // The newcomer begins after the signal; whichever thread takes the token
    // first, the grant goes to the older waiter.
    std::atomic<int> newcomer{-1};
    std::thread t2([&] {
        m_.lock();
        bool woke = cond_.timed_wait(m_, 5000);
        m_.unlock();
        newcomer.store(woke ? 1 : 0);
    });
    t1.join();
    EXPECT_EQ(older, 1);
    fake_clock::wait_for_sleepers(1);
    clock_.advance(5000);
    t2.join();
    EXPECT_EQ(newcomer, 0);
    EXPECT_EQ(cond_.waiters(), 0u);
    EXPECT_EQ(cond_.release_count(), 0u);
}

TEST_F(ConditionTest, BroadcastWakesExactlyTheThreadsWaitingWhenMade) {
    std::atomic<int> results[3] = {-1, -1, -1};
    std::vector<std::thread> threads;
    for (auto& r : results) threads.push_back(startWaiter(&r));
    cond_.broadcast();
    std::atomic<int> late{-1};
    std::thread t_late([&] {
        m_.lock();
        bool woke = cond_.timed_wait(m_, 100);
        m_.unlock();
        late.store(woke ? 1 : 0);
    });
    for (auto& t : threads) t.join();
    for (auto& r : results) EXPECT_EQ(r, 1);
    fake_clock::wait_for_sleepers(1);
    clock_.advance(100);
    t_late.join();
    EXPECT_EQ(late, 0);
    EXPECT_EQ(cond_.waiters(), 0u);
}

TEST_F(ConditionTest, ATimedOutWaiterTakesAPendingGrantOfANewerGeneration) {
    std::atomic<int> result{-1};
    std::thread t = startWaiter(&result, 200);
    fake_clock::wait_for_sleepers(1);
    condition_test_peer::grant_without_token(cond_);
    clock_.advance(200);
    t.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(cond_.release_count(), 0u);
}

TEST_F(ConditionTest, ATimedOutWaiterLeavesAnOlderWaitersGrantAlone) {
    std::atomic<int> older{-1};
    std::thread t1 = startWaiter(&older);
    condition_test_peer::grant_without_token(cond_);  // for t1 only
    std::atomic<int> newcomer{-1};
    std::thread t2([&] {
        m_.lock();
        bool woke = cond_.timed_wait(m_, 300);
        m_.unlock();
        newcomer.store(woke ? 1 : 0);
    });
    fake_clock::wait_for_sleepers(1);
    clock_.advance(300);
    t2.join();
    EXPECT_EQ(newcomer, 0);
    EXPECT_EQ(cond_.release_count(), 1u) << "the grant still waits for the older thread";
    EXPECT_EQ(cond_.waiters(), 1u);
    condition_test_peer::post_token(cond_);
    t1.join();
    EXPECT_EQ(older, 1);
    EXPECT_EQ(cond_.release_count(), 0u);
    EXPECT_EQ(cond_.waiters(), 0u);
}

}  // namespace
}  // namespace zindrok::pr
