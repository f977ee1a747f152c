// Retransmission requests for lost media packets, both ways: ours to the
// peer when the path allows them, and the peer's pending one.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "client_core/common/network/buffer.h"

namespace zindrok::qos {

class NetStatRetransmit {
  public:
    // A pending peer request names at most this many packets; older numbers
    // go first.
    static constexpr size_t kMaxRetransmitList = 128;
    static constexpr uint32_t kRequestMaxRtt = 450;
    static constexpr int32_t kRequestMinRecvRate = 25000;
    static constexpr uint32_t kResendMaxRtt = 600;
    static constexpr uint32_t kResendMinRate = 20000;

    // Our request to the peer to resend the packets, when the round trip and
    // our receive rate allow it; false otherwise.
    bool make_request(uint32_t type, const std::vector<uint64_t>& seqs, uint32_t rtt,
                      int32_t recv_rate, network::buffer& payload);
    void on_recv_retransmit(const network::buffer& payload);
    // The peer's pending request when the round trip and our send rate allow
    // resending: the type, and its numbers moved to the end of `seqs`.
    // Otherwise type 0, `seqs` emptied, false. A type of 6 or more names no
    // stream.
    bool get_retransmit_req(uint32_t& type, std::vector<uint64_t>& seqs, uint32_t rtt,
                            uint32_t cur_rate);
    // One packet resent from the pending request.
    void on_resend();
    // The peer's pending request is dropped (taken by the rate controller).
    void clear_retransmit_list() { m_retransmit_list.clear(); }

    // Counts since the previous report.
    int32_t resend_requests() const { return m_resendreq; }
    int32_t resent() const { return m_resend; }
    void reset_counts();

  private:
    uint32_t m_retransmit_type = 0;
    std::deque<uint64_t> m_retransmit_list;
    int32_t m_resendreq = 0;
    int32_t m_resend = 0;
};

}  // namespace zindrok::qos
