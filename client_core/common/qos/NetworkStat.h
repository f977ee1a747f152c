// The per-call model of the network path as quality control sees it: the
// call's stream statistics (six media types by two directions) with the two
// byte-rate windows they feed; a feedback report to the peer every 250 ms and
// the reaction to the peer's; the round trip, the queuing delays and the data
// still on the wire; the send budget of the rate controller's 20 ms cycle;
// the target rate after every peer feedback and the encoder's bandwidth; the
// retransmission requests of lost media packets in both directions; the FEC
// share.
//
// Runs on the network poll thread only; no locks. Timers and handlers bound
// to the channel hold shared or weak pointers to the object.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client_base/pr/runtime.h"
#include "client_core/common/network/buffer.h"
#include "client_core/common/network/network_service.h"
#include "client_core/common/network/timer.h"
#include "client_core/common/qos/FeedbackProto.pb.h"
#include "client_core/common/qos/QCStubChannel.h"
#include "client_core/common/qos/StreamStat.h"

namespace zindrok::qos {

// Tuning values from the dynamic configuration (defaults are the deployment's).
struct NetStatTuning {
    uint32_t cfg_max_rate = 100000;
    uint32_t expected_rtt = 500;
    uint32_t rtt_drop_audio = 1000;
    uint32_t rtt_cong_high = 500;
    uint32_t rtt_cong_slight = 300;
    uint32_t rtt_normal = 100;
    int32_t send_dly_chg_drop_audio = 800;
    int32_t send_dly_chg_high = 200;
    int32_t send_dly_chg_slight = 150;
    int32_t dly_on_wire_high = 1000;
    int32_t dly_on_wire_mid = 500;
    int32_t dly_on_wire_low = 400;
    uint32_t inc_ratio_low = 70;
    uint32_t dec_ratio_low = 56;
    uint32_t dec_ratio_mid = 54;
    uint32_t dec_ratio_high = 40;
    uint32_t ratio_fast_recover = 60;
    uint32_t ratio_recover_upper = 77;
    uint32_t ratio_recover_lower = 56;
    uint32_t ratio_recover_speed = 64000;
    int32_t dly_allowed_lowest = 0;
    int32_t dly_allowed_low = 300;
    int32_t dly_allowed_mid = 800;
    int32_t dly_allowed_normal = 1500;
    bool noctl_in_audio_call = false;
    bool calc_ack0_with_all_rtt = false;
    int32_t algo_dly_on_wire = 0;
    int32_t algo_check_recv_rate = 0;
    int64_t cfg_adjust_interval = 1000;
    int32_t rate_calc_window = 400;
    int32_t strategy3_pkt_loss_score = 6400;
    bool strategy3_calc_delay_score = true;
    bool strategy3_higher_bps = true;
    int32_t strategy3_rtt_score_factor = 64;
};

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
};

