// The worker pool: worker counts, the ring's capacity, dependencies, tasks
// handed out several times, completions, the callback, the end of a pool with
// tasks pending, many dependent tasks at once, and a worker woken for every
// task that becomes runnable, or submitted while it sleeps (run under
// ThreadSanitizer).
#include "video_codec/common/codec_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace vcodec;

namespace {

// Waits are bounded so that a fault fails the test instead of hanging it.
constexpr auto kPatience = std::chrono::seconds(20);

// A gate tasks wait at until the test opens it.
class Gate {
  public:
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        cond_.notify_all();
    }
    bool pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, kPatience, [this] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool open_ = false;
};

struct Pool {
    codec_pool* pool = nullptr;
    explicit Pool(int threads, void* user = nullptr, codec_pool_callback callback = nullptr,
                  int32_t arg1 = 0, int32_t arg2 = 0) {
        codec_pool_settings s{};
        s.thread_count = threads;
        s.callback_arg1 = arg1;
        s.callback_arg2 = arg2;
        EXPECT_EQ(codec_pool_create(&pool, &s, user, callback), 0);
    }
    ~Pool() { codec_pool_destroy(pool); }
    // Takes n completions (each bounded); false when one does not come.
    bool completions(int n) {
        for (int i = 0; i < n; ++i)
            if (codec_pool_wait(pool, 20000) != 0) return false;
        return true;
    }
};

int32_t count_run(void* arg) {
    static_cast<std::atomic<int>*>(arg)->fetch_add(1);
    return 0;
}

int32_t wait_at_gate(void* arg) { return static_cast<Gate*>(arg)->pass() ? 0 : -1; }

TEST(CodecPool, WorkerCountsFromTheSettings) {
    struct {
        int asked, runs;
    } cases[] = {{0, 2}, {-3, 2}, {1, 1}, {4, 4}, {32, 32}, {40, 32}};
    for (const auto& c : cases) {
        Pool p(c.asked);
        EXPECT_EQ(codec_pool_thread_count(p.pool), c.runs) << c.asked;
    }
    codec_pool* pool = nullptr;
    ASSERT_EQ(codec_pool_create(&pool, nullptr, nullptr, nullptr), 0);  // all zeros
    EXPECT_EQ(codec_pool_thread_count(pool), 2);
    codec_pool_destroy(pool);
    codec_pool_destroy(nullptr);
    EXPECT_EQ(codec_pool_thread_count(nullptr), 0);
}

// Two tasks that can only finish together: the default pool runs two at once.
TEST(CodecPool, TheDefaultPoolRunsTwoTasksAtOnce) {
    struct Meeting {
        std::mutex mutex;
        std::condition_variable cond;
        int arrived = 0;
    } m;
    auto meet = [](void* arg) -> int32_t {
        auto* m = static_cast<Meeting*>(arg);
        std::unique_lock<std::mutex> lock(m->mutex);
        ++m->arrived;
        m->cond.notify_all();
        return m->cond.wait_for(lock, kPatience, [m] { return m->arrived == 2; }) ? 0 : -1;
    };
    Pool p(0);
    ASSERT_GE(codec_pool_submit(p.pool, nullptr, 0, 0, meet, &m), 0);
    ASSERT_GE(codec_pool_submit(p.pool, nullptr, 0, 0, meet, &m), 0);
    EXPECT_TRUE(p.completions(2));
    EXPECT_EQ(m.arrived, 2);
}

