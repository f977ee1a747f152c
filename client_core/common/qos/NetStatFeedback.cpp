#include "client_core/common/qos/NetStatFeedback.h"

#include <algorithm>

#include "client_base/log/vemba_log.h"

namespace zindrok::qos {

NetStatFeedback::NetStatFeedback(int64_t now)
    : m_last_fb_sent_time(now), m_last_fb_recv_time(now) {}

void NetStatFeedback::on_transit_sample(uint32_t d) {
    m_avg_dly = static_cast<uint32_t>((uint64_t{d} + uint64_t(m_sample_count) * m_avg_dly) /
                                      (uint64_t(m_sample_count) + 1));
    ++m_sample_count;
    const uint32_t change = d > m_prev_sample ? d - m_prev_sample : m_prev_sample - d;
    m_jitter = static_cast<uint32_t>((uint64_t{change} + 15 * uint64_t{m_jitter}) >> 4);
    m_prev_sample = d;
}

void NetStatFeedback::reset_transit() {
    m_avg_dly = 500000;
    m_jitter = 0;
    m_sample_count = 0;
}

uint32_t NetStatFeedback::record_sent(int64_t now) {
    m_last_fb_sent_time = now;
    return ++m_rtcpsent;
}

void NetStatFeedback::expect_ack(uint32_t feedback, uint64_t seq) {
    m_ack_queue.emplace_back(feedback, seq);
    while (m_ack_queue.size() > kMaxAckQueue) m_ack_queue.pop_front();
}

bool NetStatFeedback::accept(uint32_t seq, int64_t now, uint32_t& interval) {
    if (seq <= m_rtcprecv) return false;
    interval = static_cast<uint32_t>(std::max<int64_t>(now - m_last_fb_recv_time, 0));
    m_last_fb_recv_time = now;
    m_rtcprecv = seq;
    return true;
}

void NetStatFeedback::update_ack_seq_on_feedback(uint32_t n, StreamStat* video_send) {
    if (m_ack_queue.empty()) return;
    uint64_t s = 0;
    while (!m_ack_queue.empty() && m_ack_queue.front().first <= n) {
        s = static_cast<uint32_t>(m_ack_queue.front().second);
        m_ack_queue.pop_front();
    }
    if (m_ack_queue.empty() || s == 0) return;
    if (video_send != nullptr) {
        m_ack_queue.pop_front();
        video_send->update_ack_seq(s > 1 ? s - 1 : 1, false);
        ZK_LOG_TRACE(qosctrl, "recv feedbackInfo as ack for seq: %u", static_cast<unsigned>(s));
    }
}

}  // namespace zindrok::qos
