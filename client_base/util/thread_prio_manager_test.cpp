#include "client_base/util/thread_prio_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "client_base/sys/clock.h"

namespace zindrok {

class thread_prio_manager_test_peer {
  public:
    static void set(thread_prio_manager& m, int32_t smoothed, int32_t load) {
        pr::scoped_lock guard(m.lock_);
        m.smoothed_interval_ = smoothed;
        m.load_delay_ = load;
    }
    // Waits (in real time) until a thread waits on the wake condition; its
    // time-out is counted from the clock reading of that moment.
    static void waitForWaiter(thread_prio_manager& m) {
        while (m.wake_.waiters() == 0) std::this_thread::yield();
    }
};

namespace {

std::vector<int32_t> loadDelays(thread_prio_manager& m, int32_t interval, int count) {
    std::vector<int32_t> out;
    for (int i = 0; i < count; ++i) {
        m.reportTimerInterval(interval);
        out.push_back(m.loadDelay());
    }
    return out;
}

TEST(ThreadPrioManager, LoadDelayRisesOnLateReportsAndFallsOnPromptOnes) {
    thread_prio_manager m;
    thread_prio_manager_test_peer::set(m, 40, 0);
    EXPECT_EQ(loadDelays(m, 40, 10), (std::vector<int32_t>{1, 2, 3, 5, 7, 10, 13, 17, 20, 20}));
    thread_prio_manager_test_peer::set(m, 10, 20);
    EXPECT_EQ(loadDelays(m, 10, 16),
              (std::vector<int32_t>{18, 16, 14, 12, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0}));
    // 12 to 18 ms keeps the delay; 19 to 30 raises it by 1/16.
    thread_prio_manager_test_peer::set(m, 15, 7);
    EXPECT_EQ(loadDelays(m, 15, 1), std::vector<int32_t>{7});
    thread_prio_manager_test_peer::set(m, 20, 7);
    EXPECT_EQ(loadDelays(m, 20, 1), std::vector<int32_t>{8});
    m.reset();
    EXPECT_EQ(m.loadDelay(), 0);
}

TEST(ThreadPrioManager, FrameHistoryCases) {
    thread_prio_manager m;
    for (int i = 0; i < 32; ++i) m.frameSent();
    EXPECT_EQ(m.sentCount(), 32);
    EXPECT_EQ(m.receivedCount(), 0);
    EXPECT_EQ(m.balanceDelay(), 0);
    m.frameReceived();
    EXPECT_EQ(m.sentCount(), 31);
    EXPECT_EQ(m.receivedCount(), 1);
    EXPECT_EQ(m.balanceDelay(), 1);
    for (int i = 2; i <= 5; ++i) {
        m.frameSent();
        EXPECT_EQ(m.balanceDelay(), i);
    }

    thread_prio_manager fresh;
    for (int i = 0; i < 22; ++i) fresh.frameSent();
    for (int i = 0; i < 10; ++i) fresh.frameReceived();
    EXPECT_EQ(fresh.sentCount(), 22);
    EXPECT_EQ(fresh.receivedCount(), 0);
    EXPECT_EQ(fresh.balanceDelay(), 0);
}

TEST(ThreadPrioManager, BalanceDelayShrinksWhenReceivingCatchesUpAndStaysInBounds) {
    thread_prio_manager m;
    for (int i = 0; i < 32; ++i) m.frameSent();
    for (int i = 0; i < 1000; ++i) {
        m.frameReceived();
        m.frameSent();
    }
    EXPECT_LE(m.balanceDelay(), thread_prio_manager::kMaxBalanceDelayMs);
    // Received frames pushing the sent ones out: sent falls to 18 and below
    // with 14 or more received, and the delay shrinks to 0 and stays there.
    for (int i = 0; i < 600; ++i) m.frameReceived();
    EXPECT_GE(m.balanceDelay(), 0);
    for (int i = 0; i < 32; ++i) m.frameSent();
    for (int i = 0; i < 18; ++i) m.frameReceived();
    int32_t before = m.balanceDelay();
    m.frameReceived();  // sent 13, received 19
    EXPECT_EQ(m.balanceDelay(), before > 0 ? before - 1 : 0);
}

// Runs waitAfterEncode on a thread and returns its fake-clock duration.
class WaitAfterEncode : public ::testing::Test {
  protected:
    void SetUp() override { clock_.install(); }
    void start() {
        worker_ = std::thread([this] {
            int64_t begin = pr::steady_ms();
            m_.waitAfterEncode();
            elapsed_ = pr::steady_ms() - begin;
            done_ = true;
        });
    }
    int64_t finish() {
        worker_.join();
        return elapsed_;
    }

    pr::fake_clock clock_;
    thread_prio_manager m_;
    std::thread worker_;
    std::atomic<int64_t> elapsed_{-1};
    std::atomic<bool> done_{false};
};

TEST_F(WaitAfterEncode, BusyDecoderHoldsTheEncoderForTheTimeOutAfterTheLoadDelay) {
    thread_prio_manager_test_peer::set(m_, 40, 13);
    m_.setBusy(0);
    start();
    pr::fake_clock::wait_for_sleepers(1);  // the load sleep
    clock_.advance(13);
    thread_prio_manager_test_peer::waitForWaiter(m_);
    clock_.advance(199);
    EXPECT_FALSE(done_);
    clock_.advance(1);
    EXPECT_EQ(finish(), 13 + 200);
}

TEST_F(WaitAfterEncode, ClearBusyWakesTheEncoder) {
    m_.setBusy(0);
    start();
    thread_prio_manager_test_peer::waitForWaiter(m_);
    clock_.advance(50);
    m_.clearBusy(0);
    EXPECT_EQ(finish(), 50);
}

TEST_F(WaitAfterEncode, IdleDecoderAndNoLoadReturnAtOnce) {
    start();
    EXPECT_EQ(finish(), 0);
}

TEST_F(WaitAfterEncode, BalanceSleepLastsTheBalanceDelay) {
    for (int i = 0; i < 32; ++i) m_.frameSent();
    m_.frameReceived();
    m_.frameSent();
    ASSERT_EQ(m_.balanceDelay(), 2);
    std::thread t([this] {
        int64_t begin = pr::steady_ms();
        m_.balanceSleep();
        elapsed_ = pr::steady_ms() - begin;
    });
    pr::fake_clock::wait_for_sleepers(1);
    clock_.advance(2);
    t.join();
    EXPECT_EQ(elapsed_, 2);
}

TEST(ThreadPrioManager, InstanceExistsBetweenInitializeAndShutdown) {
    EXPECT_EQ(thread_prio_manager::instance(), nullptr);
    thread_prio_manager::initialize();
    ASSERT_NE(thread_prio_manager::instance(), nullptr);
    thread_prio_manager::shutdown();
    EXPECT_EQ(thread_prio_manager::instance(), nullptr);
}

}  // namespace
}  // namespace zindrok
