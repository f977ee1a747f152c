// Network statistics that learn the base round trip of the congestion
// classification instead of taking it fixed: S1 from the audio-only part of
// the call, S2 from the smallest recent round trips.
#pragma once

#include <deque>
#include <map>
#include <vector>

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

// The base round trip as the mean of the smallest round trips of the last
// 8 s; learning for the first second.
struct MinRttLearner {
    static constexpr int64_t kPruneMs = 1000;
    static constexpr int64_t kKeepMs = 8000;

    explicit MinRttLearner(int64_t now) : last_prune_time(now) {}
    void feed(uint32_t rtt, int64_t now);

    std::map<uint32_t, int64_t> min_rtt_table;  // round trip -> when recorded
    int64_t last_prune_time;
    uint32_t baseline_rtt = 1500;
    bool learning = true;
};

class NetworkStatS2 : public NetworkStat {
  public:
    NetworkStatS2(std::shared_ptr<network::network_service> service,
                  std::shared_ptr<network::QCStubChannel> channel);

    void on_recv_feedback(const network::buffer& payload) override;
    int32_t get_cong_state(int32_t& code, std::string& reason) override;

    uint32_t baseline_rtt() const { return m_learner.baseline_rtt; }
    bool learning() const { return m_learner.learning; }

  protected:
    MinRttLearner m_learner;
};

}  // namespace zindrok::qos

namespace zindrok::qos {

// Learns, per rate bin of 2000 bytes per second, the round trip, loss and
// receive delay the path showed at that rate, and caps the rate at the bin
// with the best score.
class NetworkStatS3 : public NetworkStat {
  public:
    NetworkStatS3(std::shared_ptr<network::network_service> service,
                  std::shared_ptr<network::QCStubChannel> channel);
    static constexpr int64_t kPeriodMs = 3000;
    static constexpr size_t kMaxDelayHistory = 240000;

    uint32_t get_base_rtt() const override { return m_selected_rtt; }
    uint32_t limit_max_rate(uint32_t lost, uint32_t interval, uint32_t rate, int32_t state,
                            int32_t& code, std::string& reason) override;
    void on_bytes_sent(uint32_t bytes) override;
    void on_feedback_stats(uint32_t feedback, uint32_t lost, uint32_t interval_ms) override;
    virtual int32_t calc_score(uint32_t rtt, uint32_t rate, int32_t send_delay,
                               uint32_t loss) const;
    virtual void calc_best_rate();
    virtual void update_tables();

    // Weight of a value `age_ms` old: 0.9375 to the power age / 3000 + 1.
    static double decay(int64_t age_ms);
    uint32_t selected_rate() const { return m_selected_rate; }
    uint32_t selected_rtt() const { return m_selected_rtt; }

  protected:
    size_t m_bins;
    std::vector<uint32_t> m_rtt_table;
    std::vector<int64_t> m_last_update;
    std::vector<uint32_t> m_loss_table;
    std::vector<int32_t> m_delay_table;
    int64_t m_period_start;
    int64_t m_last_sample_time;
    int64_t m_period_bytes = 0;
    uint32_t m_period_loss = 0;
    uint64_t m_period_rtt_time = 0;
    int64_t m_period_delay_sum = 0;
    int32_t m_period_delay_count = 0;
    uint32_t m_selected_rate = 20000;
    uint32_t m_selected_rtt;
    int64_t m_history_start;
    std::deque<int32_t> m_delay_history;
    int64_t m_delay_history_sum = 0;  // 64 bits: 240000 entries overflow 32
};

// S3 with the base round trip learned as S2 learns it.
class NetworkStatS4 : public NetworkStatS3 {
  public:
    NetworkStatS4(std::shared_ptr<network::network_service> service,
                  std::shared_ptr<network::QCStubChannel> channel);

    void on_recv_feedback(const network::buffer& payload) override;
    int32_t get_cong_state(int32_t& code, std::string& reason) override;

    uint32_t baseline_rtt() const { return m_learner.baseline_rtt; }
    bool learning() const { return m_learner.learning; }

  protected:
    MinRttLearner m_learner;
};

// S3 whose rate steps go straight to the selected rate.
class NetworkStatS5 : public NetworkStatS3 {
  public:
    using NetworkStatS3::NetworkStatS3;
    uint32_t calc_new_rate(uint32_t lost, uint32_t interval, int32_t state, int32_t& code,
                           std::string& reason) override;
};

}  // namespace zindrok::qos
