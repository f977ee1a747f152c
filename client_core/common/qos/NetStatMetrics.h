// The call's quality metrics: congestion time by audio and video part, the
// received streams' counts since the previous report and the rate decisions'
// reasons.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "client_core/common/qos/NetStatStreams.h"

namespace zindrok::qos {

// Counts of the rate decisions by reason code: those that raised the rate and
// those that lowered it.
class AlgoStats {
  public:
    void record(int32_t code, uint32_t rate);
    // "&algoinctimes=..&algodectimes=.." and the two most frequent codes of each.
    std::string report() const;
    void clear();

  private:
    std::map<int32_t, int32_t> m_increases;
    std::map<int32_t, int32_t> m_decreases;
    uint32_t m_last_rate = 0;
};  // The strategy number of the latest call that named one ("netstat_strategy");
// process-wide, 0 at start.
int32_t netstat_strategy();

// The path's figures a report ends with.
struct LinkSummary {
    uint32_t rtt = 0;
    uint32_t feedbacks_sent = 0;
    uint32_t feedbacks_accepted = 0;
    uint32_t max_rtt = 0;
    int32_t max_send_delay = 0;
    int32_t max_recv_delay = 0;
    uint32_t cur_rate = 0;
    int32_t resend_requests = 0;
    int32_t resent = 0;
    uint32_t fec_ratio = 0;
};

// One accepted feedback as the congestion accounting sees it.
struct CongestionSample {
    uint32_t interval = 0;
    bool video_call = false;
    uint32_t rtt = 0;
    int32_t recv_delay = 0;
    int32_t rate_trend = 0;
    int32_t recv_rate = 0;
};

class NetStatMetrics {
  public:
    // The call's quality metrics since the previous report (key=value pairs
    // joined by "&"); resets the baselines and decision counts it consumes.
    std::string report(const NetStatStreams& streams, const LinkSummary& link);
    void account_congestion(const CongestionSample& sample);
    // Zeroes the congestion-time counters of both blocks.
    void reset_cong_stats();
    void record_decision(int32_t code, uint32_t rate) { m_algo_stats.record(code, rate); }
    // A video stream ended: its receive counts start again, the burst count
    // stays.
    void forget_video_counts();

  private:
    // Counters of a congestion-time block (the lifetime total is never reset).
    enum { kRttTime, kActive, kSlight, kHigh, kIncreasing, kDecreasing, kTotal, kLifetime };
    using CongBlock = std::array<uint64_t, 8>;
    struct Baselines {
        uint64_t bytes = 0, packets = 0, lost = 0, burst = 0, dropped = 0, recovered = 0;
    };

    CongBlock m_audio_cong{0, 0, 0, 0, 0, 0, 0, 1};
    CongBlock m_video_cong{0, 0, 0, 0, 0, 0, 0, 1};
    Baselines m_audio_base;
    Baselines m_video_base;
    Baselines m_video_fec_base;
    AlgoStats m_algo_stats;
};

}  // namespace zindrok::qos
