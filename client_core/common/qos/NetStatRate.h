// The target rate decision after every peer feedback: the congestion state,
// the step up or down, and the limits from the peer's receive rate and the
// configured maximum.
#pragma once

#include <cstdint>
#include <string>

#include "client_core/common/qos/NetStatTuning.h"

namespace zindrok::qos {

// What the rate decision reads of the path at one moment.
struct PathReading {
    int64_t now = 0;
    uint32_t rtt = 0;
    int32_t data_on_wire = 0;
    int32_t send_delay = 0;
    uint32_t peer_recv_rate = 0;
    int32_t send_rate = 0;
    uint32_t cur_rate = 0;
    uint64_t unacked_bytes = 0;
};

// The round trips a congestion classification compares with, and the base of
// its reason codes.
struct CongThresholds {
    uint32_t huge_rtt;
    uint32_t large_rtt;
    uint32_t good_rtt;
    int32_t base_code;
    uint32_t base_rtt;
};

// The decision's state between feedbacks.
struct RateState {
    int32_t cstat = 0;
    int32_t prev_cstat = 0;
    uint32_t stable_rate = 0;
    // The peer's highest receive rate while congested.
    uint32_t max_peer_recv = 0;
    int64_t last_rate_change_time = 0;
    uint32_t rtt_at_rate_change = 400;
    int64_t video_start_time = 0;
    // How the last feedback moved the rate: 0 flat, 1 and 2 up, 3 and 4 down.
    int32_t rate_trend = 0;
    // The last step up, and the rate the steps up just before it went up from.
    int64_t last_rise_time = 0;
    uint32_t rise_from = 0;
    // The rate a queue last answered (a step taken back, a standing queue,
    // congestion) and when, 0 once forgotten: the link's rate lies below it.
    // While kept, steps up are small and stop short of it.
    uint32_t ceiling = 0;
    int64_t ceiling_time = 0;
    // Feedbacks in a row that found the path clear: the round trip near its
    // base, little on the wire.
    int32_t clear_feedbacks = 0;
    // The last feedbacks that found a queue, the latest in the lowest bit.
    uint32_t queue_marks = 0;
};

class NetStatRate {
  public:
    NetStatRate(const NetStatTuning& tuning, const RateState& start);

    // The configured thresholds around a base round trip.
    CongThresholds thresholds(uint32_t base_rtt) const;
    // 3 heavy, 2 slight congestion, 1 default, 5 good; adds the reason's code.
    // Notes for the rate step that follows whether a queue builds.
    int32_t classify(const PathReading& path, const CongThresholds& th, int32_t& code,
                     std::string& reason);
    // The next rate; a rate change less than `adjust_interval` ms ago holds
    // the rate where a step would follow.
    uint32_t calc_new_rate(const PathReading& path, int32_t state, int64_t adjust_interval,
                           int32_t& code, std::string& reason);
    // As calc_new_rate, but an increase and a recovery go straight to
    // `selected_rate`, and the adjust interval is one second.
    uint32_t step_to_selected(const PathReading& path, int32_t state, uint32_t selected_rate,
                              int32_t& code, std::string& reason);
    uint32_t limit_to_recv_rate(uint32_t rate, const PathReading& path, int32_t& code,
                                std::string& reason) const;
    uint32_t limit_max_rate(uint32_t rate, int32_t& code, std::string& reason) const;

    void on_video_start(int64_t now);
    void on_video_stop() { m_state.video_start_time = 0; }
    // A feedback's peer receive rate, kept while congested.
    void note_peer_recv_rate(uint32_t rate);
    void on_rate_changed(int64_t now, uint32_t rtt);
    void note_trend(uint32_t old_rate, uint32_t new_rate);

    const RateState& state() const { return m_state; }

  private:
    // Whether the round trip is past good with data waiting on the wire (a
    // queue builds at the link), or the path is clear; three clear ones in a
    // row forget the ceiling, and one kept 20 s unanswered is raised.
    void note_queue(const PathReading& path, const CongThresholds& th);
    bool rose_lately(int64_t now) const;
    bool queue_builds() const;
    bool queue_stands() const;
    void note_ceiling(uint32_t rate, int64_t now);
    bool near_ceiling() const;
    // A step up from `rate` to `next`, kept small and under the ceiling
    // while the link's rate was found lately; `note` says which.
    uint64_t limit_step(uint64_t rate, uint64_t next, std::string& note) const;

    const NetStatTuning& m_tuning;
    RateState m_state;
};

}  // namespace zindrok::qos
