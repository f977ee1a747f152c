#include "client_base/pr/condition.h"

#include <sched.h>

#include "client_base/sys/clock.h"

namespace zindrok::pr {

condition::condition() = default;

bool condition::wait(mutex& m) { return wait_for_grant(m, kNoDeadline); }

bool condition::timed_wait(mutex& m, int64_t ms) { return wait_for_grant(m, deadline_after(ms)); }

void condition::signal() {
    bool wake = false;
    {
        std::lock_guard<std::mutex> g(guard_);
        if (waiters_ > release_count_) {
            ++release_count_;
            ++generation_;
            wake = true;
        }
    }
    if (wake) wake_.post(1);
}

void condition::broadcast() {
    uint32_t n = 0;
    {
        std::lock_guard<std::mutex> g(guard_);
        if (waiters_ > release_count_) {
            n = waiters_ - release_count_;
            release_count_ = waiters_;
            ++generation_;
        }
    }
    if (n > 0) wake_.post(static_cast<int32_t>(n));
}

uint32_t condition::waiters() const {
    std::lock_guard<std::mutex> g(guard_);
    return waiters_;
}

uint32_t condition::release_count() const {
    std::lock_guard<std::mutex> g(guard_);
    return release_count_;
}

bool condition::wait_for_grant(mutex& m, int64_t deadline_ms) {
    uint32_t my_generation;
    {
        std::lock_guard<std::mutex> g(guard_);
        my_generation = generation_;
        ++waiters_;
    }
    m.unlock();

    bool result = false;
    while (true) {
        bool took_token = wake_.wait_until(deadline_ms);
        std::unique_lock<std::mutex> g(guard_);
        if (release_count_ != 0 && generation_ != my_generation) {
            // A grant made since this wait began is ours, even when the
            // semaphore wait itself timed out.
            --release_count_;
            --waiters_;
            result = true;
            break;
        }
        if (!took_token) {
            // Timed out with no grant for us. Pending grants belong to older
            // waiters; unlike a returned token, the wait does not start over,
            // so a time-out always ends.
            --waiters_;
            break;
        }
        if (release_count_ != 0) {
            // The token belongs to a waiter that began earlier: hand it back
            // and let that waiter run before trying again.
            g.unlock();
            wake_.post(1);
            sched_yield();
        }
        // Otherwise a stray token: absorbed.
    }
    m.lock();
    return result;
}

}  // namespace zindrok::pr
