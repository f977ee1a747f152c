#include "client_core/common/network/timer.h"

#include <utility>

#include "client_base/sys/clock.h"
#include "client_core/common/network/poll_thread.h"
#include "stack/loop/thread_checker.h"

namespace zindrok::network {

timer::timer(std::shared_ptr<network_service> service) : net_object(std::move(service)) {}

timer::~timer() = default;

std::shared_ptr<timer> timer::create(std::shared_ptr<network_service> service) {
    return std::shared_ptr<timer>(new timer(std::move(service)));
}

void timer::async_wait(const pr::time_val& delay, const handler& h) {
    const int64_t delay_ms = delay.sec * 1000 + delay.msec;
    if (service_->in_service_thread()) {
        __async_wait(delay_ms, h);
    } else {
        service_->post(
            [self = shared_from_this(), delay_ms, h] { self->__async_wait(delay_ms, h); });
    }
}

void timer::async_wait(unsigned int milliseconds, const handler& h) {
    async_wait(pr::time_val(0, static_cast<int32_t>(milliseconds)), h);
}

void timer::cancel() {
    if (service_->in_service_thread()) {
        __cancel();
    } else {
        service_->post([self = shared_from_this()] { self->__cancel(); });
    }
}

void timer::__async_wait(int64_t delay_ms, const handler& h) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    stack::net::TimerHeap& heap = service_->timer_heap();
    if (entry_ != 0) heap.cancel(entry_);  // a second arming replaces the first
    handler_ = h;
    // The heap entry holds the timer: an armed timer stays alive without its user.
    entry_ = heap.schedule(pr::deadline_after(delay_ms),
                           [self = shared_from_this()] { self->on_timer(); });
}

void timer::__cancel() {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    auto keep = shared_from_this();  // the heap entry may hold the last reference
    if (entry_ != 0) service_->timer_heap().cancel(entry_);
    entry_ = 0;
    handler_ = nullptr;
}

void timer::on_timer() {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    auto keep = shared_from_this();
    entry_ = 0;
    handler h = std::move(handler_);
    handler_ = nullptr;
    if (h) h();
    h = nullptr;
    // Work the handler posted runs now, not after the next wait.
    service_->__run_handlers();
}

}  // namespace zindrok::network
