#include "stack/loop/loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "client_base/sys/clock.h"

namespace stack::loop {
namespace {

// Counts live instances, so tests see when queued data is released.
struct Counted : ItemData {
    explicit Counted(std::atomic<int>& live) : live(live) { ++live; }
    ~Counted() override { --live; }
    std::atomic<int>& live;
};

// Records the ids it receives, in order.
class Recorder : public Handler {
  public:
    ~Recorder() override { detachFromLoops(); }
    void onItem(Item& item) override {
        std::lock_guard<std::mutex> guard(lock_);
        ids_.push_back(item.id);
    }
    std::vector<uint32_t> ids() {
        std::lock_guard<std::mutex> guard(lock_);
        return ids_;
    }

  private:
    std::mutex lock_;
    std::vector<uint32_t> ids_;
};

class FnHandler : public Handler {
  public:
    explicit FnHandler(std::function<void(Item&)> fn) : fn_(std::move(fn)) {}
    ~FnHandler() override { detachFromLoops(); }
    void onItem(Item& item) override { fn_(item); }

  private:
    std::function<void(Item&)> fn_;
};

// Returns once the loop has dispatched everything due before this call.
void settle(Loop& loop) {
    FnHandler nothing([](Item&) {});
    ASSERT_TRUE(loop.send(&nothing));
}

std::vector<uint32_t> range(uint32_t from, uint32_t to) {
    std::vector<uint32_t> out;
    for (uint32_t i = from; i <= to; ++i) out.push_back(i);
    return out;
}

TEST(Loop, PostsAcceptedBeforeStartRunInOrderOnceStarted) {
    Recorder recorder;
    Loop loop("FifoLoop");
    for (uint32_t id = 1; id <= 100; ++id) ASSERT_TRUE(loop.post(&recorder, id));
    EXPECT_EQ(loop.pendingCount(), 100u);
    EXPECT_TRUE(recorder.ids().empty());
    ASSERT_TRUE(loop.start());
    settle(loop);
    EXPECT_EQ(recorder.ids(), range(1, 100));
    EXPECT_FALSE(loop.start());  // only once
}

TEST(Loop, PostsFromSeveralThreadsKeepEachPostersOrder) {
    constexpr uint32_t kThreads = 4, kPerThread = 2000;
    std::mutex lock;
    std::vector<std::vector<uint32_t>> seen(kThreads);
    FnHandler handler([&](Item& item) {
        std::lock_guard<std::mutex> guard(lock);
        seen[item.id / kPerThread].push_back(item.id % kPerThread);
    });
    Loop loop("ManyPosters");
    ASSERT_TRUE(loop.start());
    std::vector<std::thread> posters;
    for (uint32_t t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (uint32_t i = 0; i < kPerThread; ++i) loop.post(&handler, t * kPerThread + i);
        });
    }
    for (auto& p : posters) p.join();
    settle(loop);
    for (uint32_t t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], range(0, kPerThread - 1)) << t;
}

TEST(Loop, DelayedItemsRunByDueTimeFirstInFirstOutAmongEqualTimes) {
    zindrok::pr::fake_clock clock;
    clock.install();
    Recorder recorder;
    Loop loop("DelayOrder");
    ASSERT_TRUE(loop.start());
    struct Case {
        int64_t delayMs;
        uint32_t id;
    };
    for (Case c : {Case{30, 1}, Case{10, 2}, Case{20, 3}, Case{10, 4}, Case{30, 5}, Case{0, 6},
                   Case{-7, 7}}) {
        ASSERT_TRUE(loop.postDelayed(c.delayMs, &recorder, c.id));
    }
    settle(loop);
    EXPECT_EQ(recorder.ids(), (std::vector<uint32_t>{6, 7}));  // zero and negative: due at once
    clock.advance(9);
    settle(loop);
    EXPECT_EQ(recorder.ids().size(), 2u);
    clock.advance(1);
    settle(loop);
    EXPECT_EQ(recorder.ids(), (std::vector<uint32_t>{6, 7, 2, 4}));
    clock.advance(25);  // 20 and 30 both passed: by due time, then posting order
    settle(loop);
    EXPECT_EQ(recorder.ids(), (std::vector<uint32_t>{6, 7, 2, 4, 3, 1, 5}));
}

