#include "client_core/common/qos/NetStatFec.h"

#include <algorithm>

#include "client_base/log/vemba_log.h"

namespace zindrok::qos {

uint32_t NetStatFec::calc_fec_ratio(uint32_t bits_per_second, const StreamStat* video_send) {
    if (video_send == nullptr) return 0;
    const uint32_t r = video_send->m_recent_random_loss_rate;
    ZK_LOG_TRACE(qosctrl, "get_recent_random_loss_rate:%d", static_cast<int>(r));
    m_avg_lost_ratio =
        std::min<uint32_t>(static_cast<uint32_t>(0.7 * m_avg_lost_ratio + 0.3 * r), 8000);
    const uint32_t a = m_avg_lost_ratio;
    const uint32_t rate = bits_per_second;
    uint32_t b;
    if (a < 100 || rate < 100000) {
        b = 0;
    } else if (a < 800 || rate < 200000) {
        b = 25;
    } else if (a < 1000 || rate < 400000) {
        b = 35;
    } else if (a < 2000 || rate < 500000) {
        b = 50;
    } else {
        b = 80;
    }
    m_fec_ratio = b * 100 / (b + 100);
    ZK_LOG_TRACE(qosctrl,
                 "fec_ratio %d, average_lost_ratio:%d, curr_rate:%d, recent_lost_rate: %d, "
                 "fec_result: %d",
                 static_cast<int>(m_fec_ratio), static_cast<int>(m_avg_lost_ratio),
                 static_cast<int>(rate), static_cast<int>(r), static_cast<int>(b));
    return m_fec_ratio;
}

}  // namespace zindrok::qos
