#include "client_base/pr/monotonic_time.h"

#include <atomic>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/time_val.h"

namespace zindrok::pr {
namespace {

// The last value read by any thread; raised with compare-and-swap so that no
// update is torn or lost.
std::atomic<uint64_t> g_last{0};

}  // namespace

monotonic_time::monotonic_time() { update(); }

void monotonic_time::update() {
    time_val now;
    now.now();
    uint64_t value = static_cast<uint64_t>(now.to_msec());
    uint64_t last = g_last.load(std::memory_order_relaxed);
    while (true) {
        if (value < last) {
            value = last;
            break;
        }
        if (g_last.compare_exchange_weak(last, value, std::memory_order_relaxed)) break;
    }
    value_ = value;
}

void monotonic_time::init_sys_info() {
    ZK_LOG_INFO(pr, "Monotonic Time Init: default fake implement");
}

}  // namespace zindrok::pr