// As many tasks as workers that can only finish together, whichever way they
// become runnable: each needs a worker of its own, all woken at once.
TEST(CodecPool, EveryWorkerTakesATaskThatBecameRunnable) {
    struct Meeting {
        std::mutex mutex;
        std::condition_variable cond;
        int arrived = 0, expected = 0, alone = 0;
    };
    auto meet = [](void* arg) -> int32_t {
        auto* m = static_cast<Meeting*>(arg);
        std::unique_lock<std::mutex> lock(m->mutex);
        ++m->arrived;
        m->cond.notify_all();
        if (m->cond.wait_for(lock, kPatience, [m] { return m->arrived >= m->expected; })) return 0;
        ++m->alone;
        return -1;
    };
    enum How { kSeparate, kOneTaskManyRuns, kReleasedTogether, kReleasedOneByOne };
    for (int workers : {2, 4, 8}) {
        for (How how : {kSeparate, kOneTaskManyRuns, kReleasedTogether, kReleasedOneByOne}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, way " << how);
            Pool p(workers);
            Meeting m;
            m.expected = workers;
            Gate gate;
            int extra = 0;  // completions of tasks beside the meeting
            switch (how) {
                case kSeparate:
                    for (int i = 0; i < workers; ++i)
                        ASSERT_GE(codec_pool_submit(p.pool, nullptr, 0, 0, meet, &m), 0);
                    break;
                case kOneTaskManyRuns:
                    ASSERT_GE(codec_pool_submit(p.pool, nullptr, 0, workers, meet, &m), 0);
                    break;
                case kReleasedTogether: {
                    // All wait for one task; its end makes them runnable.
                    const int first = codec_pool_submit(p.pool, nullptr, 0, 0, wait_at_gate, &gate);
                    ASSERT_GE(first, 0);
                    const uint16_t dep = static_cast<uint16_t>(first);
                    for (int i = 0; i < workers; ++i)
                        ASSERT_GE(codec_pool_submit(p.pool, &dep, 1, 0, meet, &m), 0);
                    extra = 1;
                    gate.open();
                    break;
                }
                case kReleasedOneByOne: {
                    // Each waits for a task of its own, all on one gate; the
                    // workers that run those are the ones to meet.
                    std::vector<uint16_t> firsts;
                    for (int i = 0; i < workers; ++i) {
                        const int first =
                            codec_pool_submit(p.pool, nullptr, 0, 0, wait_at_gate, &gate);
                        ASSERT_GE(first, 0);
                        firsts.push_back(static_cast<uint16_t>(first));
                    }
                    for (uint16_t dep : firsts)
                        ASSERT_GE(codec_pool_submit(p.pool, &dep, 1, 0, meet, &m), 0);
                    extra = workers;
                    gate.open();
                    break;
                }
            }
            EXPECT_TRUE(p.completions(workers + extra));
            EXPECT_EQ(m.arrived, workers);
            EXPECT_EQ(m.alone, 0);
        }
    }
}

// Waits until `n` workers sleep for want of work; false when they do not.
bool wait_idle(codec_pool* pool, int n) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (codec_pool_idle_workers(pool) != n) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

// A task that submits another and returns at once, while the other workers
// sleep: the other goes to a sleeping worker, not to the one coming back for
// more, which would otherwise run every task of such a chain itself, one
// after the other.
struct Chain {
    codec_pool* pool = nullptr;
    std::thread::id first, second;
    int submitted = -1;

    static int32_t run_second(void* arg) {
        static_cast<Chain*>(arg)->second = std::this_thread::get_id();
        return 0;
    }
    static int32_t run_first(void* arg) {
        auto* c = static_cast<Chain*>(arg);
        c->first = std::this_thread::get_id();
        c->submitted = codec_pool_submit(c->pool, nullptr, 0, 0, run_second, c);
        return 0;
    }
};

TEST(CodecPool, ATaskSubmittedWhileOthersSleepGoesToASleepingWorker) {
    for (int workers : {2, 4}) {
        Pool p(workers);
        int same = 0;
        for (int round = 0; round < 20; ++round) {
            // Every worker sleeps from the start, and again once a round is over.
            ASSERT_TRUE(wait_idle(p.pool, workers)) << workers << " workers, round " << round;
            Chain chain;
            chain.pool = p.pool;
            ASSERT_GE(codec_pool_submit(p.pool, nullptr, 0, 0, Chain::run_first, &chain), 0);
            ASSERT_TRUE(p.completions(2));
            ASSERT_GE(chain.submitted, 0);
            same += chain.first == chain.second;
        }
        EXPECT_EQ(same, 0) << workers << " workers: rounds run on one worker";
    }
}

TEST(CodecPool, TheRingHoldsFiveHundredElevenPendingTasks) {
    Pool p(2);
    Gate gate;
    std::atomic<int> runs{0};
    const int first = codec_pool_submit(p.pool, nullptr, 0, 0, wait_at_gate, &gate);
    ASSERT_EQ(first, 0);
    const uint16_t dep = static_cast<uint16_t>(first);
    for (int i = 1; i < 511; ++i)
        ASSERT_EQ(codec_pool_submit(p.pool, &dep, 1, 0, count_run, &runs), i);
    EXPECT_EQ(codec_pool_submit(p.pool, &dep, 1, 0, count_run, &runs), CODEC_POOL_FULL);
    EXPECT_EQ(runs.load(), 0);
    gate.open();
    EXPECT_TRUE(p.completions(511));
    EXPECT_EQ(runs.load(), 510);
    // Every slot is free again, and the ring wraps.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(codec_pool_submit(p.pool, nullptr, 0, 0, count_run, &runs), (511 + i) % 512);
    EXPECT_TRUE(p.completions(3));
}

