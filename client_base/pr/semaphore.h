// Counting semaphore with a maximum count.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "client_base/pr/runtime.h"

namespace zindrok::pr {

class semaphore : public object {
  public:
    semaphore(int32_t initial, int32_t maximum, const char* name = nullptr);

    semaphore(const semaphore&) = delete;
    semaphore& operator=(const semaphore&) = delete;

    // Releases `n` counts; false (nothing released) when the count would pass
    // the maximum or n < 1.
    bool post(int32_t n = 1);
    // Takes one count, waiting without a time limit.
    bool wait();
    // Takes one count without waiting; false when none is available.
    bool trywait();
    // Takes one count, waiting until steady_ms() reaches deadline_ms (clock.h;
    // fake time included). A count available at the deadline is still taken.
    bool wait_until(int64_t deadline_ms);

    int32_t count() const;

  private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    int32_t count_;
    int32_t max_;
    std::string name_;
};

}  // namespace zindrok::pr
