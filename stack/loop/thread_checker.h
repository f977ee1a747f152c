// Checks that code documented to run on one thread does. Active in every
// build but the program's release build (stack/loop/thread_checks.h, written
// by CMake) and wherever VEMBA_THREAD_CHECKS is defined; elsewhere the checks
// compile to nothing.
#pragma once

#include <atomic>
#include <thread>

#include "stack/loop/thread_checks.h"

namespace stack::loop {

// Bound to the first thread that asks, or to none after detach().
class ThreadChecker {
  public:
    bool calledOnValidThread() const {
        const std::thread::id self = std::this_thread::get_id();
        std::thread::id expected{};
        // Binds when unbound; otherwise compares with the bound thread.
        return owner_.compare_exchange_strong(expected, self) || expected == self;
    }
    // The next thread that asks becomes the bound one (for objects that move
    // to another thread at a known point).
    void detach() { owner_.store(std::thread::id{}); }

  private:
    mutable std::atomic<std::thread::id> owner_{};
};

// Prints where the contract was broken and aborts.
[[noreturn]] void threadCheckFailed(const char* file, int line, const char* what);

}  // namespace stack::loop

#if VEMBA_THREAD_CHECKS_CONFIGURED || defined(VEMBA_THREAD_CHECKS)
#define VEMBA_THREAD_CHECKS_ON 1
#define VEMBA_DCHECK_RUN_ON(checker)                                                   \
    do {                                                                               \
        if (!(checker).calledOnValidThread())                                          \
            ::stack::loop::threadCheckFailed(__FILE__, __LINE__, "runs on " #checker); \
    } while (0)
#define VEMBA_DCHECK_THREAD(condition)                                                      \
    do {                                                                                    \
        if (!(condition)) ::stack::loop::threadCheckFailed(__FILE__, __LINE__, #condition); \
    } while (0)
#else
#define VEMBA_THREAD_CHECKS_ON 0
#define VEMBA_DCHECK_RUN_ON(checker) ((void)0)
#define VEMBA_DCHECK_THREAD(condition) ((void)0)
#endif
