// The per-call model of the network path as quality control sees it: the
// call's stream statistics (six media types by two directions) with the two
// byte-rate windows they feed, the one-way transit samples of received audio,
// and the retransmission requests of lost media packets in both directions.
//
// Runs on the network poll thread only; no locks. Handlers bound to the
// channel hold a shared pointer to the object.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "client_base/pr/runtime.h"
#include "client_core/common/network/buffer.h"
#include "client_core/common/network/network_service.h"
#include "client_core/common/qos/QCStubChannel.h"
#include "client_core/common/qos/StreamStat.h"

namespace zindrok::qos {

class NetworkStat : public pr::object, public std::enable_shared_from_this<NetworkStat> {
  public:
    static constexpr int kTypes = 6;
    // A pending peer request names at most this many packets; older numbers
    // go first.
    static constexpr size_t kMaxRetransmitList = 128;
    static constexpr uint32_t kRequestMaxRtt = 450;
    static constexpr int32_t kRequestMinRecvRate = 25000;
    static constexpr uint32_t kResendMaxRtt = 600;
    static constexpr uint32_t kResendMinRate = 20000;
    static constexpr int32_t kDefaultRateWindowMs = 400;

    NetworkStat(std::shared_ptr<network::network_service> service,
                std::shared_ptr<network::QCStubChannel> channel);
    ~NetworkStat() override;

    // QC_ERROR (logged) for a type outside 0..5, a direction other than 0 or
    // 1, or a slot already filled (init) or empty (stop).
    virtual int32_t init_stream(int32_t type, int32_t direction);
    virtual int32_t stop_stream(int32_t type, int32_t direction);
    virtual std::shared_ptr<StreamStat> get_stream_stat(int32_t type, int32_t direction) const;

    // Registers the retransmission request handler (type 123).
    virtual void start();
    virtual void stop();

    // One audio transit sample (ms, with the receiver's 500000 lead).
    virtual void on_transit_sample(uint32_t d);
    // Asks the peer to resend the packets when the path allows it.
    virtual void request_retransmit(uint32_t type, const std::vector<uint64_t>& seqs);
    virtual void on_recv_retransmit(const network::buffer& payload);
    // The peer's pending request when the path allows resending: the type,
    // and its numbers moved to the end of `seqs`. Otherwise type 0, `seqs`
    // emptied, false. A type of 6 or more names no stream.
    virtual bool get_retransmit_req(uint32_t& type, std::vector<uint64_t>& seqs);
    // One packet resent from the pending request.
    void on_resend();

    // 0 keeps the current rate (it divides).
    void set_rate(uint32_t bytes_per_second);

    uint32_t rtt() const { return m_rtt; }
    uint32_t cur_rate() const { return m_cur_rate; }
    uint32_t avg_dly() const { return m_avg_dly; }
    uint32_t jitter() const { return m_jitter; }
    int32_t resend_requests() const { return m_resendreq; }
    int32_t resent() const { return m_resend; }
    RateWindow& send_window() { return m_send_window; }
    RateWindow& recv_window() { return m_recv_window; }

  protected:
    static bool valid_slot(int32_t type, int32_t direction);

    std::shared_ptr<network::network_service> m_service;
    std::shared_ptr<network::QCStubChannel> m_channel;
    std::array<std::shared_ptr<StreamStat>, 2 * kTypes> m_streams;
    int32_t m_rate_calc_window = kDefaultRateWindowMs;
    RateWindow m_send_window;
    RateWindow m_recv_window;
    uint32_t m_rtt = 1500;
    uint32_t m_cur_rate = 10000;
    uint32_t m_avg_dly = 500000;
    uint32_t m_jitter = 100;
    int32_t m_sample_count = 0;
    uint32_t m_prev_sample = 0;
    uint32_t m_retransmit_type = 0;
    std::deque<uint64_t> m_retransmit_list;
    int32_t m_resendreq = 0;
    int32_t m_resend = 0;
};

}  // namespace zindrok::qos