TEST(Loop, ADelayedItemRunsBeforeWhatWasPostedAfterItBecameDue) {
    // The loop starts only after the posts, as a thread that wakes up late.
    struct Case {
        const char* name;
        std::vector<std::function<void(Loop&, Recorder&, zindrok::pr::fake_clock&)>> steps;
        std::vector<uint32_t> expected;
    };
    auto delayed = [](Loop& l, Recorder& r, zindrok::pr::fake_clock&) { l.postDelayed(10, &r, 1); };
    auto posted = [](Loop& l, Recorder& r, zindrok::pr::fake_clock&) { l.post(&r, 2); };
    auto wait5 = [](Loop&, Recorder&, zindrok::pr::fake_clock& c) { c.advance(5); };
    std::vector<Case> cases = {
        {"due, then posted", {delayed, wait5, wait5, posted}, {1, 2}},
        {"posted, then due", {delayed, posted, wait5, wait5}, {2, 1}},
        {"posted before due", {delayed, wait5, posted, wait5}, {2, 1}},
    };
    for (const Case& c : cases) {
        zindrok::pr::fake_clock clock;
        clock.install();
        Recorder recorder;
        Loop loop("Timeline");
        for (auto& step : c.steps) step(loop, recorder, clock);
        ASSERT_TRUE(loop.start());
        settle(loop);
        EXPECT_EQ(recorder.ids(), c.expected) << c.name;
    }
}

TEST(Loop, HandlersComeAndGoWhileTheLoopDispatchesToThem) {
    // Each handler is destroyed on this thread while the loop may be
    // dispatching to it; the destruction must wait or purge, never leave the
    // loop with a dead handler (the sanitizers watch).
    class Busy : public Handler {
      public:
        ~Busy() override { detachFromLoops(); }
        void onItem(Item&) override { ++count_; }

      private:
        int count_ = 0;
    };
    Loop loop("Churn");
    ASSERT_TRUE(loop.start());
    for (int i = 0; i < 300; ++i) {
        auto handler = std::make_unique<Busy>();
        for (uint32_t id = 0; id < 3; ++id) loop.post(handler.get(), id);
        loop.postDelayed(1, handler.get(), 9);
        if (i % 3 == 0) std::this_thread::yield();
    }
    settle(loop);
    EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST(Loop, SeventySecondDelayRunsInFakeTime) {
    zindrok::pr::fake_clock clock;
    clock.install();
    Recorder recorder;
    Loop loop("LongDelay");
    ASSERT_TRUE(loop.start());
    auto realStart = std::chrono::steady_clock::now();
    ASSERT_TRUE(loop.postDelayed(70000, &recorder, 42));
    clock.advance(69999);
    settle(loop);
    EXPECT_TRUE(recorder.ids().empty());
    clock.advance(1);
    settle(loop);
    EXPECT_EQ(recorder.ids(), (std::vector<uint32_t>{42}));
    // Not a speed requirement: it shows that no real 70 s wait happened.
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(30));
}

TEST(Loop, LongDelaysAreClampedNeverTruncated) {
    struct Case {
        int64_t requested, expected;
    };
    for (Case c :
         {Case{-1, 0}, Case{0, 0}, Case{70000, 70000}, Case{Loop::kMaxDelayMs, Loop::kMaxDelayMs},
          Case{int64_t{1} << 31, Loop::kMaxDelayMs},
          Case{(int64_t{1} << 32) + 5, Loop::kMaxDelayMs}, Case{INT64_MAX, Loop::kMaxDelayMs}}) {
        EXPECT_EQ(Loop::clampDelay(c.requested), c.expected) << c.requested;
    }

    zindrok::pr::fake_clock clock;
    clock.install();
    Recorder recorder;
    Loop loop("Clamp");
    ASSERT_TRUE(loop.start());
    // Read as their low 32 bits these would be due at once (2^31: negative) or
    // after 5 ms.
    loop.postDelayed(int64_t{1} << 31, &recorder, 1);
    loop.postDelayed((int64_t{1} << 32) + 5, &recorder, 2);
    loop.postDelayed(INT64_MAX, &recorder, 3);
    clock.advance(Loop::kMaxDelayMs - 1);
    settle(loop);
    EXPECT_TRUE(recorder.ids().empty());
    clock.advance(1);
    settle(loop);
    EXPECT_EQ(recorder.ids(), (std::vector<uint32_t>{1, 2, 3}));
}

