#include "client_core/common/qos/MediaXmitter.h"

#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "client_core/common/qos/StreamStat.h"

namespace zindrok::qos {

namespace {

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

MediaXmitter::MediaXmitter(std::shared_ptr<NetworkStat> net_stat,
                           std::shared_ptr<network::network_service> service,
                           std::shared_ptr<network::QCStubChannel> channel)
    : m_net_stat(std::move(net_stat)),
      m_service(std::move(service)),
      m_channel(std::move(channel)) {}

MediaXmitter::~MediaXmitter() = default;

void MediaXmitter::start() {
    if (!m_channel) return;
    auto self = shared_from_this();
    m_channel->async_receive([self](const network::buffer& datagram) { self->on_recv(datagram); },
                             network::QCStubChannel::kMediaType);
}

void MediaXmitter::set_recv_stream(int32_t type, std::shared_ptr<MediaStream> stream) {
    if (valid_type(type)) m_recv_streams[type] = std::move(stream);
}

void MediaXmitter::set_fec_stream(int32_t media_type, std::shared_ptr<MediaStream> fec_stream) {
    if (valid_type(media_type)) m_fec_streams[media_type] = std::move(fec_stream);
}

void MediaXmitter::clear_streams(int32_t type) {
    if (!valid_type(type)) return;
    m_recv_streams[type].reset();
    m_fec_streams[type].reset();
}

void MediaXmitter::send(PacketList& packets) {
    network::buffers datagram;
    const bool trace = log::isEnabled(log::kTrace, log::mod::xmitter);
    while (!packets.empty()) {
        const MediaPacket::ptr packet = packets.front();
        packets.pop_front();
        if (!packet) continue;
        if (trace && packet->m_type == QC_STREAM_VIDEO && packet->m_payload.size() >= 8) {
            const auto* p = reinterpret_cast<const uint8_t*>(packet->m_payload.data());
            ZK_LOG_TRACE(xmitter, "sending video frame: %u len: %lu seq: %u", be32(p + 4),
                         static_cast<unsigned long>(packet->m_payload.size()),
                         static_cast<unsigned>(be16(p + 2)));
        }
        datagram.push_back(packet->m_header);
        datagram.push_back(packet->m_payload);
    }
    if (m_channel) m_channel->async_send(datagram, nullptr, network::QCStubChannel::kMediaType);
}

void MediaXmitter::on_recv(const network::buffer& datagram) {
    const auto* base = reinterpret_cast<const uint8_t*>(datagram.data());
    size_t pos = 0;
    size_t remaining = datagram.size();
    const bool trace = log::isEnabled(log::kTrace, log::mod::xmitter);
    while (remaining > 0) {
        int32_t type = 0;
        uint32_t length = 0;
        uint64_t seq = 0;
        uint64_t timestamp = 0;
        if (remaining < QCHeader::kSize ||
            parse_qc_header(base + pos, remaining, type, length, seq, timestamp) != QC_OK ||
            remaining - QCHeader::kSize < length) {
            ZK_LOG_WARN(qosctrl, "Received invalid media packet");
            return;
        }
        const uint8_t* header = base + pos;
        const uint8_t* payload = header + QCHeader::kSize;
        remaining -= QCHeader::kSize + length;
        pos += QCHeader::kSize + length;
        if (trace && length >= 8 && (payload[1] & 0x7F) == 96) {
            ZK_LOG_TRACE(xmitter, "received video #%u frame: %u",
                         static_cast<unsigned>(be16(payload + 2)), be32(payload + 4));
        }
        const std::shared_ptr<MediaStream> stream =
            valid_type(type) ? m_recv_streams[type] : nullptr;
        if (!stream) {
            ZK_LOG_TRACE(qosctrl, "Invalid media data received, with type %d", type);
            continue;
        }
        network::buffer payload_copy(reinterpret_cast<const char*>(payload), length);
        network::buffer header_copy(reinterpret_cast<const char*>(header), QCHeader::kSize);
        auto packet = MediaPacket::parse(payload_copy, header_copy, stream->seq_extender(),
                                         stream->ts_extender(), 0);
        if (!packet) continue;
        stream->on_recv_pkt(packet, true);
        if (const auto& fec = m_fec_streams[type]) fec->on_recv_pkt(packet, true);
        if ((type == QC_STREAM_AUDIO || type == 5) && m_net_stat) {
            // Signed: the stream's clock follows the sender's whatever the
            // local uptime.
            const int64_t e = stream->elapsed(static_cast<uint64_t>(pr::steady_ms()));
            const int64_t d = e - static_cast<int64_t>(packet->m_timestamp);
            m_net_stat->on_transit_sample(d > 0 ? static_cast<uint32_t>(d) : 0);
        }
        if (const auto& stat = stream->stream_stat()) {
            std::vector<uint64_t> lost;
            if (stat->get_retransmit_req(lost)) {
                if (m_net_stat) m_net_stat->request_retransmit(static_cast<uint32_t>(type), lost);
                stat->clear_retransmit_req();
            }
        }
    }
}

}  // namespace zindrok::qos
