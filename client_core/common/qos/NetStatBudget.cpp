#include "client_core/common/qos/NetStatBudget.h"

#include <algorithm>
#include <climits>

#include "client_base/log/vemba_log.h"
#include "client_core/common/qos/QCTypes.h"

namespace zindrok::qos {

void NetStatBudget::get_send_bytes(int32_t& bytes_left, bool& drop_audio, int32_t& bytes_fec) {
    if (m_tuning.noctl_in_audio_call && !m_streams[QC_STREAM_VIDEO]) {
        bytes_left = 100000;
        drop_audio = false;
        bytes_fec = 100000;
        return;
    }
    int64_t allowance;
    if (m_rtt <= get_base_rtt() + m_tuning.rtt_cong_high ||
        (m_rtcprecv > 32 && m_ack0 != 0 && send_delay() <= 300)) {
        switch (m_cstat) {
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
    const int64_t now = now_ms();
    const int64_t horizon = now + allowance;
    const int64_t left =
        horizon > m_occupied_time ? (horizon - m_occupied_time) * int64_t{m_cur_rate} / 1000 : 0;
    const int64_t fec = horizon - 1200 > m_occupied_time
                            ? (horizon - 1200 - m_occupied_time) * int64_t{m_cur_rate} / 1000
                            : 0;
    bytes_left = static_cast<int32_t>(std::min<int64_t>(left, INT32_MAX));
    bytes_fec = static_cast<int32_t>(std::min<int64_t>(fec, INT32_MAX));
    drop_audio = m_drop_audio;
    ZK_LOG_TRACE(qosctrl,
                 "bytes_left %d, drop_audio %d, bytes_fec %d, rate %d, unacked %llu, occupied_time "
                 "%llu",
                 bytes_left, drop_audio ? 1 : 0, bytes_fec, static_cast<int>(m_cur_rate),
                 static_cast<unsigned long long>(unacked_bytes()),
                 static_cast<unsigned long long>(m_occupied_time));
}

void NetStatBudget::update_drop_audio() {
    const uint32_t b = get_base_rtt();
    const int32_t s = send_delay();
    if (m_rtt > b + m_tuning.rtt_drop_audio && s > m_tuning.send_dly_chg_drop_audio) {
        m_drop_audio = true;
    } else if (m_rtt >= b + m_tuning.rtt_cong_slight && s >= m_tuning.send_dly_chg_high) {
        // held
    } else {
        m_drop_audio = false;
    }
}

}  // namespace zindrok::qos
