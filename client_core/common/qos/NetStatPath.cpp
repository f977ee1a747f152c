#include "client_core/common/qos/NetStatPath.h"

#include <algorithm>

#include "client_base/log/vemba_log.h"

namespace zindrok::qos {

namespace {

constexpr int64_t kPeriod = NetStatFeedback::kFeedbackPeriodMs;

}  // namespace

NetStatPath::NetStatPath(const NetStatTuning& tuning, const NetStatFeedback& ledger)
    : m_tuning(tuning), m_ledger(ledger) {}

int32_t NetStatPath::recv_delay(int64_t now) const {
    const uint32_t accepted = m_ledger.feedbacks_accepted();
    if (accepted <= 32 || m_ack0 == 0) return 0;
    const int64_t schedule = int64_t{accepted} * kPeriod + m_ack0;
    if (now - m_ledger.last_recv_time() > kPeriod)
        return static_cast<int32_t>(now - schedule - kPeriod);
    return static_cast<int32_t>(m_ledger.last_recv_time() - schedule);
}

int32_t NetStatPath::send_delay(int64_t now) const {
    if (m_ledger.feedbacks_accepted() <= 32 || m_ack0 == 0) return 1000;
    return static_cast<int32_t>(int64_t{m_rtt} - int64_t{m_srtt} - recv_delay(now));
}

int32_t NetStatPath::data_on_wire(int64_t now, uint64_t unacked_bytes, uint32_t cur_rate) const {
    const int64_t peer_recv_rate = m_ledger.peer_recv_rate();
    int64_t c = now - m_ledger.last_recv_time();
    int64_t d;
    if (m_tuning.algo_dly_on_wire & 2) {
        d = int64_t{recv_delay(now)} + std::max(m_rtt, m_srtt);
    } else if (m_rtt > m_srtt) {
        d = recv_delay(now);
        c += m_srtt / 2;
    } else {
        d = m_rtt / 2;
    }
    const int64_t span = std::min<int64_t>(d + c, 5000);
    const int64_t drained = span * std::min<int64_t>(peer_recv_rate, 4000000) / 1000;
    const int64_t left = std::max<int64_t>(static_cast<int64_t>(unacked_bytes) - drained, 0);
    int64_t rate = cur_rate;
    if (m_tuning.algo_dly_on_wire & 1) rate = std::max<int64_t>({cur_rate, peer_recv_rate, 4000});
    return static_cast<int32_t>(left * 1000 / std::max<int64_t>(rate, 1));
}

void NetStatPath::update_rtt_report(const QCFeedbackProto& feedback, int64_t now,
                                    const StreamStat* audio_send) {
    m_has_rtt = false;
    bool have = false;
    uint32_t r = 0;
    if (feedback.has_sent_at()) {
        if (audio_send != nullptr) {
            const int64_t d = static_cast<int64_t>(static_cast<uint64_t>(now) -
                                                   (feedback.sent_at() + audio_send->m_time_base));
            r = d <= 0 ? 1 : static_cast<uint32_t>(d % 65536);
            m_has_rtt = true;
            have = true;
        }
    } else if (feedback.has_ack_dly()) {
        const int64_t e = std::min<uint32_t>(feedback.ack_dly(), 250);
        const int64_t value =
            now + (int64_t{m_ledger.feedbacks_sent()} - int64_t{feedback.acked_seq()}) * kPeriod -
            m_ledger.last_sent_time() - e;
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
            const int64_t x = now - int64_t{feedback.seq()} * kPeriod;
            m_ack0 = m_ack0 == 0 ? x : (15 * m_ack0 + x) >> 4;
            m_maxsnddly = std::max(m_maxsnddly, send_delay(now));
            m_maxrcvdly = std::max(m_maxrcvdly, recv_delay(now));
        }
    }
    ZK_LOG_TRACE(qosctrl, "RTT Update: recent %d, avg %d, has rtt %d", static_cast<int>(m_rtt),
                 static_cast<int>(m_srtt), m_has_rtt ? 1 : 0);
}

void NetStatPath::reset_peaks() {
    m_maxrtt = 0;
    m_maxsnddly = 0;
    m_maxrcvdly = 0;
}

}  // namespace zindrok::qos
