#include "client_core/common/qos/NetworkStat.h"

#include <cstdlib>
#include <string>

#include "client_base/log/vemba_log.h"
#include "client_core/common/qos/FeedbackWire.h"
#include "client_core/common/qos/QCTypes.h"
#include "client_core/media/dynamic_cfg/DynamicCfg.h"

namespace zindrok::qos {

namespace {

int32_t rate_window_length() {
    std::string value;
    auto* cfg = init::DynamicCfg::getInstance();
    if (cfg == nullptr || !cfg->get_cfg_attr("rate_calc_window", value))
        return NetworkStat::kDefaultRateWindowMs;
    ZK_LOG_WARN(qosctrl, "rate_calc_window has been set to %s", value.c_str());
    const int32_t ms = std::atoi(value.c_str());
    // The windows divide by their length.
    return ms > 0 ? ms : NetworkStat::kDefaultRateWindowMs;
}

}  // namespace

NetworkStat::NetworkStat(std::shared_ptr<network::network_service> service,
                         std::shared_ptr<network::QCStubChannel> channel)
    : m_service(std::move(service)),
      m_channel(std::move(channel)),
      m_rate_calc_window(rate_window_length()),
      m_send_window(m_rate_calc_window),
      m_recv_window(m_rate_calc_window) {}

NetworkStat::~NetworkStat() = default;

bool NetworkStat::valid_slot(int32_t type, int32_t direction) {
    return type >= 0 && type < kTypes && (direction == QC_DIR_SEND || direction == QC_DIR_RECV);
}

int32_t NetworkStat::init_stream(int32_t type, int32_t direction) {
    if (!valid_slot(type, direction) || m_streams[type + kTypes * direction]) {
        ZK_LOG_ERROR(qosctrl,
                     "NetworkStat::init_stream() fails because invalid param direction=%d type=%d",
                     direction, type);
        return QC_ERROR;
    }
    m_streams[type + kTypes * direction] =
        StreamStat::create(type, direction, &m_send_window, &m_recv_window);
    return QC_OK;
}

int32_t NetworkStat::stop_stream(int32_t type, int32_t direction) {
    if (!valid_slot(type, direction) || !m_streams[type + kTypes * direction]) {
        ZK_LOG_ERROR(qosctrl,
                     "NetworkStat::stop_stream() fails because invalid param direction=%d type=%d",
                     direction, type);
        return QC_ERROR;
    }
    m_streams[type + kTypes * direction].reset();
    return QC_OK;
}

std::shared_ptr<StreamStat> NetworkStat::get_stream_stat(int32_t type, int32_t direction) const {
    if (!valid_slot(type, direction)) return nullptr;
    return m_streams[type + kTypes * direction];
}

void NetworkStat::start() {
    if (!m_channel) return;
    std::weak_ptr<NetworkStat> weak = weak_from_this();
    m_channel->async_receive(
        [weak](const network::buffer& payload) {
            if (auto self = weak.lock()) self->on_recv_retransmit(payload);
        },
        kRetransmitChannelType);
}

void NetworkStat::stop() {
    if (m_channel) m_channel->cancel_receive(kRetransmitChannelType);
}

void NetworkStat::on_transit_sample(uint32_t d) {
    m_avg_dly = static_cast<uint32_t>((uint64_t{d} + uint64_t(m_sample_count) * m_avg_dly) /
                                      (uint64_t(m_sample_count) + 1));
    ++m_sample_count;
    const uint32_t change = d > m_prev_sample ? d - m_prev_sample : m_prev_sample - d;
    m_jitter = static_cast<uint32_t>((uint64_t{change} + 15 * uint64_t{m_jitter}) >> 4);
    m_prev_sample = d;
}

void NetworkStat::request_retransmit(uint32_t type, const std::vector<uint64_t>& seqs) {
    const int32_t recv_rate = m_recv_window.rate();
    if (m_rtt >= kRequestMaxRtt || recv_rate <= kRequestMinRecvRate) {
        ZK_LOG_TRACE(qosctrl, "Did not request_retransmit cause: rtt is :%u recent recv rate: %u",
                     m_rtt, static_cast<uint32_t>(recv_rate));
        return;
    }
    QCRetransmitProto request;
    request.set_type(type);
    std::string details;
    for (uint64_t seq : seqs) {
        request.add_seq(seq);
        details += std::to_string(seq) + " ";
    }
    network::buffer payload;
    if (!serialize_message(request, payload)) return;
    ++m_resendreq;
    ZK_LOG_TRACE(qosctrl, "request_retransmit size:%d details: %s", static_cast<int>(seqs.size()),
                 details.c_str());
    if (m_channel) m_channel->async_send(payload, nullptr, kRetransmitChannelType);
}

void NetworkStat::on_recv_retransmit(const network::buffer& payload) {
    QCRetransmitProto request;
    if (!parse_message(request, payload)) return;
    m_retransmit_type = request.type();
    for (uint64_t seq : request.seq()) m_retransmit_list.push_back(seq);
    // A peer's requests are bounded: the newest numbers are the useful ones.
    while (m_retransmit_list.size() > kMaxRetransmitList) m_retransmit_list.pop_front();
}

bool NetworkStat::get_retransmit_req(uint32_t& type, std::vector<uint64_t>& seqs) {
    if (m_rtt < kResendMaxRtt && m_cur_rate > kResendMinRate && m_retransmit_type != 0) {
        type = m_retransmit_type;
        seqs.insert(seqs.end(), m_retransmit_list.begin(), m_retransmit_list.end());
        m_retransmit_list.clear();
        return true;
    }
    type = 0;
    seqs.clear();
    return false;
}

void NetworkStat::on_resend() {
    ++m_resend;
    m_retransmit_type = 0;
}

void NetworkStat::set_rate(uint32_t bytes_per_second) {
    if (bytes_per_second != 0) m_cur_rate = bytes_per_second;
}

}  // namespace zindrok::qos
