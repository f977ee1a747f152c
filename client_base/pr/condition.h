// Condition variable with explicit wake grants.
//
// A signal or broadcast grants wake-ups only to threads already waiting when
// it is made: each grant advances a generation, and a waiter takes a grant
// only when the generation moved since it began waiting. A signal while
// nobody waits is lost; a thread that begins waiting after a signal cannot
// take that signal's grant, even when its wake-up comes first (it hands the
// token back for the older waiter).
#pragma once

#include <cstdint>
#include <mutex>

#include "client_base/pr/mutex.h"
#include "client_base/pr/runtime.h"
#include "client_base/pr/semaphore.h"

namespace zindrok::pr {

class condition : public object {
  public:
    condition();

    condition(const condition&) = delete;
    condition& operator=(const condition&) = delete;

    // The caller holds `m` exactly one level deep; the wait releases it and
    // holds it again on return. True when woken by a grant.
    bool wait(mutex& m);
    // As wait, for at most `ms` milliseconds of the installed clock; false on
    // time-out or failure.
    bool timed_wait(mutex& m, int64_t ms);
    void signal();
    void broadcast();

    // Counters, for diagnostics and tests.
    uint32_t waiters() const;
    uint32_t release_count() const;

  private:
    friend class condition_test_peer;

    bool wait_for_grant(mutex& m, int64_t deadline_ms);

    semaphore wake_{0, 0x7FFFFFFF};
    mutable std::mutex guard_;
    uint32_t waiters_ = 0;        // guarded by guard_
    uint32_t release_count_ = 0;  // guarded by guard_
    uint32_t generation_ = 0;     // guarded by guard_
};

}  // namespace zindrok::pr
