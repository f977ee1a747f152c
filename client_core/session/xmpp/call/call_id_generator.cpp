#include "client_core/session/xmpp/call/call_id_generator.h"

#include <cstdlib>

#include "client_base/sys/clock.h"

namespace vemba {

std::string call_id_generator::next() {
    const int64_t ticks = zindrok::pr::steady_ms() / kTickMs;
    return next_from_tick(static_cast<int32_t>(ticks % kTickRange));
}

std::string call_id_generator::next_from_tick(int32_t tick) {
    int32_t id = tick;
    if (std::abs(static_cast<int64_t>(id) - last_) < kFarApart) {
        while (id <= last_) ++id;
    }
    current_ = id;
    last_ = id;
    return std::to_string(id);
}

}  // namespace vemba
