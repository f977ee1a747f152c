#include "client_base/pr/semaphore.h"

#include "client_base/sys/clock.h"

namespace zindrok::pr {

semaphore::semaphore(int32_t initial, int32_t maximum, const char* name)
    : count_(initial < 0 ? 0 : initial), max_(maximum < 1 ? 1 : maximum) {
    if (name) name_ = name;
    if (count_ > max_) count_ = max_;
}

bool semaphore::post(int32_t n) {
    if (n < 1) return false;
    {
        std::lock_guard<std::mutex> g(m_);
        if (n > max_ - count_) return false;
        count_ += n;
    }
    if (n == 1)
        cv_.notify_one();
    else
        cv_.notify_all();
    return true;
}

bool semaphore::wait() { return wait_until(kNoDeadline); }

bool semaphore::trywait() {
    std::lock_guard<std::mutex> g(m_);
    if (count_ == 0) return false;
    --count_;
    return true;
}

bool semaphore::wait_until(int64_t deadline_ms) {
    std::unique_lock<std::mutex> lock(m_);
    if (!pr::wait_until(lock, cv_, deadline_ms, [this] { return count_ > 0; })) return false;
    --count_;
    return true;
}

int32_t semaphore::count() const {
    std::lock_guard<std::mutex> g(m_);
    return count_;
}

}  // namespace zindrok::pr