// The strategy number of the latest call that named one ("netstat_strategy");
// process-wide, 0 at start.
int32_t netstat_strategy();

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

    static constexpr int kTypes = 6;
    static constexpr int64_t kFeedbackPeriodMs = 250;
    // A pending peer request names at most this many packets; older numbers
    // go first. The acknowledgement queue is bounded the same way.
    static constexpr size_t kMaxRetransmitList = 128;
    static constexpr size_t kMaxAckQueue = 128;
    static constexpr uint32_t kRequestMaxRtt = 450;
    static constexpr int32_t kRequestMinRecvRate = 25000;
    static constexpr uint32_t kResendMaxRtt = 600;
    static constexpr uint32_t kResendMinRate = 20000;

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

    virtual void get_send_bytes(int32_t& bytes_left, bool& drop_audio, int32_t& bytes_fec);
    virtual void on_bytes_sent(uint32_t bytes);
    virtual void send_feedback();
    virtual void on_recv_feedback(const network::buffer& payload);
    // One audio transit sample (ms, with the receiver's 500000 lead).
    virtual void on_transit_sample(uint32_t d);
    // Asks the peer to resend the packets when the path allows it.
    virtual void request_retransmit(uint32_t type, const std::vector<uint64_t>& seqs);
    virtual void on_recv_retransmit(const network::buffer& payload);
    // The peer's pending request when the path allows resending: the type,
    // and its numbers moved to the end of `seqs`. Otherwise type 0, `seqs`
    // emptied, false. A type of 6 or more names no stream.
    virtual bool get_retransmit_req(uint32_t& type, std::vector<uint64_t>& seqs);
    virtual void on_feedback_stats(uint32_t feedback, uint32_t lost, uint32_t interval_ms);
    virtual uint32_t get_base_rtt() const { return m_tuning.expected_rtt; }
    virtual int32_t get_cong_state(int32_t& code, std::string& reason);
    virtual void update_drop_audio();
    virtual uint32_t calc_new_rate(uint32_t lost, uint32_t interval, int32_t state, int32_t& code,
                                   std::string& reason);
    virtual uint32_t limit_to_recv_rate(uint32_t rate, int32_t& code, std::string& reason);
    virtual uint32_t limit_max_rate(uint32_t lost, uint32_t interval, uint32_t rate, int32_t state,
                                    int32_t& code, std::string& reason);
    virtual void calc_cur_rate(uint32_t lost, uint32_t interval_ms);
    virtual uint32_t calc_fec_ratio(uint32_t bits_per_second);
    // The call's quality metrics since the previous report (key=value pairs
    // joined by "&"); resets what the report consumes.
    virtual void get_quality_metrics(std::string& text);
    // Zeroes the congestion-time counters of both blocks.
    virtual void reset_cong_stats();

    // One packet resent from the pending request.
    void on_resend();
    // The peer's pending request is dropped (taken by the rate controller).
    void clear_retransmit_list() { m_retransmit_list.clear(); }
    // 0 keeps the current rate (it divides).
    void set_rate(uint32_t bytes_per_second);
    void set_fec_enabled(bool enabled) { m_fec_enabled = enabled; }
    void set_bandwidth_callback(bandwidth_callback cb) { m_bandwidth_cb = std::move(cb); }
    void set_qos_notify_callback(qos_notify_callback cb) { m_qos_notify_callback = std::move(cb); }
    // Kind 0 gets the peer's receive rate, kind 1 our own; others are ignored.
    void set_ratestat_callback(int kind, stat_callback cb);
    void set_rttstat_callback(stat_callback cb) { m_rttstat_cb = std::move(cb); }

    // Estimates (ms).
    int32_t recv_delay() const;
    int32_t send_delay() const;
    uint64_t unacked_bytes() const;
    int32_t data_on_wire() const;

    uint32_t rtt() const { return m_rtt; }
    uint32_t srtt() const { return m_srtt; }
    bool has_rtt() const { return m_has_rtt; }
    uint32_t cur_rate() const { return m_cur_rate; }
    // Bits per second kept for audio; the audio pipeline rewrites it.
    int32_t audio_reserve() const { return m_audio_reserve; }
    uint32_t max_rate() const { return m_tuning.cfg_max_rate; }
    uint32_t stable_rate() const { return m_stable_rate; }
    int32_t cstat() const { return m_cstat; }
    uint32_t avg_dly() const { return m_avg_dly; }
    uint32_t jitter() const { return m_jitter; }
    uint32_t feedbacks_sent() const { return m_rtcpsent; }
    uint32_t feedbacks_accepted() const { return m_rtcprecv; }
    uint32_t peer_recv_rate() const { return m_peer_recv_rate; }
    int32_t resend_requests() const { return m_resendreq; }
    int32_t resent() const { return m_resend; }
    uint32_t last_encode_rate() const { return m_last_encode_rate; }
    const NetStatTuning& tuning() const { return m_tuning; }
    RateWindow& send_window() { return m_send_window; }
    RateWindow& recv_window() { return m_recv_window; }

  protected:
    static bool valid_slot(int32_t type, int32_t direction);
    int video_slots() const;
    void notify_video_streams();
    void update_rtt_report(const QCFeedbackProto& feedback, int64_t now);
    void update_ack_seq_on_feedback(uint32_t n);
    void schedule_next_feedback(int64_t now);
    bool recent_change(int64_t now) const;
    // The encoder's bandwidth moves by at most 15 % per step once the first
    // 10 s of video have passed.
    int64_t smooth_encoder_bandwidth(int64_t bw, int64_t now);

    // Congestion-time accounting of one accepted feedback.
    void account_congestion(uint32_t interval);

    // Counters of a congestion-time block (the lifetime total is never reset).
    enum { kRttTime, kActive, kSlight, kHigh, kIncreasing, kDecreasing, kTotal, kLifetime };
    using CongBlock = std::array<uint64_t, 8>;
    struct Baselines {
        uint64_t bytes = 0, packets = 0, lost = 0, burst = 0, dropped = 0, recovered = 0;
    };

    std::shared_ptr<network::network_service> m_service;
    std::shared_ptr<network::QCStubChannel> m_channel;
    std::shared_ptr<network::timer> m_fb_timer;
    CongBlock m_audio_cong{0, 0, 0, 0, 0, 0, 0, 1};
    CongBlock m_video_cong{0, 0, 0, 0, 0, 0, 0, 1};
    Baselines m_audio_base;
    Baselines m_video_base;
    Baselines m_video_fec_base;
    AlgoStats m_algo_stats;
    NetStatTuning m_tuning;
    uint32_t m_min_rate = 10000;

    bool m_running = false;
    int64_t m_start_time = 0;
    int64_t m_last_fb_sent_time;
    int64_t m_last_fb_recv_time;
    int64_t m_last_rate_change_time = 0;
    uint32_t m_rtt_at_rate_change = 400;
    int64_t m_next_fb_time = 0;
    int64_t m_ack0 = 0;
    uint32_t m_rtcpsent = 0;
    uint32_t m_rtcprecv = 0;
    bool m_has_rtt = false;
    uint32_t m_srtt = 0;
    uint32_t m_rtt = 1500;
    uint32_t m_maxrtt = 1500;
    uint32_t m_prev_rtt = 1500;
    uint32_t m_peer_recv_rate = 0;
    uint32_t m_avg_dly = 500000;
    uint32_t m_jitter = 100;
    int32_t m_maxsnddly = 0;
    int32_t m_maxrcvdly = 0;
    int32_t m_audio_reserve = 12000;
    int32_t m_sample_count = 0;
    uint32_t m_prev_sample = 0;
    bool m_drop_audio = false;
    bool m_fec_enabled = true;
    std::array<std::shared_ptr<StreamStat>, 2 * kTypes> m_streams;
    RateWindow m_send_window;
    RateWindow m_recv_window;
    std::deque<std::pair<uint32_t, uint64_t>> m_ack_queue;  // (feedback, video seq)
    int64_t m_video_start_time = 0;
    int64_t m_video_send_start_time = 0;
    uint32_t m_cur_rate;
    uint32_t m_last_encode_rate = 0;
    int64_t m_occupied_time;
    uint32_t m_stable_rate;
    uint32_t m_max_peer_recv = 0;
    int32_t m_cstat = 0;
    int32_t m_prev_cstat = 0;
    int32_t m_rate_trend = 0;
    uint32_t m_retransmit_type = 0;
    std::deque<uint64_t> m_retransmit_list;
    int32_t m_resendreq = 0;
    int32_t m_resend = 0;
    bandwidth_callback m_bandwidth_cb;
    qos_notify_callback m_qos_notify_callback;
    std::array<stat_callback, 2> m_ratestat_cb;
    stat_callback m_rttstat_cb;
    uint32_t m_avg_lost_ratio = 0;
    uint32_t m_fec_ratio = 0;
    bool m_in_video_initial = true;
};

}  // namespace zindrok::qos
