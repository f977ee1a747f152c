// The per-call model of the network path as quality control sees it. Each
// job is a part that owns its state; what a part needs of another is handed
// in by NetworkStat:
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
// 250 ms and the reaction to the peer's, feeding each through the parts.
//
// Runs on the network poll thread only; no locks. Timers and handlers bound
// to the channel hold shared or weak pointers to the object.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client_base/pr/runtime.h"
#include "client_base/sys/clock.h"
#include "client_core/common/network/buffer.h"
#include "client_core/common/network/network_service.h"
#include "client_core/common/network/timer.h"
#include "client_core/common/qos/NetStatBudget.h"
#include "client_core/common/qos/NetStatEncoder.h"
#include "client_core/common/qos/NetStatFec.h"
#include "client_core/common/qos/NetStatFeedback.h"
#include "client_core/common/qos/NetStatMetrics.h"
#include "client_core/common/qos/NetStatPacing.h"
#include "client_core/common/qos/NetStatPath.h"
#include "client_core/common/qos/NetStatRate.h"
#include "client_core/common/qos/NetStatRetransmit.h"
#include "client_core/common/qos/NetStatStreams.h"
#include "client_core/common/qos/NetStatTuning.h"
#include "client_core/common/qos/QCStubChannel.h"

namespace zindrok::qos {

class NetworkStat;
// The call's network statistics for the configured strategy.
std::shared_ptr<NetworkStat> create_network_stat(std::shared_ptr<network::network_service> service,
                                                 std::shared_ptr<network::QCStubChannel> channel);

class NetworkStat : public pr::object, public std::enable_shared_from_this<NetworkStat> {
  public:
    using bandwidth_callback = std::function<void(int bits_per_second)>;
    using qos_notify_callback =
        std::function<void(int video_streams, int rate, int* audio_reserve)>;
    using stat_callback = std::function<void(int)>;

    static constexpr int kTypes = NetStatStreams::kTypes;
    static constexpr int64_t kFeedbackPeriodMs = NetStatFeedback::kFeedbackPeriodMs;
    static constexpr size_t kMaxAckQueue = NetStatFeedback::kMaxAckQueue;
    static constexpr size_t kMaxRetransmitList = NetStatRetransmit::kMaxRetransmitList;

    NetworkStat(std::shared_ptr<network::network_service> service,
                std::shared_ptr<network::QCStubChannel> channel);
    ~NetworkStat() override;

    // QC_ERROR (logged) for a type outside 0..5, a direction other than 0 or
    // 1, or a slot already filled (init) or empty (stop).
    virtual int32_t init_stream(int32_t type, int32_t direction);
    virtual int32_t stop_stream(int32_t type, int32_t direction);
    virtual std::shared_ptr<StreamStat> get_stream_stat(int32_t type, int32_t direction) const;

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

    const NetStatTuning& tuning() const { return m_config.tuning(); }
    uint32_t max_rate() const { return m_config.max_rate(); }

    // Bytes sent and not yet acknowledged, over all types.
    uint64_t unacked_bytes() const { return m_streams.unacked_bytes(); }
    RateWindow& send_window() { return m_streams.send_window(); }
    RateWindow& recv_window() { return m_streams.recv_window(); }

    virtual uint32_t calc_fec_ratio(uint32_t bits_per_second);
    void set_fec_enabled(bool enabled) { m_fec.set_fec_enabled(enabled); }

    // One audio transit sample (ms, with the receiver's 500000 lead).
    virtual void on_transit_sample(uint32_t d) { m_ledger.on_transit_sample(d); }
    uint32_t avg_dly() const { return m_ledger.avg_dly(); }
    uint32_t jitter() const { return m_ledger.jitter(); }
    uint32_t feedbacks_sent() const { return m_ledger.feedbacks_sent(); }
    uint32_t feedbacks_accepted() const { return m_ledger.feedbacks_accepted(); }
    uint32_t peer_recv_rate() const { return m_ledger.peer_recv_rate(); }

    virtual void on_bytes_sent(uint32_t bytes);
    // 0 keeps the current rate (it divides).
    void set_rate(uint32_t bytes_per_second) { m_pacing.set_rate(bytes_per_second); }
    uint32_t cur_rate() const { return m_pacing.cur_rate(); }