TEST(CodecPool, ATaskWaitsForItsDependencies) {
    Pool p(4);
    Gate gate;
    std::atomic<int> free_runs{0}, dependent_runs{0};
    const int blocker = codec_pool_submit(p.pool, nullptr, 0, 0, wait_at_gate, &gate);
    ASSERT_GE(blocker, 0);
    const uint16_t deps[2] = {static_cast<uint16_t>(blocker), static_cast<uint16_t>(blocker)};
    ASSERT_GE(codec_pool_submit(p.pool, deps, 2, 0, count_run, &dependent_runs), 0);
    ASSERT_GE(codec_pool_submit(p.pool, nullptr, 0, 0, count_run, &free_runs), 0);
    // The task without dependencies is handed out at once.
    EXPECT_TRUE(p.completions(1));
    EXPECT_EQ(free_runs.load(), 1);
    EXPECT_EQ(codec_pool_wait(p.pool, 0), CODEC_POOL_FULL);
    EXPECT_EQ(dependent_runs.load(), 0);
    gate.open();
    EXPECT_TRUE(p.completions(2));
    EXPECT_EQ(dependent_runs.load(), 1);
    EXPECT_EQ(codec_pool_submit(p.pool, deps, CODEC_TASK_MAX_DEPS + 1, 0, count_run, &free_runs),
              CODEC_POOL_BAD_DEPS);
}

TEST(CodecPool, ATaskSubmittedForThreeRunsRunsThreeTimes) {
    Pool p(3);
    std::atomic<int> runs{0}, after{0};
    const int slot = codec_pool_submit(p.pool, nullptr, 0, 3, count_run, &runs);
    ASSERT_GE(slot, 0);
    const uint16_t dep = static_cast<uint16_t>(slot);
    ASSERT_GE(codec_pool_submit(p.pool, &dep, 1, 0, count_run, &after), 0);
    EXPECT_TRUE(p.completions(4));
    EXPECT_EQ(runs.load(), 3);
    EXPECT_EQ(after.load(), 1);
    EXPECT_EQ(codec_pool_wait(p.pool, 0), CODEC_POOL_FULL);
}

// A task that depends on a task of several runs waits for the last run to
// end, not for the last to be handed out.
TEST(CodecPool, ADependentTaskWaitsForEveryRunOfItsDependency) {
    struct Shared {
        Gate gate;
        std::atomic<int> entered{0};
        std::atomic<bool> slow_run_done{false}, dependent_saw_it{false};
    } shared;
    auto slow_then_fast = [](void* arg) -> int32_t {
        auto* s = static_cast<Shared*>(arg);
        // The first run waits; the second ends at once.
        if (s->entered.fetch_add(1) == 0) {
            const bool passed = s->gate.pass();
            s->slow_run_done = true;
            return passed ? 0 : -1;
        }
        return 0;
    };
    auto dependent = [](void* arg) -> int32_t {
        auto* s = static_cast<Shared*>(arg);
        s->dependent_saw_it = s->slow_run_done.load();
        return 0;
    };
    Pool p(3);
    const int slot = codec_pool_submit(p.pool, nullptr, 0, 2, slow_then_fast, &shared);
    ASSERT_GE(slot, 0);
    const uint16_t dep = static_cast<uint16_t>(slot);
    ASSERT_GE(codec_pool_submit(p.pool, &dep, 1, 0, dependent, &shared), 0);
    // The fast run's completion: a dependent started now would see the slow
    // run unfinished.
    EXPECT_TRUE(p.completions(1));
    shared.gate.open();
    EXPECT_TRUE(p.completions(2));
    EXPECT_TRUE(shared.dependent_saw_it.load());
}

