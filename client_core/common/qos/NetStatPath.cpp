#include "client_core/common/qos/NetStatPath.h"

#include <algorithm>

#include "client_base/log/vemba_log.h"
#include "client_core/common/qos/QCTypes.h"

namespace zindrok::qos {

int32_t NetStatPath::recv_delay() const {
    if (m_rtcprecv <= 32 || m_ack0 == 0) return 0;
    const int64_t now = now_ms();
    const int64_t schedule = int64_t{m_rtcprecv} * kFeedbackPeriodMs + m_ack0;
    if (now - m_last_fb_recv_time > kFeedbackPeriodMs)
        return static_cast<int32_t>(now - schedule - kFeedbackPeriodMs);
    return static_cast<int32_t>(m_last_fb_recv_time - schedule);
}

int32_t NetStatPath::send_delay() const {
    if (m_rtcprecv <= 32 || m_ack0 == 0) return 1000;
    return static_cast<int32_t>(int64_t{m_rtt} - int64_t{m_srtt} - recv_delay());
}

int32_t NetStatPath::data_on_wire() const {
    int64_t c = now_ms() - m_last_fb_recv_time;
    int64_t d;
    if (m_tuning.algo_dly_on_wire & 2) {
        d = int64_t{recv_delay()} + std::max(m_rtt, m_srtt);
    } else if (m_rtt > m_srtt) {
        d = recv_delay();
        c += m_srtt / 2;
    } else {
        d = m_rtt / 2;
    }
    const int64_t span = std::min<int64_t>(d + c, 5000);
    const int64_t drained = span * std::min<int64_t>(m_peer_recv_rate, 4000000) / 1000;
    const int64_t left = std::max<int64_t>(static_cast<int64_t>(unacked_bytes()) - drained, 0);
    int64_t rate = m_cur_rate;
    if (m_tuning.algo_dly_on_wire & 1)
        rate = std::max<int64_t>({m_cur_rate, m_peer_recv_rate, 4000});
    return static_cast<int32_t>(left * 1000 / std::max<int64_t>(rate, 1));
}

void NetStatPath::update_rtt_report(const QCFeedbackProto& feedback, int64_t now) {
    m_has_rtt = false;
    bool have = false;
    uint32_t r = 0;
    if (feedback.has_sent_at()) {
        if (const auto& audio = m_streams[QC_STREAM_AUDIO]) {
            const int64_t d = static_cast<int64_t>(static_cast<uint64_t>(now) -
                                                   (feedback.sent_at() + audio->m_time_base));
            r = d <= 0 ? 1 : static_cast<uint32_t>(d % 65536);
            m_has_rtt = true;
            have = true;
        }
    } else if (feedback.has_ack_dly()) {
        const int64_t e = std::min<uint32_t>(feedback.ack_dly(), 250);
        const int64_t value =
            now + (int64_t{m_rtcpsent} - int64_t{feedback.acked_seq()}) * kFeedbackPeriodMs -
            m_last_fb_sent_time - e;
        r = value <= 0 ? 1 : static_cast<uint32_t>(value);
        m_has_rtt = true;
        have = true;
    } else if (feedback.has_rtt()) {
        r = feedback.rtt();
        have = true;
    }
    if (have) {
        m_prev_rtt = m_rtt;
        m_rtt = r;
        m_maxrtt = std::max(m_maxrtt, r);
        if (m_tuning.calc_ack0_with_all_rtt || r < 800) {
            m_srtt = m_srtt == 0 ? r : (r + 15 * m_srtt) >> 4;
            const int64_t x = now - int64_t{feedback.seq()} * kFeedbackPeriodMs;
            m_ack0 = m_ack0 == 0 ? x : (15 * m_ack0 + x) >> 4;
            m_maxsnddly = std::max(m_maxsnddly, send_delay());
            m_maxrcvdly = std::max(m_maxrcvdly, recv_delay());
        }
    }
    ZK_LOG_TRACE(qosctrl, "RTT Update: recent %d, avg %d, has rtt %d", static_cast<int>(m_rtt),
                 static_cast<int>(m_srtt), m_has_rtt ? 1 : 0);
}

}  // namespace zindrok::qos
