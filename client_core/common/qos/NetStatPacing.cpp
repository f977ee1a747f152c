#include "client_core/common/qos/NetStatPacing.h"

#include <algorithm>

namespace zindrok::qos {

NetStatPacing::NetStatPacing() : m_cur_rate(m_min_rate), m_occupied_time(now_ms()) {}

void NetStatPacing::on_bytes_sent(uint32_t bytes) {
    const int64_t ms = int64_t{bytes} * 1000 / std::max<uint32_t>(m_cur_rate, 1);
    m_occupied_time = std::max(m_occupied_time, now_ms()) + ms;
}

void NetStatPacing::set_rate(uint32_t bytes_per_second) {
    if (bytes_per_second != 0) m_cur_rate = bytes_per_second;
}

}  // namespace zindrok::qos
