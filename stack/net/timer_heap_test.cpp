#include "stack/net/timer_heap.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace stack::net {
namespace {

TEST(NetTimerHeapTest, RunsDueEntriesInTimeThenSchedulingOrder) {
    TimerHeap heap(2);  // grows past its initial capacity
    std::vector<int> ran;
    heap.schedule(30, [&] { ran.push_back(3); });
    heap.schedule(10, [&] { ran.push_back(1); });
    heap.schedule(20, [&] { ran.push_back(2); });
    heap.schedule(10, [&] { ran.push_back(11); });
    heap.schedule(99, [&] { ran.push_back(99); });
    EXPECT_EQ(heap.count(), 5u);
    EXPECT_EQ(heap.earliest_time(), 10);

    EXPECT_EQ(heap.poll(9), 0u);
    EXPECT_EQ(heap.poll(30), 4u);
    EXPECT_EQ(ran, (std::vector<int>{1, 11, 2, 3}));
    EXPECT_EQ(heap.count(), 1u);
    EXPECT_EQ(heap.earliest_time(), 99);
}

TEST(NetTimerHeapTest, IdsAreNeverReusedAndCancelHitsOnlyItsEntry) {
    TimerHeap heap;
    int fired = 0;
    const TimerHeap::Id a = heap.schedule(5, [&] { fired += 1; });
    const TimerHeap::Id b = heap.schedule(5, [&] { fired += 10; });
    EXPECT_GT(a, 0u);
    EXPECT_GT(b, a);
    EXPECT_TRUE(heap.cancel(a));
    EXPECT_FALSE(heap.cancel(a));
    EXPECT_EQ(heap.count(), 1u);
    heap.poll(5);
    EXPECT_EQ(fired, 10);
    EXPECT_FALSE(heap.cancel(b));  // already run
    const TimerHeap::Id c = heap.schedule(6, [] {});
    EXPECT_GT(c, b);
    EXPECT_FALSE(heap.earliest_time() == std::nullopt);
    EXPECT_TRUE(heap.cancel(c));
    EXPECT_EQ(heap.earliest_time(), std::nullopt);
    EXPECT_EQ(heap.count(), 0u);
}

TEST(NetTimerHeapTest, EntryScheduledByACallbackWaitsForTheNextPoll) {
    TimerHeap heap;
    int runs = 0;
    std::function<void()> rearm = [&] {
        ++runs;
        heap.schedule(0, rearm);
    };
    heap.schedule(0, rearm);
    EXPECT_EQ(heap.poll(0), 1u);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(heap.count(), 1u);
    EXPECT_EQ(heap.poll(0), 1u);
    EXPECT_EQ(runs, 2);
}

TEST(NetTimerHeapTest, CallbackMayCancelAnotherDueEntry) {
    TimerHeap heap;
    TimerHeap::Id second = 0;
    bool second_ran = false;
    heap.schedule(1, [&] { EXPECT_TRUE(heap.cancel(second)); });
    second = heap.schedule(1, [&] { second_ran = true; });
    EXPECT_EQ(heap.poll(1), 1u);
    EXPECT_FALSE(second_ran);
    EXPECT_EQ(heap.count(), 0u);
}

TEST(NetTimerHeapTest, ArmCancelCyclesDoNotAccumulate) {
    TimerHeap heap;
    heap.schedule(1'000'000, [] {});
    for (int i = 0; i < 100'000; ++i) {
        const TimerHeap::Id id = heap.schedule(500'000 + i, [] {});
        ASSERT_TRUE(heap.cancel(id));
    }
    EXPECT_EQ(heap.count(), 1u);
    EXPECT_EQ(heap.earliest_time(), 1'000'000);
    // Many live entries all fire: a large heap refuses nothing.
    int fired = 0;
    for (int i = 0; i < 5000; ++i) heap.schedule(i, [&] { ++fired; });
    EXPECT_EQ(heap.poll(1'000'000), 5001u);
    EXPECT_EQ(fired, 5000);
}

TEST(NetTimerHeapTest, ClearDropsEverythingWithoutRunningIt) {
    TimerHeap heap;
    auto owned = std::make_shared<int>(0);
    heap.schedule(1, [owned] { ++*owned; });
    heap.schedule(2, [owned] { ++*owned; });
    heap.clear();
    EXPECT_EQ(heap.count(), 0u);
    EXPECT_EQ(heap.earliest_time(), std::nullopt);
    EXPECT_EQ(heap.poll(10), 0u);
    EXPECT_EQ(owned.use_count(), 1);
    EXPECT_EQ(*owned, 0);
}

}  // namespace
}  // namespace stack::net
