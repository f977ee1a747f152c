// The ledger of the feedback exchange with the peer: the channel, the counts
// and times of the reports each way, what the peer last said about its
// receive rate, the audio transit samples our next report carries, and the
// video numbers each report acknowledges.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>

#include "client_core/common/network/network_service.h"
#include "client_core/common/network/timer.h"
#include "client_core/common/qos/NetStatFec.h"
#include "client_core/common/qos/QCStubChannel.h"

namespace zindrok::qos {

class NetStatFeedback : public NetStatFec {
  public:
    static constexpr int64_t kFeedbackPeriodMs = 250;
    // The acknowledgement queue is bounded.
    static constexpr size_t kMaxAckQueue = 128;

    NetStatFeedback();

    // One audio transit sample (ms, with the receiver's 500000 lead).
    virtual void on_transit_sample(uint32_t d);

    uint32_t avg_dly() const { return m_avg_dly; }
    uint32_t jitter() const { return m_jitter; }
    uint32_t feedbacks_sent() const { return m_rtcpsent; }
    uint32_t feedbacks_accepted() const { return m_rtcprecv; }
    uint32_t peer_recv_rate() const { return m_peer_recv_rate; }

  protected:
    void update_ack_seq_on_feedback(uint32_t n);

    std::shared_ptr<network::network_service> m_service;
    std::shared_ptr<network::QCStubChannel> m_channel;
    std::shared_ptr<network::timer> m_fb_timer;
    bool m_running = false;
    int64_t m_start_time = 0;
    int64_t m_last_fb_sent_time;
    int64_t m_last_fb_recv_time;
    int64_t m_next_fb_time = 0;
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
