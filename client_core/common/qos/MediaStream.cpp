#include "client_core/common/qos/MediaStream.h"

#include "client_base/log/vemba_log.h"

namespace zindrok::qos {

namespace {

void put_le16(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value & 0xFF);
    out[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

uint16_t get_le16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | (in[1] << 8)); }

}  // namespace

int32_t QCHeader::write(uint8_t* out, size_t out_len) const {
    if (out == nullptr || out_len < kSize) return QC_ERROR;
    if (type < 0 || static_cast<uint32_t>(type) > kMaxType || length > kMaxLength) {
        ZK_LOG_WARN(qosctrl, "QCHeader::write: type %d or length %u does not fit the header", type,
                    length);
        return QC_ERROR;
    }
    put_le16(out, (static_cast<uint32_t>(type) << 12) | length);
    put_le16(out + 2, timestamp);
    put_le16(out + 4, sequence);
    return QC_OK;
}

int32_t QCHeader::read(const uint8_t* in, size_t in_len) {
    if (in == nullptr || in_len < kSize) return QC_ERROR;
    uint16_t word0 = get_le16(in);
    type = word0 >> 12;
    length = word0 & kMaxLength;
    timestamp = get_le16(in + 2);
    sequence = get_le16(in + 4);
    return QC_OK;
}

int32_t parse_qc_header(const uint8_t* data, size_t len, int32_t& type, uint32_t& length,
                        uint64_t& sequence, uint64_t& timestamp) {
    QCHeader header;
    if (header.read(data, len) != QC_OK) return QC_ERROR;
    type = header.type;
    length = header.length;
    sequence = header.sequence;
    timestamp = header.timestamp;
    return QC_OK;
}

std::shared_ptr<MediaPacket> MediaPacket::create(int32_t type, const void* bytes, size_t length,
                                                 uint64_t sequence, uint64_t timestamp,
                                                 int32_t flags) {
    network::buffer payload(length);
    payload.write(bytes, length, 0);
    return create_from_buffer(type, payload, sequence, timestamp, flags);
}

std::shared_ptr<MediaPacket> MediaPacket::create_from_buffer(int32_t type,
                                                             const network::buffer& payload,
                                                             uint64_t sequence, uint64_t timestamp,
                                                             int32_t flags) {
    auto packet = std::make_shared<MediaPacket>();
    packet->m_type = type;
    packet->m_payload = payload;
    packet->m_seq = sequence;
    packet->m_timestamp = timestamp;
    packet->m_flags = flags;
    if (packet->write_header() != QC_OK) {
        ZK_LOG_WARN(qosctrl, "MediaPacket::create: no packet of type %d with %zu payload bytes",
                    type, payload.size());
        return nullptr;
    }
    return packet;
}

std::shared_ptr<MediaPacket> MediaPacket::parse(const network::buffer& payload,
                                                const network::buffer& header,
                                                const extender& sequence_extender,
                                                const extender& timestamp_extender, int32_t flags) {
    int32_t type = 0;
    uint32_t length = 0;
    uint64_t sequence = 0;
    uint64_t timestamp = 0;
    if (parse_qc_header(reinterpret_cast<const uint8_t*>(header.data()), header.size(), type,
                        length, sequence, timestamp) != QC_OK)
        return nullptr;
    auto packet = std::make_shared<MediaPacket>();
    packet->m_type = type;
    packet->m_payload = payload;
    packet->m_header = header;
    packet->m_seq = sequence_extender ? sequence_extender(sequence) : sequence;
    packet->m_timestamp = timestamp_extender ? timestamp_extender(timestamp) : timestamp;
    packet->m_flags = flags;
    return packet;
}

int32_t MediaPacket::write_header() {
    if (m_header.size() != QCHeader::kSize) m_header.allocate(QCHeader::kSize);
    QCHeader header;
    header.type = m_type;
    header.length = static_cast<uint32_t>(
        m_payload.size() > QCHeader::kMaxLength + 1 ? QCHeader::kMaxLength + 1 : m_payload.size());
    header.timestamp = static_cast<uint16_t>(m_timestamp);
    header.sequence = static_cast<uint16_t>(m_seq);
    return header.write(reinterpret_cast<uint8_t*>(m_header.data()), m_header.size());
}

uint32_t MediaPacket::rtp_timestamp() const {
    if (m_payload.size() < 8) return 0;
    auto* p = reinterpret_cast<const uint8_t*>(m_payload.data());
    return (uint32_t{p[4]} << 24) | (uint32_t{p[5]} << 16) | (uint32_t{p[6]} << 8) | p[7];
}

uint64_t SeqUnwrapper::unwrap(uint64_t value) {
    if (value >= m_last) {
        if (value - m_last <= m_half_range) {
            m_last = value;
            return value + m_epoch;
        }
        // A late value from before the last wrap.
        return m_epoch >= m_range ? value + m_epoch - m_range : value;
    }
    if (m_last - value <= m_half_range) return value + m_epoch;  // late
    m_epoch += m_range;                                          // the counter wrapped
    m_last = value;
    return value + m_epoch;
}

}  // namespace zindrok::qos
