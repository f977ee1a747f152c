// Named threads with priorities.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "client_base/pr/mutex.h"
#include "client_base/pr/runtime.h"
#include "client_base/pr/semaphore.h"

namespace zindrok::pr {

class thread : public object {
  public:
    // Priority levels of set_priority. They map to nice values (see
    // priority_to_nice); any other level means "below normal".
    enum priority_level : int32_t { low = 0, normal = 1, high = 2 };

    // Starts a thread running `fn` and returns once it has begun, with the OS
    // thread named after `name` (cut to 15 bytes; the full name is kept) and
    // at normal priority. An empty `fn` is refused: nothing starts and
    // is_valid() is false. The thread gets the platform's default stack.
    thread(std::function<void()> fn, const char* name);
    // Does not join; a thread still running goes on detached.
    ~thread() override;

    thread(const thread&) = delete;
    thread& operator=(const thread&) = delete;

    bool is_valid() const;
    // Waits without a time limit for the thread's end; false when not
    // started, already joined, or called from the thread itself.
    bool join();

    // Applies the level to the thread (setpriority on its thread id); a
    // refusal of the system is logged and otherwise ignored. The level is
    // stored either way.
    void set_priority(int32_t level);
    int32_t get_priority() const;

    const std::string& name() const;
    // OS thread id (gettid) of the running thread; 0 when not started.
    uint32_t os_id() const;

    // Suspends the calling thread for `ms` milliseconds of the installed
    // clock (clock.h).
    static void sleep(int64_t ms);

    // Makes a thread that the runtime did not create known to it. Does
    // nothing when the calling thread is already known. `name` may be null.
    static void register_current_thread(const char* name);
    // True for threads created by the runtime and registered threads.
    static bool is_current_thread_known();
    // Number of registered foreign threads (cleared by the last shutdown).
    static size_t registered_count();

    // OS thread id of the calling thread.
    static uint32_t current_os_id();

    // The nice value of a level: low 15, normal 0, high -15, other 1.
    static int priority_to_nice(int32_t level);

    struct thread_info;

  private:
    thread_info* info_ = nullptr;
    mutable mutex lock_;
    std::atomic<int32_t> priority_{normal};
    bool joined_ = false;  // guarded by lock_
};

}  // namespace zindrok::pr
