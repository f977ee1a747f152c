#include "client_core/common/qos/StreamStat.h"

#include <algorithm>
#include <limits>
#include <string>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "client_core/common/qos/QCTypes.h"
#include "client_core/media/pipeline/VideoDelayCalc.h"

namespace zindrok::qos {

namespace {

uint64_t now_ms() { return static_cast<uint64_t>(pr::steady_ms()); }

uint32_t add_saturating(uint32_t a, uint64_t b) {
    uint64_t sum = a + b;
    return sum > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                      : static_cast<uint32_t>(sum);
}

// Loss per 10000 in 64 bits: lost * 10000 overflows 32 bits past 429496.
uint32_t per_10000(uint64_t part, uint64_t whole) {
    return whole == 0 ? 0 : static_cast<uint32_t>(part * 10000 / whole);
}

}  // namespace

void RateWindow::add(int32_t bytes) {
    int64_t now = pr::steady_ms();
    if (!m_started) {
        m_started = true;
        m_first_time = now;
    }
    expire(now);
    m_sum += bytes;
    m_samples.emplace_back(now, bytes);
}

void RateWindow::expire(int64_t now) {
    while (!m_samples.empty() && now - m_samples.front().first >= m_window_ms) {
        m_sum -= m_samples.front().second;
        m_samples.pop_front();
    }
}

int32_t RateWindow::rate() {
    if (!m_started || m_window_ms <= 0) return 0;
    int64_t now = pr::steady_ms();
    if (now - m_first_time < m_window_ms) return 0;
    expire(now);
    return static_cast<int32_t>(std::min<int64_t>(m_sum * 1000 / m_window_ms, INT32_MAX));
}

bool RateWindow::mature() const {
    return m_started && pr::steady_ms() - m_first_time > m_window_ms;
}

void RateWindow::reset() {
    m_sum = 0;
    m_started = false;
    m_samples.clear();
}

std::shared_ptr<StreamStat> StreamStat::create(int type, int direction, RateWindow* send_window,
                                               RateWindow* recv_window) {
    return std::make_shared<StreamStat>(type, direction, send_window, recv_window);
}

void StreamStat::track_loss(uint64_t seq) {
    if (seq > m_last_seq) {
        const uint64_t gap = seq - m_last_seq - 1;
        if (gap == 0) return;
        m_lost_count = add_saturating(m_lost_count, gap);
        // Only the newest numbers can stay in the set; a peer's long jump
        // costs no loop.
        const uint64_t first = seq - 1 - std::min<uint64_t>(gap, kMaxLossSet) + 1;
        for (uint64_t k = first; k < seq; ++k) {
            if (m_loss_set.size() >= kMaxLossSet) m_loss_set.erase(m_loss_set.begin());
            m_loss_set.insert(k);
        }
        m_burst_lost = add_saturating(m_burst_lost, gap - 1);
        return;
    }
    auto it = m_loss_set.find(seq);
    if (it == m_loss_set.end()) return;
    if (m_lost_count > 0) --m_lost_count;
    m_loss_set.erase(it);
    auto req = std::find(m_retransmit_req.begin(), m_retransmit_req.end(), seq);
    if (req != m_retransmit_req.end()) m_retransmit_req.erase(req);
    if (m_loss_set.count(seq + 1) != 0 && m_burst_lost > 0) --m_burst_lost;
}

void StreamStat::update_seq(uint64_t timestamp, uint64_t seq, bool touch) {
    if (timestamp > m_newest_ts) {
        m_newest_ts = timestamp;
        if (touch) m_newest_ts_time = now_ms();
    }
    const bool requests = m_type == QC_STREAM_VIDEO && m_direction == QC_DIR_RECV;
    if (!requests || m_last_seq == 0 || seq <= m_last_seq) {
        m_retransmit_pending = false;
    } else {
        for (uint64_t missing : m_loss_set)
            if (missing > m_last_requested_seq && missing + 1 < seq)
                m_retransmit_req.push_back(missing);
        while (m_retransmit_req.size() > kMaxRetransmitReq) m_retransmit_req.pop_front();
        m_retransmit_pending = !m_retransmit_req.empty();
        if (m_retransmit_pending) {
            m_last_requested_seq = m_retransmit_req.back();
            if (log::isEnabled(log::kTrace, log::mod::qosctrl)) {
                std::string list;
                for (uint64_t r : m_retransmit_req) list += std::to_string(r) + " ";
                ZK_LOG_TRACE(qosctrl,
                             "seq: %llu, last seq: %llu, loss set size: %d retransmit req list: %s",
                             static_cast<unsigned long long>(seq),
                             static_cast<unsigned long long>(m_last_seq),
                             static_cast<int>(m_loss_set.size()), list.c_str());
            }
        }
    }
    if (seq > m_last_seq) m_last_seq = seq;
}

void StreamStat::on_recv(uint64_t timestamp, uint64_t seq, uint32_t length) {
    track_loss(seq);
    update_seq(timestamp, seq, true);
    ++m_recv_count;
    m_recv_bytes += length;
    if (m_recv_window) m_recv_window->add(static_cast<int32_t>(length));
}

void StreamStat::on_send(uint64_t timestamp, uint64_t seq, uint32_t length) {
    update_seq(timestamp, seq, true);
    ++m_sent_count;
    m_sent_bytes += length;
    m_inflight_bytes += length;
    m_sent_list.emplace_back(seq, length);
    if (m_send_window) m_send_window->add(static_cast<int32_t>(length));
    // The front end stamped the packet when it was queued.
    if (m_type == QC_STREAM_VIDEO) {
        if (auto* delays = pipeline::VideoDelayCalc::existingInstance())
            delays->finish_item(pipeline::VideoDelayCalc::kQos, seq);
    }
}

void StreamStat::on_drop(uint64_t timestamp, uint64_t seq, uint32_t length) {
    update_seq(timestamp, seq, false);
    ++m_drop_count;
    m_dropped_bytes += length;
    m_dropped_list.push_back(seq);
    if (m_type == QC_STREAM_VIDEO) {
        if (auto* delays = pipeline::VideoDelayCalc::existingInstance())
            delays->erase_items(pipeline::VideoDelayCalc::kQos, seq, seq);
    }
}

void StreamStat::update_sender_report(uint64_t last_ts, uint64_t last_seq, uint32_t pkt_count,
                                      uint64_t byte_count, uint32_t drop_count) {
    m_peer_last_ts = last_ts;
    m_peer_last_seq = last_seq;
    m_sent_count = pkt_count;
    m_sent_bytes = byte_count;
    m_drop_count = drop_count;
}

void StreamStat::update_recver_report(uint64_t last_ts, uint64_t last_seq, uint32_t pkt_count,
                                      uint64_t byte_count, uint32_t lost_count,
                                      std::optional<uint32_t> burst_lost) {
    m_prev_recv_count = m_recv_count;
    m_prev_lost_count = m_lost_count;
    m_prev_random_lost = m_random_lost;

    m_peer_last_ts = last_ts;
    m_peer_last_seq = last_seq;
    m_recv_count = pkt_count;
    m_recv_bytes = byte_count;
    m_lost_count = lost_count;

    if (burst_lost) {
        m_burst_lost = *burst_lost;
        if (m_lost_count > m_burst_lost) m_random_lost = m_lost_count - m_burst_lost;
    } else if (m_lost_count > m_prev_lost_count) {
        // Late packets can lower the peer's count; only new losses add.
        m_random_lost = add_saturating(m_random_lost, m_lost_count - m_prev_lost_count);
    }

    while (!m_dropped_list.empty() && m_dropped_list.front() < m_peer_last_seq) {
        m_dropped_list.pop_front();
        ++m_dropped_acked;
    }
    m_lost_count = m_lost_count > m_dropped_acked ? m_lost_count - m_dropped_acked : 0;

    m_loss_rate = per_10000(m_lost_count, uint64_t{m_lost_count} + m_recv_count);

    if (m_recv_count > m_prev_recv_count && m_lost_count > m_prev_lost_count) {
        const uint64_t new_lost = m_lost_count - m_prev_lost_count;
        const uint64_t d = new_lost + (m_recv_count - m_prev_recv_count);
        const uint64_t new_random =
            m_random_lost > m_prev_random_lost ? m_random_lost - m_prev_random_lost : 0;
        m_recent_loss_rate = per_10000(new_lost, d);
        m_recent_random_loss_rate = per_10000(new_random, d);
    } else {
        m_recent_loss_rate = 0;
        m_recent_random_loss_rate = 0;
    }

    update_ack_seq(m_peer_last_seq, false);
}

void StreamStat::update_ack_seq(uint64_t seq, bool exclusive) {
    if (exclusive && seq > 1) --seq;
    while (!m_sent_list.empty() && m_sent_list.front().first <= seq) {
        m_inflight_bytes -= std::min<uint64_t>(m_inflight_bytes, m_sent_list.front().second);
        m_sent_list.pop_front();
        m_last_ack_time = now_ms();
    }
}

uint64_t StreamStat::get_inflight_bytes() const {
    const uint64_t now = now_ms();
    auto recent = [now](uint64_t t) {
        return t > now || now - t < static_cast<uint64_t>(kInflightValidMs);
    };
    return recent(m_newest_ts_time) || recent(m_last_ack_time) ? m_inflight_bytes : 0;
}

bool StreamStat::get_retransmit_req(std::vector<uint64_t>& out) const {
    out.clear();
    if (!m_retransmit_pending) return false;
    out.assign(m_retransmit_req.begin(), m_retransmit_req.end());
    return !out.empty();
}

}  // namespace zindrok::qos
