#include "client_core/common/qos/NetStatRetransmit.h"

#include <string>

#include "client_base/log/vemba_log.h"
#include "client_core/common/qos/FeedbackWire.h"

namespace zindrok::qos {

bool NetStatRetransmit::make_request(uint32_t type, const std::vector<uint64_t>& seqs, uint32_t rtt,
                                     int32_t recv_rate, network::buffer& payload) {
    if (rtt >= kRequestMaxRtt || recv_rate <= kRequestMinRecvRate) {
        ZK_LOG_TRACE(qosctrl, "Did not request_retransmit cause: rtt is :%u recent recv rate: %u",
                     rtt, static_cast<uint32_t>(recv_rate));
        return false;
    }
    QCRetransmitProto request;
    request.set_type(type);
    std::string details;
    for (uint64_t seq : seqs) {
        request.add_seq(seq);
        details += std::to_string(seq) + " ";
    }
    if (!serialize_message(request, payload)) return false;
    ++m_resendreq;
    ZK_LOG_TRACE(qosctrl, "request_retransmit size:%d details: %s", static_cast<int>(seqs.size()),
                 details.c_str());
    return true;
}

void NetStatRetransmit::on_recv_retransmit(const network::buffer& payload) {
    QCRetransmitProto request;
    if (!parse_message(request, payload)) return;
    m_retransmit_type = request.type();
    for (uint64_t seq : request.seq()) m_retransmit_list.push_back(seq);
    // A peer's requests are bounded: the newest numbers are the useful ones.
    while (m_retransmit_list.size() > kMaxRetransmitList) m_retransmit_list.pop_front();
}

bool NetStatRetransmit::get_retransmit_req(uint32_t& type, std::vector<uint64_t>& seqs,
                                           uint32_t rtt, uint32_t cur_rate) {
    if (rtt < kResendMaxRtt && cur_rate > kResendMinRate && m_retransmit_type != 0) {
        type = m_retransmit_type;
        seqs.insert(seqs.end(), m_retransmit_list.begin(), m_retransmit_list.end());
        m_retransmit_list.clear();
        return true;
    }
    type = 0;
    seqs.clear();
    return false;
}

void NetStatRetransmit::on_resend() {
    ++m_resend;
    m_retransmit_type = 0;
}

void NetStatRetransmit::reset_counts() {
    m_resendreq = 0;
    m_resend = 0;
}

}  // namespace zindrok::qos
