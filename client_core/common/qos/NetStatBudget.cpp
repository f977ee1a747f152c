#include "client_core/common/qos/NetStatBudget.h"

#include <algorithm>
#include <climits>

#include "client_base/log/vemba_log.h"

namespace zindrok::qos {

void NetStatBudget::get_send_bytes(const PathReading& path, const BudgetInputs& in,
                                   int32_t& bytes_left, bool& drop_audio,
                                   int32_t& bytes_fec) const {
    if (m_tuning.noctl_in_audio_call && !in.video_send) {
        bytes_left = 100000;
        drop_audio = false;
        bytes_fec = 100000;
        return;
    }
    // The send delay is 1000 until the path has an estimate of it.
    int64_t allowance;
    if (path.rtt <= in.base_rtt + m_tuning.rtt_cong_high || path.send_delay <= 300) {
        switch (in.cstat) {
            case 2:
            case 4:
                allowance = m_tuning.dly_allowed_mid;
                break;
            case 3:
                allowance = m_tuning.dly_allowed_low;
                break;
            default:
                allowance = m_tuning.dly_allowed_normal;
                break;
        }
    } else {
        allowance = m_tuning.dly_allowed_lowest;
    }
    const int64_t occupied = in.occupied_time;
    const int64_t rate = path.cur_rate;
    const int64_t horizon = path.now + allowance;
    const int64_t left = horizon > occupied ? (horizon - occupied) * rate / 1000 : 0;
    const int64_t fec = horizon - 1200 > occupied ? (horizon - 1200 - occupied) * rate / 1000 : 0;
    bytes_left = static_cast<int32_t>(std::min<int64_t>(left, INT32_MAX));
    bytes_fec = static_cast<int32_t>(std::min<int64_t>(fec, INT32_MAX));
    drop_audio = m_drop_audio;
    ZK_LOG_TRACE(qosctrl,
                 "bytes_left %d, drop_audio %d, bytes_fec %d, rate %d, unacked %llu, occupied_time "
                 "%llu",
                 bytes_left, drop_audio ? 1 : 0, bytes_fec, static_cast<int>(path.cur_rate),
                 static_cast<unsigned long long>(path.unacked_bytes),
                 static_cast<unsigned long long>(occupied));
}

void NetStatBudget::update_drop_audio(uint32_t rtt, uint32_t base_rtt, int32_t send_delay) {
    if (rtt > base_rtt + m_tuning.rtt_drop_audio && send_delay > m_tuning.send_dly_chg_drop_audio) {
        m_drop_audio = true;
    } else if (rtt >= base_rtt + m_tuning.rtt_cong_slight &&
               send_delay >= m_tuning.send_dly_chg_high) {
        // held
    } else {
        m_drop_audio = false;
    }
}

}  // namespace zindrok::qos
