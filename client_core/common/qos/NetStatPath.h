// The round trip, the queuing delays each way and the data still on the
// wire, from the feedback reports.
#pragma once

#include <cstdint>

#include "client_core/common/qos/FeedbackProto.pb.h"
#include "client_core/common/qos/NetStatPacing.h"

namespace zindrok::qos {

class NetStatPath : public NetStatPacing {
  public:
    // Estimates (ms).
    int32_t recv_delay() const;
    int32_t send_delay() const;
    int32_t data_on_wire() const;

    uint32_t rtt() const { return m_rtt; }
    uint32_t srtt() const { return m_srtt; }
    bool has_rtt() const { return m_has_rtt; }

  protected:
    void update_rtt_report(const QCFeedbackProto& feedback, int64_t now);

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
