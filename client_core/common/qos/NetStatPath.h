// The round trip, the queuing delays each way and the data still on the
// wire, from the feedback reports.
#pragma once

#include <cstdint>

#include "client_core/common/qos/FeedbackProto.pb.h"
#include "client_core/common/qos/NetStatFeedback.h"
#include "client_core/common/qos/NetStatTuning.h"
#include "client_core/common/qos/StreamStat.h"

namespace zindrok::qos {

class NetStatPath {
  public:
    // Reads the exchange's times and counts from `ledger`; both outlive the
    // path.
    NetStatPath(const NetStatTuning& tuning, const NetStatFeedback& ledger);

    // Estimates (ms).
    int32_t recv_delay(int64_t now) const;
    int32_t send_delay(int64_t now) const;
    // The time the unacknowledged bytes still need at the current rate.
    int32_t data_on_wire(int64_t now, uint64_t unacked_bytes, uint32_t cur_rate) const;

    // The round trip a peer report tells; `audio_send` gives the time base of
    // its audio timestamp.
    void update_rtt_report(const QCFeedbackProto& feedback, int64_t now,
                           const StreamStat* audio_send);

    uint32_t rtt() const { return m_rtt; }
    uint32_t srtt() const { return m_srtt; }
    bool has_rtt() const { return m_has_rtt; }
    // The peaks since the previous report.
    uint32_t max_rtt() const { return m_maxrtt; }
    int32_t max_send_delay() const { return m_maxsnddly; }
    int32_t max_recv_delay() const { return m_maxrcvdly; }
    void reset_peaks();

  private:
    const NetStatTuning& m_tuning;
    const NetStatFeedback& m_ledger;
    int64_t m_ack0 = 0;
    bool m_has_rtt = false;
    uint32_t m_srtt = 0;
    uint32_t m_rtt = 1500;
    uint32_t m_maxrtt = 1500;
    uint32_t m_prev_rtt = 1500;
    int32_t m_maxsnddly = 0;
    int32_t m_maxrcvdly = 0;
};

}  // namespace zindrok::qos
