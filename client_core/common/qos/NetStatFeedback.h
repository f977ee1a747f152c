// The ledger of the feedback exchange with the peer: the counts and times of
// the reports each way, what the peer last said about its receive rate, the
// audio transit samples our next report carries, and the video numbers each
// report acknowledges.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

#include "client_core/common/qos/StreamStat.h"

namespace zindrok::qos {

class NetStatFeedback {
  public:
    static constexpr int64_t kFeedbackPeriodMs = 250;
    // The acknowledgement queue is bounded.
    static constexpr size_t kMaxAckQueue = 128;

    explicit NetStatFeedback(int64_t now);

    // One audio transit sample (ms, with the receiver's 500000 lead).
    void on_transit_sample(uint32_t d);
    // The transit samples start again after each report.
    void reset_transit();

    // Our next report: its number.
    uint32_t record_sent(int64_t now);
    // The report numbered `feedback` acknowledges the video sent up to `seq`.
    void expect_ack(uint32_t feedback, uint64_t seq);
    // The peer's report numbered `seq`: false for a stale one; otherwise
    // `interval` is the time since the previous one.
    bool accept(uint32_t seq, int64_t now, uint32_t& interval);
    void set_peer_recv_rate(uint32_t rate) { m_peer_recv_rate = rate; }
    // Our reports up to `n` reached the peer: the video they acknowledge.
    void update_ack_seq_on_feedback(uint32_t n, StreamStat* video_send);

    uint32_t avg_dly() const { return m_avg_dly; }
    uint32_t jitter() const { return m_jitter; }
    uint32_t feedbacks_sent() const { return m_rtcpsent; }
    uint32_t feedbacks_accepted() const { return m_rtcprecv; }
    uint32_t peer_recv_rate() const { return m_peer_recv_rate; }
    int64_t last_sent_time() const { return m_last_fb_sent_time; }
    int64_t last_recv_time() const { return m_last_fb_recv_time; }

  private:
    int64_t m_last_fb_sent_time;
    int64_t m_last_fb_recv_time;
    uint32_t m_rtcpsent = 0;
    uint32_t m_rtcprecv = 0;
    uint32_t m_peer_recv_rate = 0;
    uint32_t m_avg_dly = 500000;
    uint32_t m_jitter = 100;
    int32_t m_sample_count = 0;
    uint32_t m_prev_sample = 0;
    std::deque<std::pair<uint32_t, uint64_t>> m_ack_queue;  // (feedback, video seq)
};

}  // namespace zindrok::qos
