#include "client_core/common/qos/NetStatFeedback.h"

#include "client_base/log/vemba_log.h"
#include "client_core/common/qos/QCTypes.h"

namespace zindrok::qos {

NetStatFeedback::NetStatFeedback() : m_last_fb_sent_time(now_ms()), m_last_fb_recv_time(now_ms()) {}

void NetStatFeedback::on_transit_sample(uint32_t d) {
    m_avg_dly = static_cast<uint32_t>((uint64_t{d} + uint64_t(m_sample_count) * m_avg_dly) /
                                      (uint64_t(m_sample_count) + 1));
    ++m_sample_count;
    const uint32_t change = d > m_prev_sample ? d - m_prev_sample : m_prev_sample - d;
    m_jitter = static_cast<uint32_t>((uint64_t{change} + 15 * uint64_t{m_jitter}) >> 4);
    m_prev_sample = d;
}

void NetStatFeedback::update_ack_seq_on_feedback(uint32_t n) {
    if (m_ack_queue.empty()) return;
    uint64_t s = 0;
    while (!m_ack_queue.empty() && m_ack_queue.front().first <= n) {
        s = static_cast<uint32_t>(m_ack_queue.front().second);
        m_ack_queue.pop_front();
    }
    if (m_ack_queue.empty() || s == 0) return;
    if (const auto& video = m_streams[QC_STREAM_VIDEO]) {
        m_ack_queue.pop_front();
        video->update_ack_seq(s > 1 ? s - 1 : 1, false);
        ZK_LOG_TRACE(qosctrl, "recv feedbackInfo as ack for seq: %u", static_cast<unsigned>(s));
    }
}

}  // namespace zindrok::qos
