#include "client_core/common/qos/NetStatPacing.h"

#include <algorithm>

namespace zindrok::qos {

NetStatPacing::NetStatPacing(uint32_t bytes_per_second, int64_t now)
    : m_cur_rate(bytes_per_second), m_occupied_time(now) {}

void NetStatPacing::on_bytes_sent(uint32_t bytes, int64_t now) {
    const int64_t ms = int64_t{bytes} * 1000 / std::max<uint32_t>(m_cur_rate, 1);
    m_occupied_time = std::max(m_occupied_time, now) + ms;
}

void NetStatPacing::set_rate(uint32_t bytes_per_second) {
    if (bytes_per_second != 0) m_cur_rate = bytes_per_second;
}

}  // namespace zindrok::qos