TEST(Loop, ClearRemovesOnlyMatchingItemsAndReleasesTheirData) {
    std::atomic<int> live{0};
    struct Case {
        const char* name;
        bool clearA;  // clear recorder a's items, else b's
        uint32_t id;
        size_t removed;
        std::vector<uint32_t> leftForA, leftForB;
    };
    // Both recorders get ids 1 and 2 posted and ids 1 and 3 delayed.
    std::vector<Case> cases = {
        {"a, id 1", true, 1, 2, {2, 3}, {1, 2, 1, 3}},
        {"a, id 3", true, 3, 1, {1, 2, 1}, {1, 2, 1, 3}},
        {"a, any id", true, kAnyId, 4, {}, {1, 2, 1, 3}},
        {"b, id 2", false, 2, 1, {1, 2, 1, 3}, {1, 1, 3}},
        {"a, absent id 9", true, 9, 0, {1, 2, 1, 3}, {1, 2, 1, 3}},
    };
    for (const Case& c : cases) {
        zindrok::pr::fake_clock clock;
        clock.install();
        Recorder a, b;
        {
            Loop loop("Clear");
            for (Recorder* r : {&a, &b}) {
                loop.post(r, 1, std::make_unique<Counted>(live));
                loop.post(r, 2, std::make_unique<Counted>(live));
                loop.postDelayed(50, r, 1, std::make_unique<Counted>(live));
                loop.postDelayed(60, r, 3, std::make_unique<Counted>(live));
            }
            EXPECT_EQ(live.load(), 8) << c.name;
            EXPECT_EQ(loop.clear(c.clearA ? &a : &b, c.id), c.removed) << c.name;
            EXPECT_EQ(live.load(), static_cast<int>(8 - c.removed)) << c.name;
            ASSERT_TRUE(loop.start());
            clock.advance(100);
            settle(loop);
            EXPECT_EQ(a.ids(), c.leftForA) << c.name;
            EXPECT_EQ(b.ids(), c.leftForB) << c.name;
        }
        EXPECT_EQ(live.load(), 0) << c.name;
    }
}

TEST(Loop, DestroyingAHandlerPurgesItsItemsFromEveryLoop) {
    std::atomic<int> live{0};
    zindrok::pr::fake_clock clock;
    clock.install();
    Recorder survivor;
    Loop first("PurgeA"), second("PurgeB");
    auto doomed = std::make_unique<Recorder>();
    for (Loop* loop : {&first, &second}) {
        loop->post(doomed.get(), 1, std::make_unique<Counted>(live));
        loop->postDelayed(10, doomed.get(), 2, std::make_unique<Counted>(live));
        loop->post(&survivor, 3);
    }
    EXPECT_EQ(live.load(), 4);
    doomed.reset();
    EXPECT_EQ(live.load(), 0);
    EXPECT_EQ(first.pendingCount(), 1u);
    EXPECT_EQ(second.pendingCount(), 1u);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(second.start());
    clock.advance(10);
    settle(first);
    settle(second);
    EXPECT_EQ(survivor.ids(), (std::vector<uint32_t>{3, 3}));
}

TEST(Loop, DestroyingAHandlerWaitsForItsDispatchOnAnotherThread) {
    std::atomic<bool> entered{false}, release{false}, finished{false};
    Loop loop("PurgeWait");
    auto handler = std::make_unique<FnHandler>([&](Item&) {
        entered = true;
        while (!release) std::this_thread::yield();
        finished = true;
    });
    loop.post(handler.get());
    ASSERT_TRUE(loop.start());
    while (!entered) std::this_thread::yield();
    bool finishedWhenDestroyed = false;
    std::thread destroyer([&] {
        handler.reset();
        finishedWhenDestroyed = finished;
    });
    // Give the destroyer time to reach the wait; the outcome does not depend
    // on it, only the chance of catching a destruction that does not wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release = true;
    destroyer.join();
    EXPECT_TRUE(finishedWhenDestroyed);
}

TEST(Loop, HandlerMayDestroyItselfWhileDispatched) {
    Loop loop("SelfDelete");
    std::atomic<int> live{0};
    FnHandler* self = nullptr;
    self = new FnHandler([&](Item&) { delete self; });
    loop.post(self, 1, std::make_unique<Counted>(live));
    loop.post(self, 2, std::make_unique<Counted>(live));  // purged by the deletion
    ASSERT_TRUE(loop.start());
    settle(loop);
    EXPECT_EQ(live.load(), 0);
}

TEST(Loop, SendWaitsForTheItemAndRunsDirectlyOnTheLoopThread) {
    Loop loop("Send");
    ASSERT_TRUE(loop.start());
    int value = 0;  // written on the loop thread, read here after send returns
    std::vector<std::string> order;
    FnHandler inner([&](Item&) { order.push_back("inner"); });
    FnHandler outer([&](Item& item) {
        value = static_cast<int>(item.id);
        order.push_back("outer-begin");
        EXPECT_TRUE(loop.isCurrent());
        EXPECT_TRUE(loop.send(&inner));  // own thread: at once, no deadlock
        order.push_back("outer-end");
    });
    EXPECT_TRUE(loop.send(&outer, 7));
    EXPECT_EQ(value, 7);
    EXPECT_EQ(order, (std::vector<std::string>{"outer-begin", "inner", "outer-end"}));
    EXPECT_FALSE(loop.isCurrent());
}

