// The counters of one quality-controlled stream (one media type in one
// direction): what was sent, received, dropped and lost, which sequence
// numbers are missing and which to ask again, and the loss ratios the peer's
// reports imply. "Sent" counters describe the sending side of the stream and
// "received" ones the receiving side, whichever end filled them.
//
// Runs on the network poll thread only; no locks. Times are steady
// milliseconds of the process clock.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "client_base/pr/runtime.h"

namespace zindrok::qos {

// A sliding byte counter over the last `window_ms` milliseconds.
class RateWindow {
  public:
    explicit RateWindow(int32_t window_ms) : m_window_ms(window_ms) {}

    void add(int32_t bytes);
    void expire(int64_t now);
    // Bytes per second; 0 until a whole window has passed since the first byte.
    int32_t rate();
    // Bytes were counted and more than a window has passed since the first.
    bool mature() const;
    void reset();

  private:
    int32_t m_window_ms;
    int64_t m_sum = 0;  // a window may be as long as the service sets it
    int64_t m_first_time = 0;
    bool m_started = false;
    std::deque<std::pair<int64_t, int32_t>> m_samples;  // (time, bytes), oldest first
};

class StreamStat : public pr::object, public std::enable_shared_from_this<StreamStat> {
  public:
    static constexpr size_t kMaxLossSet = 10;
    static constexpr size_t kMaxRetransmitReq = 5;
    static constexpr int64_t kInflightValidMs = 5000;

    static std::shared_ptr<StreamStat> create(int type, int direction, RateWindow* send_window,
                                              RateWindow* recv_window);
    StreamStat(int type, int direction, RateWindow* send_window, RateWindow* recv_window)
        : m_type(type),
          m_direction(direction),
          m_send_window(send_window),
          m_recv_window(recv_window) {}

    void on_send(uint64_t timestamp, uint64_t seq, uint32_t length);
    void on_recv(uint64_t timestamp, uint64_t seq, uint32_t length);
    void on_drop(uint64_t timestamp, uint64_t seq, uint32_t length);
    void count_recovered() { ++m_recovered_count; }
    void set_queued_duration(uint64_t duration) { m_queued_duration = duration; }

    // The peer's sender report on a stream this side receives.
    void update_sender_report(uint64_t last_ts, uint64_t last_seq, uint32_t pkt_count,
                              uint64_t byte_count, uint32_t drop_count);
    // The peer's receiver report on a stream this side sends; burst_lost is
    // absent when the report does not carry it.
    void update_recver_report(uint64_t last_ts, uint64_t last_seq, uint32_t pkt_count,
                              uint64_t byte_count, uint32_t lost_count,
                              std::optional<uint32_t> burst_lost);
    // Acknowledges sent packets through seq (through seq - 1 when exclusive).
    void update_ack_seq(uint64_t seq, bool exclusive);
    // 0 when nothing was sent or acknowledged for 5 s.
    uint64_t get_inflight_bytes() const;
    bool get_retransmit_req(std::vector<uint64_t>& out) const;
    void clear_retransmit_req() { m_retransmit_req.clear(); }

    int m_type;
    int m_direction;
    uint64_t m_time_base = 0;
    uint64_t m_newest_ts_time = 0;
    uint64_t m_last_ack_time = 0;
    uint64_t m_newest_ts = 0;
    uint64_t m_last_seq = 0;
    uint64_t m_last_requested_seq = 0;
    uint64_t m_queued_duration = 0;
    uint64_t m_peer_last_ts = 0;
    uint64_t m_peer_last_seq = 0;
    uint32_t m_sent_count = 0;
    uint32_t m_recv_count = 0;
    uint32_t m_drop_count = 0;
    uint32_t m_lost_count = 0;
    uint32_t m_burst_lost = 0;
    uint32_t m_random_lost = 0;
    uint32_t m_recovered_count = 0;
    uint64_t m_sent_bytes = 0;
    uint64_t m_recv_bytes = 0;
    uint64_t m_dropped_bytes = 0;
    uint64_t m_inflight_bytes = 0;
    uint32_t m_dropped_acked = 0;
    uint32_t m_loss_rate = 0;
    uint32_t m_recent_loss_rate = 0;
    uint32_t m_recent_random_loss_rate = 0;
    uint32_t m_prev_recv_count = 0;
    uint32_t m_prev_lost_count = 0;
    uint32_t m_prev_random_lost = 0;
    bool m_retransmit_pending = false;
    std::deque<uint64_t> m_retransmit_req;
    RateWindow* m_send_window;  // owned by the network statistics
    RateWindow* m_recv_window;  // owned by the network statistics
    std::deque<std::pair<uint64_t, uint32_t>> m_sent_list;
    std::deque<uint64_t> m_dropped_list;
    std::set<uint64_t> m_loss_set;

  private:
    void track_loss(uint64_t seq);
    void update_seq(uint64_t timestamp, uint64_t seq, bool touch);
};

}  // namespace zindrok::qos
