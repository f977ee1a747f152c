// The thread that runs a loop, for the checks of the objects the loop drives.
#pragma once

#include <atomic>
#include <thread>

#include "stack/loop/thread_checker.h"

namespace stack::loop {

// The thread that runs a loop, while it runs. Objects the loop drives check
// against it: a call passes on that thread, and on any thread while no thread
// runs the loop (set-up before it starts, tear-down after it ends).
class LoopThread {
  public:
    // Marks the calling thread as the loop's for the scope's life. A nested
    // scope on the same thread changes nothing; a scope on a second thread
    // while one is open breaks the one-thread contract.
    class Scope {
      public:
        explicit Scope(LoopThread& loop) : loop_(loop) {
            const std::thread::id self = std::this_thread::get_id();
            std::thread::id running{};
            marked_ = loop_.running_.compare_exchange_strong(running, self);
#if VEMBA_THREAD_CHECKS_ON
            if (!marked_ && running != self)
                threadCheckFailed(__FILE__, __LINE__, "a second thread runs the loop");
#endif
        }
        ~Scope() {
            if (marked_) loop_.running_.store(std::thread::id{});
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        LoopThread& loop_;
        bool marked_ = false;
    };

    bool calledOnValidThread() const {
        const std::thread::id running = running_.load();
        return running == std::thread::id{} || running == std::this_thread::get_id();
    }

  private:
    std::atomic<std::thread::id> running_{};
};

}  // namespace stack::loop
