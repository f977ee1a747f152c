#include "client_base/sys/clock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <thread>
#include <vector>

#include "client_base/pr/monotonic_time.h"
#include "client_base/sys/time_val.h"

namespace zindrok::pr {
namespace {

TEST(ClockTest, MonotonicTimeHoldsItsValueWhenWallTimeIsSetBack) {
    fake_clock clock(1767225600000);
    clock.install();
    monotonic_time t;
    EXPECT_EQ(t.value(), 1767225600000u);

    clock.set_wall_ms(1767225600000 - 3600000);  // back by an hour
    t.update();
    EXPECT_EQ(t.value(), 1767225600000u);
    clock.advance(3599999);
    t.update();
    EXPECT_EQ(t.value(), 1767225600000u);
    clock.advance(2);
    t.update();
    EXPECT_EQ(t.value(), 1767225600001u);
    EXPECT_EQ(steady_ms(), 1000000 + 3600001) << "steady time went on meanwhile";
}

TEST(ClockTest, MonotonicTimeNeverGoesBackAcrossThreads) {
    std::vector<std::thread> threads;
    std::atomic<bool> backwards{false};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            uint64_t last = 0;
            for (int n = 0; n < 20000; ++n) {
                monotonic_time t;
                if (t.value() < last) backwards = true;
                last = t.value();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(backwards);
}

TEST(ClockTest, TimeValArithmeticAndDecoding) {
    setenv("TZ", "UTC", 1);
    tzset();
    time_val a(1330938247, 45);  // 2012-03-05 09:04:07.045 UTC
    time_val b(1330938240, 900);
    EXPECT_EQ(a.to_msec(), 1330938247045);
    EXPECT_EQ(a - b, 6145);
    EXPECT_EQ(b - a, -6145);
    calendar_time c = decode_local_time(a);
    EXPECT_EQ(c.year, 2012);
    EXPECT_EQ(c.month, 3);
    EXPECT_EQ(c.day, 5);
    EXPECT_EQ(c.hour, 9);
    EXPECT_EQ(c.minute, 4);
    EXPECT_EQ(c.second, 7);
    EXPECT_EQ(c.msec, 45);

    time_val far(4102444800, 0);  // 2100-01-01: past 2038 without wrapping
    EXPECT_EQ(decode_local_time(far).year, 2100);

    fake_clock clock(1330938247045);
    clock.install();
    time_val now;
    now.now();
    EXPECT_EQ(now.sec, 1330938247);
    EXPECT_EQ(now.msec, 45);
}

TEST(ClockTest, WaitUntilWakesAtTheFakeDeadlineOrWhenReady) {
    fake_clock clock;
    clock.install();
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
    bool timed_out_result = true;
    bool ready_result = false;
    std::atomic<bool> first_done{false};
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lock(m);
        timed_out_result = wait_until(lock, cv, deadline_after(49LL * 24 * 3600 * 1000 + 1),
                                      [&] { return ready; });
        first_done = true;
        ready_result = wait_until(lock, cv, deadline_after(1000), [&] { return ready; });
    });
    fake_clock::wait_for_sleepers(1);
    // Past 2^32 ms: 64-bit delays do not wrap.
    clock.advance(49LL * 24 * 3600 * 1000 + 1);
    while (!first_done) std::this_thread::yield();
    fake_clock::wait_for_sleepers(1);
    {
        std::lock_guard<std::mutex> g(m);
        ready = true;
    }
    cv.notify_all();
    waiter.join();
    EXPECT_FALSE(timed_out_result);
    EXPECT_TRUE(ready_result);
    EXPECT_EQ(fake_clock::sleepers(), 0);
}

TEST(ClockTest, WaitUntilWithTheSystemClockUsesRealTime) {
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    int64_t start = steady_ms();
    EXPECT_FALSE(wait_until(lock, cv, deadline_after(5), [] { return false; }));
    EXPECT_GE(steady_ms() - start, 5);
    EXPECT_FALSE(clock_is_fake());
}

TEST(ClockTest, ListenersRunOnEveryFakeChangeUntilRemoved) {
    fake_clock clock;
    clock.install();
    int calls = 0;
    time_listener_id id = add_time_listener([&] { ++calls; });
    clock.advance(10);
    clock.set_wall_ms(5);
    EXPECT_EQ(calls, 2);
    remove_time_listener(id);
    clock.advance(10);
    EXPECT_EQ(calls, 2);
    remove_time_listener(id);  // unknown ids are ignored
}

TEST(ClockTest, UninstallingTheFakeClockRestoresTheSystemClock) {
    {
        fake_clock clock(0, 0);
        clock.install();
        EXPECT_TRUE(clock_is_fake());
        EXPECT_EQ(wall_ms(), 0);
    }
    EXPECT_FALSE(clock_is_fake());
    EXPECT_GT(wall_ms(), 1600000000000);
    EXPECT_EQ(deadline_after(kNoDeadline), kNoDeadline);
    EXPECT_EQ(deadline_after(kNoDeadline - 1), kNoDeadline);
}

TEST(ClockTest, FarRealDeadlinesDoNotOverflow) {
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    EXPECT_TRUE(wait_until(lock, cv, kNoDeadline - 5, [] { return true; }));
    EXPECT_TRUE(wait_until(lock, cv, deadline_after(int64_t{1} << 62), [] { return true; }));
}

}  // namespace
}  // namespace zindrok::pr