TEST(CodecPool, TheCallbackFollowsEveryRun) {
    struct Seen {
        std::mutex mutex;
        std::vector<std::pair<int32_t, int32_t>> args;
    } seen;
    auto callback = [](void* user, int32_t a, int32_t b) {
        auto* s = static_cast<Seen*>(user);
        std::lock_guard<std::mutex> lock(s->mutex);
        s->args.emplace_back(a, b);
    };
    std::atomic<int> runs{0};
    {
        Pool p(2, &seen, callback, 7, -9);
        ASSERT_GE(codec_pool_submit(p.pool, nullptr, 0, 2, count_run, &runs), 0);
        ASSERT_GE(codec_pool_submit(p.pool, nullptr, 0, 0, count_run, &runs), 0);
        EXPECT_TRUE(p.completions(3));
    }
    EXPECT_EQ(seen.args, (std::vector<std::pair<int32_t, int32_t>>(3, {7, -9})));
}

TEST(CodecPool, WaitingWithoutACompletionTimesOut) {
    Pool p(1);
    EXPECT_EQ(codec_pool_wait(p.pool, 0), CODEC_POOL_FULL);
    EXPECT_EQ(codec_pool_wait(p.pool, 1), CODEC_POOL_FULL);
}

TEST(CodecPool, TheCodecLockIsReentrantAndNothingWithoutAPool) {
    codec_lock(nullptr);
    codec_unlock(nullptr);
    { codec_lock_guard guard(nullptr); }
    Pool p(2);
    codec_lock(p.pool);
    codec_lock(p.pool);
    // A task taking the lock waits until the caller leaves it.
    struct Locked {
        codec_pool* pool;
        std::atomic<int> entered{0};
    } l{p.pool};
    auto take = [](void* arg) -> int32_t {
        auto* l = static_cast<Locked*>(arg);
        codec_lock_guard guard(l->pool);
        l->entered = 1;
        return 0;
    };
    ASSERT_GE(codec_pool_submit(p.pool, nullptr, 0, 0, take, &l), 0);
    EXPECT_EQ(codec_pool_wait(p.pool, 50), CODEC_POOL_FULL);
    EXPECT_EQ(l.entered.load(), 0);
    codec_unlock(p.pool);
    codec_unlock(p.pool);
    EXPECT_TRUE(p.completions(1));
    EXPECT_EQ(l.entered.load(), 1);
}

TEST(CodecPool, AnEndingPoolRunsWhatIsRunnableFirst) {
    std::atomic<int> runs{0};
    codec_pool_settings s{};
    s.thread_count = 2;
    codec_pool* pool = nullptr;
    ASSERT_EQ(codec_pool_create(&pool, &s, nullptr, nullptr), 0);
    int last = -1;
    for (int i = 0; i < 100; ++i) {
        const uint16_t dep = static_cast<uint16_t>(last);
        last = codec_pool_submit(pool, last >= 0 ? &dep : nullptr, last >= 0 ? 1 : 0, 0, count_run,
                                 &runs);
        ASSERT_GE(last, 0);
    }
    codec_pool_destroy(pool);
    EXPECT_EQ(runs.load(), 100);
}

// Chains across many workers: each task finds what it depends on finished,
// and submitting from inside a task works.
TEST(CodecPool, ManyDependentTasksRunInDependencyOrder) {
    constexpr int kChains = 6, kLength = 60;
    struct Node {
        std::atomic<int> done{0};
        Node* before = nullptr;
        std::atomic<int>* broken = nullptr;
    };
    std::vector<Node> nodes(kChains * kLength);
    std::atomic<int> broken{0};
    auto run = [](void* arg) -> int32_t {
        auto* n = static_cast<Node*>(arg);
        if (n->before && n->before->done.load() != 1) n->broken->fetch_add(1);
        n->done.store(1);
        return 0;
    };
    Pool p(8);
    std::vector<int> last(kChains, -1);
    int submitted = 0;
    for (int k = 0; k < kLength; ++k) {
        for (int c = 0; c < kChains; ++c) {
            Node& n = nodes[c * kLength + k];
            n.broken = &broken;
            n.before = k > 0 ? &nodes[c * kLength + k - 1] : nullptr;
            const uint16_t dep = static_cast<uint16_t>(last[c]);
            int slot;
            // A full ring: take a completion and try again.
            while ((slot = codec_pool_submit(p.pool, last[c] >= 0 ? &dep : nullptr,
                                             last[c] >= 0 ? 1 : 0, 0, run, &n)) ==
                   CODEC_POOL_FULL) {
                ASSERT_TRUE(p.completions(1));
                --submitted;
            }
            last[c] = slot;
            ++submitted;
        }
    }
    EXPECT_TRUE(p.completions(submitted));
    EXPECT_EQ(broken.load(), 0);
    for (const Node& n : nodes) EXPECT_EQ(n.done.load(), 1);
}

}  // namespace