TEST(Loop, SendIsRefusedOrReleasedWhenTheItemCannotRun) {
    std::atomic<int> live{0};
    FnHandler handler([](Item&) { ADD_FAILURE() << "must not run"; });
    {
        Loop stopped("SendStopped");
        ASSERT_TRUE(stopped.start());
        stopped.stop();
        EXPECT_FALSE(stopped.send(&handler, 1, std::make_unique<Counted>(live)));
        EXPECT_EQ(live.load(), 0);
    }
    {
        // Waiting on a loop that never runs: stop releases the waiter.
        Loop idle("SendIdle");
        std::atomic<bool> result{true};
        std::thread sender(
            [&] { result = idle.send(&handler, 1, std::make_unique<Counted>(live)); });
        while (idle.pendingCount() == 0) std::this_thread::yield();
        idle.stop();
        sender.join();
        EXPECT_FALSE(result.load());
        EXPECT_EQ(live.load(), 0);
    }
    {
        // Cleared while the sender waits.
        Loop idle("SendCleared");
        std::atomic<bool> result{true};
        std::thread sender([&] { result = idle.send(&handler, 5); });
        while (idle.pendingCount() == 0) std::this_thread::yield();
        EXPECT_EQ(idle.clear(&handler, 5), 1u);
        sender.join();
        EXPECT_FALSE(result.load());
    }
}

TEST(Loop, StopRunsWhatWasPostedAndDueThenDropsTheRest) {
    std::atomic<int> live{0};
    zindrok::pr::fake_clock clock;
    clock.install();
    Recorder recorder;
    Loop loop("Stop");
    for (uint32_t id = 1; id <= 500; ++id) loop.post(&recorder, id);
    loop.postDelayed(0, &recorder, 1000);                                   // due
    loop.postDelayed(5, &recorder, 1001, std::make_unique<Counted>(live));  // not due
    ASSERT_TRUE(loop.start());
    loop.stop();
    std::vector<uint32_t> expected = range(1, 500);
    expected.push_back(1000);
    EXPECT_EQ(recorder.ids(), expected);
    EXPECT_EQ(live.load(), 0);  // the not-yet-due item was released
    EXPECT_TRUE(loop.stopping());
    EXPECT_FALSE(loop.running());

    // After stop everything is dropped and released.
    EXPECT_FALSE(loop.post(&recorder, 1, std::make_unique<Counted>(live)));
    EXPECT_FALSE(loop.postDelayed(0, &recorder, 2, std::make_unique<Counted>(live)));
    EXPECT_EQ(live.load(), 0);
    EXPECT_EQ(loop.pendingCount(), 0u);
    EXPECT_FALSE(loop.start());
    clock.advance(10);
    EXPECT_EQ(recorder.ids(), expected);
    loop.stop();  // again: nothing happens
}

TEST(Loop, StopFromTheLoopThreadEndsAfterWhatWasAlreadyPosted) {
    Recorder recorder;
    Loop loop("SelfStop");
    FnHandler stopper([&](Item&) {
        loop.stop();  // returns at once on the loop's own thread
        EXPECT_FALSE(loop.post(&recorder, 99));
    });
    loop.post(&recorder, 1);
    loop.post(&stopper);
    loop.post(&recorder, 2);
    ASSERT_TRUE(loop.start());
    loop.stop();  // joins
    EXPECT_EQ(recorder.ids(), (std::vector<uint32_t>{1, 2}));
}

TEST(Loop, ALoopThatNeverRanReleasesItsItems) {
    std::atomic<int> live{0};
    Recorder recorder;
    {
        Loop loop("NeverRan");
        loop.post(&recorder, 1, std::make_unique<Counted>(live));
        loop.postDelayed(100, &recorder, 2, std::make_unique<Counted>(live));
        EXPECT_EQ(live.load(), 2);
    }
    EXPECT_EQ(live.load(), 0);
    EXPECT_TRUE(recorder.ids().empty());
}

TEST(Loop, NullHandlerIsRefused) {
    std::atomic<int> live{0};
    Loop loop("Null");
    EXPECT_FALSE(loop.post(nullptr, 1, std::make_unique<Counted>(live)));
    EXPECT_FALSE(loop.postDelayed(5, nullptr));
    EXPECT_FALSE(loop.send(nullptr));
    EXPECT_EQ(live.load(), 0);
    EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST(Loop, TheThreadCarriesTheNameCutTo15Bytes) {
    Loop loop("MediaEngineThread");
    char name[32] = {};
    FnHandler reader([&](Item&) { pthread_getname_np(pthread_self(), name, sizeof name); });
    ASSERT_TRUE(loop.start());
    ASSERT_TRUE(loop.send(&reader));
    EXPECT_STREQ(name, "MediaEngineThre");
    EXPECT_EQ(loop.name(), "MediaEngineThread");
}

}  // namespace
}  // namespace stack::loop
