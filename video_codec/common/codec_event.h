// An auto-reset event: set() wakes one waiter (or the next one to wait) and
// the event resets as that waiter returns. The codec's own primitive, so that
// it depends on nothing but the standard library.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vcodec {

class codec_event {
  public:
    void set() {
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = true;
        cond_.notify_one();
    }
    // True when the event was set (and is now reset), false on time-out.
    bool wait_for(int ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cond_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return signalled_; }))
            return false;
        signalled_ = false;
        return true;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool signalled_ = false;
};

}  // namespace vcodec
