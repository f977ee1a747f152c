#include "client_base/util/thread_prio_manager.h"

#include <atomic>

#include "client_base/sys/clock.h"

namespace zindrok {

namespace {
std::atomic<thread_prio_manager*> g_instance{nullptr};
constexpr uint32_t kTopBit = 0x80000000u;
}  // namespace

void thread_prio_manager::initialize() {
    if (g_instance.load(std::memory_order_acquire) == nullptr)
        g_instance.store(new thread_prio_manager(), std::memory_order_release);
}

void thread_prio_manager::shutdown() {
    delete g_instance.exchange(nullptr, std::memory_order_acq_rel);
}

thread_prio_manager* thread_prio_manager::instance() {
    return g_instance.load(std::memory_order_acquire);
}

thread_prio_manager::thread_prio_manager() : lock_(nullptr, false) {}

void thread_prio_manager::resetLocked() {
    smoothed_interval_ = 0;
    load_delay_ = 0;
    balance_delay_ = 0;
    wait_timeout_ = kWaitTimeoutMs;
    busy_ = 0;
    history_ = 0;
    sent_ = 0;
    received_ = 0;
}

void thread_prio_manager::reset() {
    pr::scoped_lock guard(lock_);
    resetLocked();
    wake_.signal();
}

void thread_prio_manager::reportTimerInterval(int32_t interval_ms) {
    pr::scoped_lock guard(lock_);
    // Computed in 64 bits: a wild interval must not overflow the average.
    smoothed_interval_ =
        static_cast<int32_t>((static_cast<int64_t>(smoothed_interval_) + interval_ms) / 2);
    if (smoothed_interval_ > 30)
        load_delay_ = (load_delay_ + 1) * 20 / 16;
    else if (smoothed_interval_ > 18)
        load_delay_ = (load_delay_ + 1) * 17 / 16;
    else if (smoothed_interval_ < 12)
        load_delay_ = load_delay_ * 9 / 10;
    if (load_delay_ > kMaxLoadDelayMs) load_delay_ = kMaxLoadDelayMs;
}

void thread_prio_manager::loadSleep() {
    int32_t delay;
    {
        pr::scoped_lock guard(lock_);
        delay = load_delay_;
    }
    if (delay > 0) pr::sleep_ms(delay);
}

void thread_prio_manager::frameSent() {
    pr::scoped_lock guard(lock_);
    if ((history_ & kTopBit) == 0) {
        if (sent_ + received_ == 32) --received_;
        ++sent_;
    }
    history_ = (history_ << 1) | 1u;
    updateBalanceLocked();
}

void thread_prio_manager::frameReceived() {
    pr::scoped_lock guard(lock_);
    if ((history_ & kTopBit) != 0) {
        ++received_;
        --sent_;
    }
    history_ <<= 1;
    updateBalanceLocked();
}

void thread_prio_manager::updateBalanceLocked() {
    if (sent_ >= 22 && received_ > 0) {
        if (balance_delay_ < kMaxBalanceDelayMs) ++balance_delay_;
    } else if (sent_ > 0 && sent_ <= 18 && received_ >= 14) {
        if (balance_delay_ > 0) --balance_delay_;
    }
}

void thread_prio_manager::waitAfterEncode() {
    loadSleep();
    pr::scoped_lock guard(lock_);
    while (busy_ != 0) {
        if (!wake_.timed_wait(lock_, wait_timeout_)) break;
    }
}

void thread_prio_manager::balanceSleep() {
    int32_t delay;
    {
        pr::scoped_lock guard(lock_);
        delay = balance_delay_;
    }
    if (delay > 0) pr::sleep_ms(delay);
}

void thread_prio_manager::setBusy(int bit) {
    if (bit < 0 || bit > 31) return;
    pr::scoped_lock guard(lock_);
    busy_ |= 1u << bit;
}

void thread_prio_manager::clearBusy(int bit) {
    if (bit < 0 || bit > 31) return;
    pr::scoped_lock guard(lock_);
    busy_ &= ~(1u << bit);
    wake_.signal();
}

int32_t thread_prio_manager::loadDelay() {
    pr::scoped_lock guard(lock_);
    return load_delay_;
}

int32_t thread_prio_manager::balanceDelay() {
    pr::scoped_lock guard(lock_);
    return balance_delay_;
}

int32_t thread_prio_manager::sentCount() {
    pr::scoped_lock guard(lock_);
    return sent_;
}

int32_t thread_prio_manager::receivedCount() {
    pr::scoped_lock guard(lock_);
    return received_;
}

}  // namespace zindrok
