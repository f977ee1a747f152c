// The per-call model of the network path as quality control sees it. Each
// job is one class, stacked so that each reads the state of those below it:
//   NetStatConfig     the tuning (NetStatTuning.h)
//   NetStatStreams    the stream statistics, six media types by two
//                     directions, with the two byte-rate windows they feed
//   NetStatFec        the FEC share
//   NetStatFeedback   the feedback ledger: counts, times, the peer's receive
//                     rate, transit samples, acknowledged video numbers
//   NetStatPacing     the current rate and the time sent bytes occupy
//   NetStatPath       the round trip, the queuing delays, the data on wire
//   NetStatRetransmit the retransmission requests in both directions
//   NetStatRate       the target rate after every peer feedback
//   NetStatBudget     the send budget of the rate controller's 20 ms cycle
//   NetStatEncoder    the encoder's bandwidth
//   NetStatMetrics    the quality metrics
// NetworkStat itself runs the exchange: a feedback report to the peer every
// 250 ms and the reaction to the peer's, feeding each through the jobs.
//
// Runs on the network poll thread only; no locks. Timers and handlers bound
// to the channel hold shared or weak pointers to the object.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client_core/common/network/buffer.h"
#include "client_core/common/network/network_service.h"
#include "client_core/common/qos/NetStatMetrics.h"
#include "client_core/common/qos/QCStubChannel.h"

namespace zindrok::qos {

class NetworkStat;
// The call's network statistics for the configured strategy.
std::shared_ptr<NetworkStat> create_network_stat(std::shared_ptr<network::network_service> service,
                                                 std::shared_ptr<network::QCStubChannel> channel);

class NetworkStat : public NetStatMetrics, public std::enable_shared_from_this<NetworkStat> {
  public:
    using bandwidth_callback = std::function<void(int bits_per_second)>;
    using qos_notify_callback =
        std::function<void(int video_streams, int rate, int* audio_reserve)>;
    using stat_callback = std::function<void(int)>;

    NetworkStat(std::shared_ptr<network::network_service> service,
                std::shared_ptr<network::QCStubChannel> channel);
    ~NetworkStat() override;

    // QC_ERROR (logged) for a type outside 0..5, a direction other than 0 or
    // 1, or a slot already filled (init) or empty (stop).
    virtual int32_t init_stream(int32_t type, int32_t direction);
    virtual int32_t stop_stream(int32_t type, int32_t direction);

    // Registers the feedback (117) and request (123) handlers and sends the
    // first feedback; stop removes them and ends the schedule.
    virtual void start();
    virtual void stop();

    virtual void send_feedback();
    virtual void on_recv_feedback(const network::buffer& payload);
    virtual void on_feedback_stats(uint32_t feedback, uint32_t lost, uint32_t interval_ms);
    virtual void calc_cur_rate(uint32_t lost, uint32_t interval_ms);

    void set_bandwidth_callback(bandwidth_callback cb) { m_bandwidth_cb = std::move(cb); }
    void set_qos_notify_callback(qos_notify_callback cb) { m_qos_notify_callback = std::move(cb); }
    // Kind 0 gets the peer's receive rate, kind 1 our own; others are ignored.
    void set_ratestat_callback(int kind, stat_callback cb);
    void set_rttstat_callback(stat_callback cb) { m_rttstat_cb = std::move(cb); }

  protected:
    void notify_video_streams();
    void schedule_next_feedback(int64_t now);

    bandwidth_callback m_bandwidth_cb;
    qos_notify_callback m_qos_notify_callback;
    std::array<stat_callback, 2> m_ratestat_cb;
    stat_callback m_rttstat_cb;
};

}  // namespace zindrok::qos
