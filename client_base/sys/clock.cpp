#include "client_base/sys/clock.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

namespace zindrok::pr {
namespace {

class system_clock_source : public clock_source {
  public:
    int64_t wall_ms() override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }
    // std::chrono::steady_clock is CLOCK_MONOTONIC on Linux, so real waits can
    // use this origin directly.
    int64_t steady_ms() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

system_clock_source g_system;
std::atomic<clock_source*> g_source{&g_system};

struct listener_entry {
    std::mutex call;  // held while the listener runs
    bool alive = true;
    std::function<void()> fn;
};

std::mutex g_listeners_lock;
std::map<time_listener_id, std::shared_ptr<listener_entry>> g_listeners;
time_listener_id g_next_listener = 1;

std::mutex g_sleepers_lock;
std::condition_variable g_sleepers_cv;
int g_sleepers = 0;

void change_sleepers(int delta) {
    std::lock_guard<std::mutex> g(g_sleepers_lock);
    g_sleepers += delta;
    g_sleepers_cv.notify_all();
}

void notify_time_changed() {
    std::vector<std::shared_ptr<listener_entry>> entries;
    {
        std::lock_guard<std::mutex> g(g_listeners_lock);
        entries.reserve(g_listeners.size());
        for (auto& [id, e] : g_listeners) entries.push_back(e);
    }
    for (auto& e : entries) {
        std::lock_guard<std::mutex> g(e->call);
        if (e->alive) e->fn();
    }
}

}  // namespace

int64_t wall_ms() { return g_source.load(std::memory_order_acquire)->wall_ms(); }

int64_t steady_ms() { return g_source.load(std::memory_order_acquire)->steady_ms(); }

int64_t deadline_after(int64_t delay_ms) {
    int64_t now = steady_ms();
    if (delay_ms <= 0) return now;
    int64_t deadline;
    if (__builtin_add_overflow(now, delay_ms, &deadline)) return kNoDeadline;
    return deadline;
}

void set_clock_source(clock_source* source) {
    g_source.store(source ? source : &g_system, std::memory_order_release);
    notify_time_changed();
}

bool clock_is_fake() { return g_source.load(std::memory_order_acquire) != &g_system; }

time_listener_id add_time_listener(std::function<void()> listener) {
    auto e = std::make_shared<listener_entry>();
    e->fn = std::move(listener);
    std::lock_guard<std::mutex> g(g_listeners_lock);
    time_listener_id id = g_next_listener++;
    g_listeners.emplace(id, std::move(e));
    return id;
}

void remove_time_listener(time_listener_id id) {
    std::shared_ptr<listener_entry> e;
    {
        std::lock_guard<std::mutex> g(g_listeners_lock);
        auto it = g_listeners.find(id);
        if (it == g_listeners.end()) return;
        e = std::move(it->second);
        g_listeners.erase(it);
    }
    // Waits for a call in progress to end.
    std::lock_guard<std::mutex> g(e->call);
    e->alive = false;
}

bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                int64_t deadline_ms, const std::function<bool()>& pred) {
    // Real deadlines beyond what steady_clock's nanoseconds can hold (about
    // 292 years) are waited for without a limit.
    constexpr int64_t kMaxRealDeadline = std::numeric_limits<int64_t>::max() / 1000000 - 1;
    if (deadline_ms == kNoDeadline || (!clock_is_fake() && deadline_ms >= kMaxRealDeadline)) {
        cv.wait(lock, pred);
        return true;
    }
    if (!clock_is_fake()) {
        auto at = std::chrono::steady_clock::time_point(std::chrono::milliseconds(deadline_ms));
        return cv.wait_until(lock, at, pred);
    }
    if (pred()) return true;
    if (steady_ms() >= deadline_ms) return false;

    // Fake time moves only when the test advances it: wake up on every change.
    // The listener is added and removed without `lock` held, because it takes
    // that lock while the clock's thread holds the listener's own lock.
    std::mutex* m = lock.mutex();
    lock.unlock();
    time_listener_id id = add_time_listener([m, &cv] {
        std::lock_guard<std::mutex> g(*m);
        cv.notify_all();
    });
    change_sleepers(1);
    lock.lock();
    while (!pred() && steady_ms() < deadline_ms) cv.wait(lock);
    bool result = pred();
    lock.unlock();
    change_sleepers(-1);
    remove_time_listener(id);
    lock.lock();
    return result;
}

void sleep_ms(int64_t ms) {
    if (ms <= 0) return;
    if (!clock_is_fake()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    wait_until(lock, cv, deadline_after(ms), [] { return false; });
}

fake_clock::fake_clock(int64_t wall, int64_t steady) : wall_(wall), steady_(steady) {}

fake_clock::~fake_clock() {
    clock_source* self = this;
    if (g_source.compare_exchange_strong(self, &g_system)) notify_time_changed();
}

void fake_clock::install() { set_clock_source(this); }

int64_t fake_clock::wall_ms() {
    std::lock_guard<std::mutex> g(m_);
    return wall_;
}

int64_t fake_clock::steady_ms() {
    std::lock_guard<std::mutex> g(m_);
    return steady_;
}

void fake_clock::advance(int64_t ms) {
    {
        std::lock_guard<std::mutex> g(m_);
        wall_ += ms;
        steady_ += ms;
    }
    notify_time_changed();
}

void fake_clock::set_wall_ms(int64_t ms) {
    {
        std::lock_guard<std::mutex> g(m_);
        wall_ = ms;
    }
    notify_time_changed();
}

int fake_clock::sleepers() {
    std::lock_guard<std::mutex> g(g_sleepers_lock);
    return g_sleepers;
}

void fake_clock::wait_for_sleepers(int count) {
    std::unique_lock<std::mutex> lock(g_sleepers_lock);
    g_sleepers_cv.wait(lock, [count] { return g_sleepers >= count; });
}

}  // namespace zindrok::pr
