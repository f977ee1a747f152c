// A one-shot, re-armable timer that fires on the network service's poll thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "client_base/sys/time_val.h"
#include "client_core/common/network/network_service.h"
#include "stack/net/timer_heap.h"

namespace zindrok::network {

// Delays run on the injectable clock (steady_ms). An armed timer keeps itself
// alive until it fires or is cancelled. Arming an armed timer replaces the
// first arming.
//
// Thread: all state is touched on the poll thread only; calls from other
// threads post their bodies.
class timer : public net_object, public std::enable_shared_from_this<timer> {
  public:
    using handler = std::function<void()>;

    static std::shared_ptr<timer> create(std::shared_ptr<network_service> service);
    ~timer() override;

    // Runs `h` on the poll thread once `delay` (seconds, milliseconds) has passed.
    void async_wait(const pr::time_val& delay, const handler& h);
    void async_wait(unsigned int milliseconds, const handler& h);
    // Disarms without running the handler.
    void cancel();

  private:
    explicit timer(std::shared_ptr<network_service> service);
    void __async_wait(int64_t delay_ms, const handler& h);
    void __cancel();
    void on_timer();

    stack::net::TimerHeap::Id entry_ = 0;  // 0: not armed
    handler handler_;
};

}  // namespace zindrok::network
