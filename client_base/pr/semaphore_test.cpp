#include "client_base/pr/semaphore.h"

#include <gtest/gtest.h>

#include <thread>

#include "client_base/sys/clock.h"

namespace zindrok::pr {
namespace {

TEST(SemaphoreTest, CountsUpToItsMaximum) {
    semaphore s(1, 3);
    EXPECT_TRUE(s.trywait());
    EXPECT_FALSE(s.trywait());
    EXPECT_TRUE(s.post(3));
    EXPECT_FALSE(s.post()) << "past the maximum";
    EXPECT_FALSE(s.post(0));
    EXPECT_EQ(s.count(), 3);
    EXPECT_TRUE(s.wait());
    EXPECT_EQ(s.count(), 2);
}

TEST(SemaphoreTest, TimedWaitEndsAtTheFakeDeadline) {
    fake_clock clock;
    clock.install();
    semaphore s(0, 1);
    EXPECT_FALSE(s.wait_until(steady_ms())) << "a deadline already reached";

    bool result = true;
    std::thread waiter([&] { result = s.wait_until(deadline_after(600000)); });
    fake_clock::wait_for_sleepers(1);
    clock.advance(599999);
    EXPECT_EQ(fake_clock::sleepers(), 1) << "not yet at the deadline";
    clock.advance(1);
    waiter.join();
    EXPECT_FALSE(result);
}

TEST(SemaphoreTest, TimedWaitTakesAPostedCount) {
    fake_clock clock;
    clock.install();
    semaphore s(0, 1);
    bool result = false;
    std::thread waiter([&] { result = s.wait_until(deadline_after(1000)); });
    fake_clock::wait_for_sleepers(1);
    EXPECT_TRUE(s.post());
    waiter.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(s.count(), 0);
}

}  // namespace
}  // namespace zindrok::pr
