// The process-wide clock. Every clock read, time-out, timer and sleep of the
// client goes through the one clock source installed here, so that tests can
// install a fake_clock and run long waits in fake time.
//
// Two readings:
//   wall_ms()   milliseconds since 1970-01-01 00:00 UTC. time_val::now and the
//               log time stamps read it; monotonic_time is this reading held so
//               that it never goes back.
//   steady_ms() milliseconds on a clock that never goes back and does not follow
//               changes of the wall clock (origin arbitrary). Measure time-outs,
//               schedule timers and compute delays with this one.
//
// Waiting: code that blocks for a limited time uses wait_until (a
// std::condition_variable wait), sleep_ms, or the runtime's own timed waits
// (semaphore, condition), which all end at the right moment in fake time too.
// Code that blocks elsewhere with a time-out (epoll_wait, poll) registers a
// time listener that wakes it (for example by writing to an eventfd) and
// recomputes its time-out from steady_ms() after every wake-up; with the system
// clock the listeners are never called, because real time needs no nudge.
//
// Install a fake clock before the threads that use it start and keep it
// installed until they have ended; the source is not meant to be switched
// under running waits.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>

namespace zindrok::pr {

// A deadline that never comes: wait_until with it waits without a time limit.
inline constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();

class clock_source {
  public:
    virtual ~clock_source() = default;
    virtual int64_t wall_ms() = 0;
    virtual int64_t steady_ms() = 0;
};

// The current readings of the installed source.
int64_t wall_ms();
int64_t steady_ms();

// steady_ms() + delay, saturating (a negative delay counts as 0).
int64_t deadline_after(int64_t delay_ms);

// Installs `source` for the whole process; nullptr goes back to the system
// clocks. The caller keeps ownership and keeps the source alive while it is
// installed.
void set_clock_source(clock_source* source);

// True while a source other than the system clocks is installed.
bool clock_is_fake();

// Called after every change of a fake clock's time, on the thread that made
// the change. After remove_time_listener returns, the listener is not running
// and is not called again; do not hold a lock that the listener takes while
// removing it.
using time_listener_id = uint64_t;
time_listener_id add_time_listener(std::function<void()> listener);
void remove_time_listener(time_listener_id id);

// Waits on `cv`, with `lock` held, until pred() is true or steady_ms() reaches
// deadline_ms (kNoDeadline: no limit). Returns pred(). Spurious wake-ups are
// handled here.
bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                int64_t deadline_ms, const std::function<bool()>& pred);

// Suspends the calling thread for `ms` milliseconds of the installed clock.
void sleep_ms(int64_t ms);

// A clock that moves only when told to. Creating it does not install it.
class fake_clock : public clock_source {
  public:
    explicit fake_clock(int64_t wall_ms = 1767225600000 /* 2026-01-01 00:00 UTC */,
                        int64_t steady_ms = 1000000);
    ~fake_clock() override;  // uninstalls itself when installed

    fake_clock(const fake_clock&) = delete;
    fake_clock& operator=(const fake_clock&) = delete;

    void install();

    int64_t wall_ms() override;
    int64_t steady_ms() override;

    // Moves both readings forward and wakes every wait whose deadline passed.
    // Call it without holding a lock that waiting code waits under: the
    // wake-up takes that lock.
    void advance(int64_t ms);
    // Sets the wall clock only, as a user changing the system time does.
    void set_wall_ms(int64_t ms);

    // Threads currently blocked in a time-limited wait of the runtime
    // (wait_until with a deadline, sleep_ms, timed semaphore and condition
    // waits). A test waits for its workers to block before advancing.
    static int sleepers();
    // Blocks (in real time) until at least `count` threads are sleepers.
    static void wait_for_sleepers(int count);

  private:
    std::mutex m_;
    int64_t wall_;
    int64_t steady_;
};

}  // namespace zindrok::pr