    // Estimates (ms).
    int32_t recv_delay() const;
    int32_t send_delay() const;
    int32_t data_on_wire() const;
    uint32_t rtt() const { return m_path.rtt(); }
    uint32_t srtt() const { return m_path.srtt(); }
    bool has_rtt() const { return m_path.has_rtt(); }

    // Asks the peer to resend the packets when the path allows it.
    virtual void request_retransmit(uint32_t type, const std::vector<uint64_t>& seqs);
    virtual void on_recv_retransmit(const network::buffer& payload);
    // The peer's pending request when the path allows resending: the type,
    // and its numbers moved to the end of `seqs`. Otherwise type 0, `seqs`
    // emptied, false. A type of 6 or more names no stream.
    virtual bool get_retransmit_req(uint32_t& type, std::vector<uint64_t>& seqs);
    // One packet resent from the pending request.
    void on_resend() { m_retransmit.on_resend(); }
    // The peer's pending request is dropped (taken by the rate controller).
    void clear_retransmit_list() { m_retransmit.clear_retransmit_list(); }
    int32_t resend_requests() const { return m_retransmit.resend_requests(); }
    int32_t resent() const { return m_retransmit.resent(); }

    virtual uint32_t get_base_rtt() const { return tuning().expected_rtt; }
    virtual int32_t get_cong_state(int32_t& code, std::string& reason);
    virtual uint32_t calc_new_rate(uint32_t lost, uint32_t interval, int32_t state, int32_t& code,
                                   std::string& reason);
    virtual uint32_t limit_to_recv_rate(uint32_t rate, int32_t& code, std::string& reason);
    virtual uint32_t limit_max_rate(uint32_t lost, uint32_t interval, uint32_t rate, int32_t state,
                                    int32_t& code, std::string& reason);
    uint32_t stable_rate() const { return m_rate.state().stable_rate; }
    int32_t cstat() const { return m_rate.state().cstat; }

    virtual void get_send_bytes(int32_t& bytes_left, bool& drop_audio, int32_t& bytes_fec);
    virtual void update_drop_audio();

    // Bits per second kept for audio; the audio pipeline rewrites it.
    int32_t audio_reserve() const { return m_encoder.audio_reserve(); }
    uint32_t last_encode_rate() const { return m_encoder.last_encode_rate(); }

    // The call's quality metrics since the previous report (key=value pairs
    // joined by "&"); resets what the report consumes.
    virtual void get_quality_metrics(std::string& text);
    // Zeroes the congestion-time counters of both blocks.
    virtual void reset_cong_stats() { m_metrics.reset_cong_stats(); }

  protected:
    static int64_t now_ms() { return pr::steady_ms(); }
    // The path as the rate decision reads it now.
    PathReading reading();
    const NetStatStreams& streams() const { return m_streams; }
    NetStatRate& rate_decision() { return m_rate; }

  private:
    void notify_video_streams();
    void schedule_next_feedback(int64_t now);
    const std::shared_ptr<StreamStat>& stream(int32_t type, int32_t direction) const {
        return m_streams.get(type, direction);
    }

    // The parts; those holding references to others come after them.
    NetStatConfig m_config;
    NetStatStreams m_streams;
    NetStatFec m_fec;
    NetStatFeedback m_ledger;
    NetStatPacing m_pacing;
    NetStatPath m_path;
    NetStatRetransmit m_retransmit;
    NetStatRate m_rate;
    NetStatBudget m_budget;
    NetStatEncoder m_encoder;
    NetStatMetrics m_metrics;

    std::shared_ptr<network::network_service> m_service;
    std::shared_ptr<network::QCStubChannel> m_channel;
    std::shared_ptr<network::timer> m_fb_timer;
    bool m_running = false;
    int64_t m_start_time = 0;
    int64_t m_next_fb_time = 0;

    bandwidth_callback m_bandwidth_cb;
    qos_notify_callback m_qos_notify_callback;
    std::array<stat_callback, 2> m_ratestat_cb;
    stat_callback m_rttstat_cb;
};

}  // namespace zindrok::qos
