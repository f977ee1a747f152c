// Network statistics that learn the base round trip of the congestion
// classification instead of taking it fixed: S1 from the audio-only part of
// the call, S2 from the smallest recent round trips.
#pragma once

#include <map>

#include "client_core/common/qos/NetworkStat.h"

namespace zindrok::qos {

class NetworkStatS1 : public NetworkStat {
  public:
    using NetworkStat::NetworkStat;
    static constexpr int32_t kSamples = 10;

    void on_recv_feedback(const network::buffer& payload) override;
    int32_t get_cong_state(int32_t& code, std::string& reason) override;

  protected:
    uint32_t m_rtt_sum = 0;
    int32_t m_rtt_samples = 0;
};

class NetworkStatS2 : public NetworkStat {
  public:
    NetworkStatS2(std::shared_ptr<network::network_service> service,
                  std::shared_ptr<network::QCStubChannel> channel);
    static constexpr int64_t kPruneMs = 1000;
    static constexpr int64_t kKeepMs = 8000;

    void on_recv_feedback(const network::buffer& payload) override;
    int32_t get_cong_state(int32_t& code, std::string& reason) override;

    uint32_t baseline_rtt() const { return m_baseline_rtt; }
    bool learning() const { return m_learning; }

  protected:
    std::map<uint32_t, int64_t> m_min_rtt_table;  // round trip -> when recorded
    int64_t m_last_prune_time;
    uint32_t m_baseline_rtt = 1500;
    bool m_learning = true;
};

}  // namespace zindrok::qos
