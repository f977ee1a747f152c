#include "video_codec/common/codec_pool.h"

#include <alloca.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "video_codec/common/codec_event.h"
#include "video_codec/common/picture.h"

namespace vcodec {

namespace {

// One 128-byte slot of the task area.
struct codec_task {
    int32_t runs_left;  // hand-outs still to come
    int32_t handed;     // of them, set aside for woken workers
    codec_task_fn fn;
    void* arg;
    uint16_t dep_count;
    uint16_t deps[CODEC_TASK_MAX_DEPS];
};
static_assert(sizeof(codec_task) <= 128, "a task fits its slot");

struct alignas(128) task_slot {
    codec_task task;
};

// Ring header, then the states (1 pending, 0 done or free), then the records.
struct task_area {
    uint32_t tail;  // oldest slot not yet done
    uint32_t head;  // next slot to fill
    alignas(128) uint8_t state[CODEC_POOL_SLOTS];
    uint16_t running[CODEC_POOL_SLOTS];  // runs handed out and not yet completed
    task_slot slots[CODEC_POOL_SLOTS];
};

// Shared by every pool: successive workers start at different stack depths,
// so that their hot locals do not share cache sets. Only the spread matters.
std::atomic<uint32_t> stack_spread{0};

}  // namespace

struct codec_pool {
    uint32_t thread_count = 0;
    std::thread threads[CODEC_POOL_MAX_THREADS];
    codec_event events[CODEC_POOL_MAX_THREADS];
    task_area* area = nullptr;
    std::mutex ring_lock;
    std::recursive_mutex codec_lock;
    codec_pool_settings settings{};
    bool stopping = false;  // ring lock
    // Workers that found nothing runnable and sleep on their events, one bit
    // each (ring lock). A wake-up goes to one of them per task that became
    // runnable and takes it out, so the next wake-up picks another.
    uint32_t idle = 0;
    // The slot whose hand-out a woken worker takes (kNoHandOff: none), set
    // aside from the others (ring lock): a worker that is running already
    // would otherwise take it as it comes back for more, and the tasks of a
    // caller that submits one at a time would all run on it, one after the
    // other, while the worker woken for them finds nothing.
    uint16_t hand_off[CODEC_POOL_MAX_THREADS];
    // Completed runs not yet taken by codec_pool_wait. A plain lock and
    // condition: the standard semaphore's timed wait spins and yields, and
    // after a wake-up may sleep on in growing steps, while the caller waits
    // for every picture.
    std::mutex completion_lock;
    std::condition_variable completion_cond;
    uint32_t completions = 0;  // completion_lock
    codec_pool_callback callback = nullptr;
    void* user = nullptr;
};

namespace {

constexpr uint16_t kNoHandOff = 0xffff;

uint32_t free_slots(const task_area* a) {
    int32_t d = static_cast<int32_t>(a->tail) - static_cast<int32_t>(a->head);
    if (d <= 0) d += CODEC_POOL_SLOTS;
    return static_cast<uint32_t>(d - 1);
}

void wake_all(codec_pool* pool) {
    for (uint32_t i = 0; i < pool->thread_count; ++i) pool->events[i].set();
}

// Takes up to n sleeping workers out of the idle set and returns their bits;
// the caller sets their events once the ring lock is released. Ring lock held.
uint32_t pick_idle(codec_pool* pool, uint32_t n) {
    uint32_t picked = 0;
    for (uint32_t idle = pool->idle; n > 0 && idle != 0; --n) {
        const uint32_t bit = idle & (~idle + 1);
        picked |= bit;
        idle &= ~bit;
    }
    pool->idle &= ~picked;
    return picked;
}

// Sets a hand-out of `slot` aside for each worker in `picked`. Ring lock held.
void hand_off(codec_pool* pool, uint32_t slot, uint32_t picked) {
    codec_task& t = pool->area->slots[slot].task;
    for (uint32_t i = 0; picked != 0; ++i, picked >>= 1) {
        if ((picked & 1) == 0) continue;
        pool->hand_off[i] = static_cast<uint16_t>(slot);
        ++t.handed;
    }
}

void wake(codec_pool* pool, uint32_t picked) {
    for (uint32_t i = 0; picked != 0; ++i, picked >>= 1)
        if (picked & 1) pool->events[i].set();
}

bool deps_done(const task_area* a, const codec_task& t) {
    for (uint16_t d = 0; d < t.dep_count; ++d)
        if (a->state[t.deps[d]] == 1) return false;
    return true;
}

// Hand-outs that the end of `slot` made runnable: those of pending tasks that
// waited for it and wait for nothing else now. Ring lock held.
uint32_t released_by(const task_area* a, uint32_t slot) {
    uint32_t runs = 0;
    for (uint32_t s = a->tail; s != a->head; s = (s + 1) % CODEC_POOL_SLOTS) {
        if (a->state[s] != 1) continue;
        const codec_task& t = a->slots[s].task;
        if (t.runs_left <= 0) continue;
        bool waited = false;
        for (uint16_t d = 0; d < t.dep_count && !waited; ++d) waited = t.deps[d] == slot;
        if (waited && deps_done(a, t)) runs += static_cast<uint32_t>(t.runs_left);
    }
    return runs;
}

void take(task_area* a, uint32_t s, codec_task_fn* fn, void** arg) {
    codec_task& t = a->slots[s].task;
    *fn = t.fn;
    *arg = t.arg;
    --t.runs_left;
    ++a->running[s];
}

// For worker `index`: the hand-out set aside for it, else the first pending
// slot from the tail whose dependencies are done and which has a hand-out
// nobody was woken for; its function and argument are handed out. Ring lock
// held.
uint32_t fetch(codec_pool* pool, uint32_t index, codec_task_fn* fn, void** arg) {
    task_area* a = pool->area;
    if (pool->hand_off[index] != kNoHandOff) {
        const uint32_t s = pool->hand_off[index];
        pool->hand_off[index] = kNoHandOff;
        --a->slots[s].task.handed;
        take(a, s, fn, arg);
        return s;
    }
    for (uint32_t s = a->tail; s != a->head; s = (s + 1) % CODEC_POOL_SLOTS) {
        if (a->state[s] != 1) continue;
        codec_task& t = a->slots[s].task;
        if (t.runs_left - t.handed <= 0 || !deps_done(a, t)) continue;
        take(a, s, fn, arg);
        return s;
    }
    return pool->stopping ? CODEC_POOL_STOP : CODEC_POOL_NOTHING;
}

// A run of the task in `slot` has completed: once no hand-out is left and
// no run is still going the slot is done, and the tail moves past done slots.
// Returns the hand-outs that became runnable. Ring lock held.
uint32_t complete(codec_pool* pool, uint32_t slot) {
    task_area* a = pool->area;
    --a->running[slot];
    if (a->slots[slot].task.runs_left > 0 || a->running[slot] > 0) return 0;
    a->state[slot] = 0;
    while (a->tail != a->head && a->state[a->tail] == 0) a->tail = (a->tail + 1) % CODEC_POOL_SLOTS;
    return released_by(a, slot);
}

void worker_loop(codec_pool* pool, uint32_t index) {
    const uint32_t self = 1u << index;
    for (;;) {
        // A missed wake-up costs at most this long.
        pool->events[index].wait_for(30);
        for (;;) {
            codec_task_fn fn = nullptr;
            void* arg = nullptr;
            uint32_t slot;
            {
                std::lock_guard<std::mutex> lock(pool->ring_lock);
                pool->idle &= ~self;
                slot = fetch(pool, index, &fn, &arg);
                // Marked under the lock that submissions take: a task
                // submitted after this finds the worker and sets its event,
                // which the wait above then returns on at once.
                if (slot == CODEC_POOL_NOTHING) pool->idle |= self;
            }
            if (slot == CODEC_POOL_STOP) return;
            if (slot == CODEC_POOL_NOTHING) break;
            fn(arg);
            uint32_t picked;
            {
                std::lock_guard<std::mutex> lock(pool->ring_lock);
                const uint32_t runnable = complete(pool, slot);
                // This worker fetches again at once and takes one of them.
                picked = runnable > 1 ? pick_idle(pool, runnable - 1) : 0;
            }
            wake(pool, picked);
            if (pool->callback)
                pool->callback(pool->user, pool->settings.callback_arg1,
                               pool->settings.callback_arg2);
            {
                std::lock_guard<std::mutex> lock(pool->completion_lock);
                ++pool->completions;
            }
            pool->completion_cond.notify_one();
        }
    }
}

void worker_main(codec_pool* pool, uint32_t index) {
    char name[16];
    std::snprintf(name, sizeof name, "codec worker %u", index);
    pthread_setname_np(pthread_self(), name);
    const uint32_t spread = stack_spread.fetch_add(1, std::memory_order_relaxed) % 16;
    void* gap = alloca(spread * 4096 + 16);
    asm volatile("" : : "r"(gap) : "memory");
    worker_loop(pool, index);
}

}  // namespace

int codec_pool_create(codec_pool** out, const codec_pool_settings* settings, void* user,
                      codec_pool_callback callback) {
    if (out == nullptr) return CODEC_POOL_NO_MEMORY;
    *out = nullptr;
    auto* pool = new (std::nothrow) codec_pool;
    if (pool == nullptr) return CODEC_POOL_NO_MEMORY;
    if (settings != nullptr) pool->settings = *settings;
    pool->user = user;
    pool->callback = callback;
    pool->thread_count = static_cast<uint32_t>(codec_pool_threads_for(pool->settings.thread_count));
    pool->area = static_cast<task_area*>(aligned_malloc(sizeof(task_area)));
    if (pool->area == nullptr) {
        delete pool;
        return CODEC_POOL_NO_MEMORY;
    }
    std::memset(static_cast<void*>(pool->area), 0, sizeof(task_area));
    for (uint16_t& h : pool->hand_off) h = kNoHandOff;
    // Every worker begins asleep on its event: the first tasks wake them as
    // later ones do, instead of waiting for their first look round.
    pool->idle = pool->thread_count >= 32 ? ~0u : (1u << pool->thread_count) - 1;
    uint32_t started = 0;
    try {
        for (; started < pool->thread_count; ++started)
            pool->threads[started] = std::thread(worker_main, pool, started);
    } catch (...) {
        // No thread could be made: what runs is stopped and joined.
        {
            std::lock_guard<std::mutex> lock(pool->ring_lock);
            pool->stopping = true;
        }
        pool->thread_count = started;
        wake_all(pool);
        for (uint32_t i = 0; i < started; ++i) pool->threads[i].join();
        aligned_free(pool->area);
        delete pool;
        return CODEC_POOL_NO_MEMORY;
    }
    *out = pool;
    return 0;
}

int codec_pool_submit(codec_pool* pool, const uint16_t* deps, int count, int runs, codec_task_fn fn,
                      void* arg) {
    if (count < 0 || count > CODEC_TASK_MAX_DEPS || (count > 0 && deps == nullptr))
        return CODEC_POOL_BAD_DEPS;
    uint32_t slot;
    uint32_t picked = 0;
    {
        std::lock_guard<std::mutex> lock(pool->ring_lock);
        task_area* a = pool->area;
        if (free_slots(a) == 0) return CODEC_POOL_FULL;
        slot = a->head;
        a->head = (a->head + 1) % CODEC_POOL_SLOTS;
        codec_task& t = a->slots[slot].task;
        t.runs_left = runs > 0 ? runs : 1;
        t.handed = 0;
        t.fn = fn;
        t.arg = arg;
        t.dep_count = static_cast<uint16_t>(count);
        for (int i = 0; i < count; ++i) t.deps[i] = deps[i] % CODEC_POOL_SLOTS;
        a->state[slot] = 1;
        // One sleeping worker per hand-out that can start now; a task that
        // waits is handed on by the completion that releases it.
        if (deps_done(a, t)) {
            picked = pick_idle(pool, static_cast<uint32_t>(t.runs_left));
            hand_off(pool, slot, picked);
        }
    }
    wake(pool, picked);
    return static_cast<int>(slot);
}

int codec_pool_wait(codec_pool* pool, int ms) {
    std::unique_lock<std::mutex> lock(pool->completion_lock);
    const auto completed = [pool] { return pool->completions > 0; };
    if (ms <= 0 ? !completed()
                : !pool->completion_cond.wait_for(lock, std::chrono::milliseconds(ms), completed))
        return CODEC_POOL_FULL;
    --pool->completions;
    return 0;
}

void codec_pool_destroy(codec_pool* pool) {
    if (pool == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(pool->ring_lock);
        pool->stopping = true;
    }
    wake_all(pool);
    for (uint32_t i = 0; i < pool->thread_count; ++i) pool->threads[i].join();
    aligned_free(pool->area);
    delete pool;
}

int codec_pool_threads_for(int32_t wanted) {
    return wanted <= 0 ? 2 : wanted > CODEC_POOL_MAX_THREADS ? CODEC_POOL_MAX_THREADS : wanted;
}

int codec_pool_thread_count(const codec_pool* pool) {
    return pool != nullptr ? static_cast<int>(pool->thread_count) : 0;
}

int codec_pool_idle_workers(codec_pool* pool) {
    if (pool == nullptr) return 0;
    std::lock_guard<std::mutex> lock(pool->ring_lock);
    return __builtin_popcount(pool->idle);
}

void codec_lock(codec_pool* pool) {
    if (pool != nullptr) pool->codec_lock.lock();
}

void codec_unlock(codec_pool* pool) {
    if (pool != nullptr) pool->codec_lock.unlock();
}

}  // namespace vcodec
