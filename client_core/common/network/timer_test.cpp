#include "client_core/common/network/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client_core/common/network/test_support.h"

namespace zindrok::network {
namespace {

using testing::eventually;
using testing::FakeClockNetworkTest;
using testing::logged;
using testing::NetworkTest;
using testing::run_on_poll;

TEST_F(FakeClockNetworkTest, TimerOfOnePointFiveSecondsFiresOnceAndTheLoopWaitsForIt) {
    std::atomic<int> fired{0};
    auto t = timer::create(service_);
    t->async_wait(pr::time_val(1, 500), [&] {
        EXPECT_TRUE(service_->in_service_thread());
        ++fired;
    });
    ASSERT_TRUE(eventually([] { return logged("pj io queue polling with interval (1, 500)"); }));
    clock_->advance(1499);
    settle();
    EXPECT_EQ(fired, 0);
    clock_->advance(1);
    ASSERT_TRUE(eventually([&] { return fired == 1; }));
    clock_->advance(60'000);
    settle();
    EXPECT_EQ(fired, 1);
    ASSERT_TRUE(eventually([] { return logged("pj io queue polling with interval (-1, -1)"); }));
}

TEST_F(FakeClockNetworkTest, ZeroDelayTimerFiresOnTheNextLoopIteration) {
    auto t = timer::create(service_);
    std::atomic<int> fired{0};
    run_on_poll(service_, [&] {
        t->async_wait(0u, [&] { ++fired; });
        EXPECT_EQ(fired, 0);  // never inside async_wait
    });
    ASSERT_TRUE(eventually([&] { return fired == 1; }));
}

TEST_F(FakeClockNetworkTest, HandlerMayReArmItsOwnTimer) {
    auto t = timer::create(service_);
    std::atomic<int> first{0}, second{0};
    t->async_wait(100u, [&] {
        t->async_wait(200u, [&] { ++second; });
        ++first;  // after re-arming, so the test's next clock step cannot come first
    });
    run_on_poll(service_, [] {});
    clock_->advance(100);
    ASSERT_TRUE(eventually([&] { return first == 1; }));
    clock_->advance(199);
    settle();
    EXPECT_EQ(second, 0);
    clock_->advance(1);
    ASSERT_TRUE(eventually([&] { return second == 1; }));
    EXPECT_EQ(first, 1);
}

TEST_F(FakeClockNetworkTest, CancelledTimerNeverRuns) {
    auto on_poll = timer::create(service_);
    auto from_other = timer::create(service_);
    std::atomic<int> fired{0};
    run_on_poll(service_, [&] { on_poll->async_wait(pr::time_val(2, 0), [&] { ++fired; }); });
    clock_->advance(1000);
    run_on_poll(service_, [&] { on_poll->cancel(); });
    // Both posted from this thread, in this order: the timer ends unarmed.
    from_other->async_wait(10u, [&] { ++fired; });
    from_other->cancel();
    on_poll->cancel();  // cancelling an unarmed timer does nothing
    clock_->advance(5000);
    run_on_poll(service_, [&] { EXPECT_EQ(service_->timer_heap().count(), 0u); });
    EXPECT_EQ(fired, 0);
}

TEST_F(FakeClockNetworkTest, DroppedArmedTimerStillFiresThenIsFreed) {
    std::atomic<int> fired{0};
    std::weak_ptr<timer> watch;
    {
        auto t = timer::create(service_);
        watch = t;
        t->async_wait(50u, [&] { ++fired; });
    }
    run_on_poll(service_, [] {});
    EXPECT_FALSE(watch.expired());
    clock_->advance(50);
    ASSERT_TRUE(eventually([&] { return fired == 1; }));
    run_on_poll(service_, [] {});
    EXPECT_TRUE(watch.expired());
}

TEST_F(FakeClockNetworkTest, WorkPostedByAHandlerRunsBeforeTheNextTimer) {
    auto a = timer::create(service_);
    auto b = timer::create(service_);
    std::atomic<bool> posted_ran{false}, seen_by_b{false};
    run_on_poll(service_, [&] {
        a->async_wait(10u, [&] { service_->post([&] { posted_ran = true; }); });
        b->async_wait(10u, [&] { seen_by_b = posted_ran.load(); });
    });
    clock_->advance(10);
    ASSERT_TRUE(eventually([&] { return posted_ran && seen_by_b; }));
}

// a and b share a deadline; c arms a timer for now from its handler; d is a
// bare heap entry (as the protocol stacks arm them) whose work goes through
// the handler queue and arms a timer for now from there.
TEST_F(FakeClockNetworkTest, SteppedTimeRunsEveryTimerAtItsDeadlineBeforeTheNextStep) {
    using Fired = std::vector<std::pair<std::string, int64_t>>;  // name, fake ms since start
    struct Case {
        const char* text;
        int64_t step_ms;
        Fired expected;
    };
    const Case cases[] = {
        // Timers armed by the ones that fire come after them all.
        {"one step",
         100,
         {{"a", 100}, {"b", 100}, {"c", 100}, {"d", 100}, {"e", 100}, {"c+0", 100}, {"d+0", 100}}},
        {"steps of 10",
         10,
         {{"a", 10}, {"b", 10}, {"c", 30}, {"c+0", 30}, {"d", 50}, {"d+0", 50}, {"e", 70}}},
        {"steps of 7",
         7,
         {{"a", 14}, {"b", 14}, {"c", 35}, {"c+0", 35}, {"d", 56}, {"d+0", 56}, {"e", 70}}},
        {"steps of 1",
         1,
         {{"a", 10}, {"b", 10}, {"c", 30}, {"c+0", 30}, {"d", 50}, {"d+0", 50}, {"e", 70}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::mutex lock;
        Fired fired;
        const int64_t start = pr::steady_ms();
        auto record = [&](const char* name) {
            std::lock_guard<std::mutex> guard(lock);
            fired.emplace_back(name, pr::steady_ms() - start);
        };
        std::vector<std::shared_ptr<timer>> timers;
        for (int i = 0; i < 6; ++i) timers.push_back(timer::create(service_));
        run_on_poll(service_, [&] {
            timers[0]->async_wait(10u, [&] { record("a"); });
            timers[1]->async_wait(10u, [&] { record("b"); });
            timers[2]->async_wait(30u, [&] {
                record("c");
                timers[3]->async_wait(0u, [&] { record("c+0"); });
            });
            service_->timer_heap().schedule(start + 50, [&] {
                record("d");
                service_->post([&] { timers[4]->async_wait(0u, [&] { record("d+0"); }); });
            });
            timers[5]->async_wait(70u, [&] { record("e"); });
        });
        // At every look, each timer due by then has fired, and no other.
        advance_until(
            [&] {
                const int64_t elapsed = pr::steady_ms() - start;
                Fired due;
                for (const auto& entry : c.expected) {
                    if (entry.second <= elapsed) due.push_back(entry);
                }
                std::lock_guard<std::mutex> guard(lock);
                EXPECT_EQ(fired, due) << "at " << elapsed << " ms";
                return fired == c.expected;
            },
            200, c.step_ms);
        // Nothing fires twice.
        clock_->advance(1000);
        settle();
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(fired, c.expected);
    }
}

TEST_F(NetworkTest, ShortTimerFiresInRealTime) {
    std::atomic<int> fired{0};
    auto t = timer::create(service_);
    t->async_wait(20u, [&] { ++fired; });
    ASSERT_TRUE(eventually([&] { return fired == 1; }));
}

}  // namespace
}  // namespace zindrok::network
