#include "client_core/common/qos/FECPktEncoder.h"

#include <algorithm>
#include <cstring>

#include "client_base/log/vemba_log.h"
#include "client_core/common/qos/FECDecoderCache.h"

namespace zindrok::qos {

namespace {
constexpr size_t kMaxVarintBytes = 10;
}

size_t varint64_size(uint64_t value) {
    size_t n = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++n;
    }
    return n;
}

size_t encode_varint64(uint64_t value, uint8_t* out, size_t capacity) {
    size_t n = varint64_size(value);
    if (out == nullptr || capacity < n) return 0;
    for (size_t i = 0; i + 1 < n; ++i) {
        out[i] = static_cast<uint8_t>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out[n - 1] = static_cast<uint8_t>(value);
    return n;
}

size_t decode_varint64(uint64_t& value, const uint8_t* data, size_t length) {
    uint64_t result = 0;
    for (size_t i = 0; i < length && i < kMaxVarintBytes; ++i) {
        uint64_t group = data[i] & 0x7F;
        // The tenth byte holds only the 64th bit.
        if (i == kMaxVarintBytes - 1 && group > 1) return 0;
        result |= group << (7 * i);
        if ((data[i] & 0x80) == 0) {
            value = result;
            return i + 1;
        }
    }
    return 0;
}

void xor_bytes(uint8_t* dst, const uint8_t* src, size_t n) {
    while (n >= sizeof(uint64_t)) {
        uint64_t a, b;
        std::memcpy(&a, dst, sizeof a);
        std::memcpy(&b, src, sizeof b);
        a ^= b;
        std::memcpy(dst, &a, sizeof a);
        dst += sizeof a;
        src += sizeof a;
        n -= sizeof a;
    }
    while (n-- > 0) *dst++ ^= *src++;
}

bool FECSeqList::add(uint64_t sequence) {
    if (m_seqs.empty()) {
        m_seqs.push_back(sequence);
        m_length = static_cast<uint32_t>(varint64_size(sequence) + 1);
        return true;
    }
    if (sequence <= m_seqs.back()) return false;
    uint32_t d = static_cast<uint32_t>(varint64_size(sequence - m_seqs.back()));
    if (m_length + d > kMaxLength) return false;
    m_seqs.push_back(sequence);
    m_length += d;
    return true;
}

bool FECSeqList::write(uint8_t* out, size_t capacity) const {
    if (out == nullptr || capacity < std::max<size_t>(m_length, 1)) return false;
    out[0] = static_cast<uint8_t>(m_length);
    size_t pos = 1;
    uint64_t previous = 0;
    for (size_t i = 0; i < m_seqs.size(); ++i) {
        uint64_t value = i == 0 ? m_seqs[i] : m_seqs[i] - previous;
        size_t n = encode_varint64(value, out + pos, capacity - pos);
        if (n == 0) return false;
        pos += n;
        previous = m_seqs[i];
    }
    return true;
}

bool FECSeqList::read(const uint8_t* data, size_t length) {
    clear();
    if (data == nullptr || length == 0) return false;
    uint32_t list_length = data[0];
    if (list_length == 0 || list_length > kMaxLength || length < list_length) return false;
    size_t pos = 1;
    uint64_t running = 0;
    while (pos < list_length) {
        uint64_t value = 0;
        size_t used = decode_varint64(value, data + pos, list_length - pos);
        bool first = m_seqs.empty();
        // Every difference after the first number is at least 1, and the sum
        // stays within 64 bits.
        if (used == 0 || (!first && (value == 0 || running + value < running))) {
            clear();
            return false;
        }
        running += value;
        m_seqs.push_back(running);
        pos += used;
    }
    m_length = list_length;
    return true;
}

void FECSeqList::clear() {
    m_length = 0;
    m_seqs.clear();
    m_cursor = 0;
}

bool FECSeqList::next(uint64_t& sequence) {
    if (m_cursor >= m_seqs.size()) return false;
    sequence = m_seqs[m_cursor++];
    return true;
}

void FECPktEncoder::reset() {
    ++m_fec_seq;
    m_seq_list.clear();
    m_packets.clear();
    m_max_len = 0;
    m_timestamp = 0;
}

int32_t FECPktEncoder::add(const MediaPacket::ptr& packet) {
    if (!packet || !m_seq_list.add(packet->m_seq)) return QC_ERROR;
    if (m_packets.empty()) m_timestamp = packet->m_timestamp + 10;
    m_packets.push_back(packet);
    m_max_len = std::max(m_max_len, static_cast<uint32_t>(packet->m_payload.size()));
    return QC_OK;
}

MediaPacket::ptr FECPktEncoder::finish() {
    if (m_packets.empty()) return nullptr;
    const size_t list_length = m_seq_list.length();
    network::buffer payload(m_max_len + list_length + QCHeader::kSize);
    auto fec = MediaPacket::create_from_buffer(m_type, payload, m_fec_seq, m_timestamp, 0);
    if (!fec) {
        m_packets.clear();
        return nullptr;
    }
    auto* out = reinterpret_cast<uint8_t*>(payload.data());
    if (!m_seq_list.write(out, std::min<size_t>(FECSeqList::kMaxLength, payload.size()))) {
        m_packets.clear();
        return nullptr;
    }
    uint8_t* header_parity = out + list_length;
    uint8_t* payload_parity = header_parity + QCHeader::kSize;
    for (const MediaPacket::ptr& packet : m_packets) {
        xor_bytes(header_parity, reinterpret_cast<const uint8_t*>(packet->m_header.data()),
                  std::min(packet->m_header.size(), QCHeader::kSize));
        xor_bytes(payload_parity, reinterpret_cast<const uint8_t*>(packet->m_payload.data()),
                  packet->m_payload.size());
    }
    m_packets.clear();
    return fec;
}

int32_t FECPktEncoder::decode(const MediaPacket::ptr& fec, const FECDecoderCache& cache,
                              std::vector<DecodedRawData>& out) {
    if (!fec) return QC_ERROR;
    const auto* data = reinterpret_cast<const uint8_t*>(fec->m_payload.data());
    const size_t size = fec->m_payload.size();
    FECSeqList list;
    if (!list.read(data, size)) return QC_ERROR;
    const size_t list_length = list.length();
    // A group of empty packets has no parity bytes: the header alone.
    if (size < list_length + QCHeader::kSize) return QC_ERROR;

    network::buffer header(reinterpret_cast<const char*>(data + list_length), QCHeader::kSize);
    network::buffer payload(reinterpret_cast<const char*>(data + list_length + QCHeader::kSize),
                            size - list_length - QCHeader::kSize);
    auto* h = reinterpret_cast<uint8_t*>(header.data());
    auto* b = reinterpret_cast<uint8_t*>(payload.data());

    int missing = 0;
    uint64_t missing_seq = 0;
    for (uint64_t seq : list.seqs()) {
        MediaPacket::ptr packet = cache.packet(seq);
        if (!packet) {
            if (++missing == 2) return QC_ERROR;
            missing_seq = seq;
            continue;
        }
        // An honest sender's parity is as long as the longest packet it
        // protects; anything else would make us read or write past it.
        if (packet->m_header.size() < QCHeader::kSize ||
            packet->m_payload.size() > payload.size()) {
            ZK_LOG_WARN(qosctrl,
                        "FECPktEncoder::decode: FEC packet %llu rejected, packet %llu of %zu bytes "
                        "exceeds its %zu parity bytes",
                        static_cast<unsigned long long>(fec->m_seq),
                        static_cast<unsigned long long>(seq), packet->m_payload.size(),
                        payload.size());
            return QC_ERR_PACKET_REJECTED;
        }
        xor_bytes(h, reinterpret_cast<const uint8_t*>(packet->m_header.data()), QCHeader::kSize);
        xor_bytes(b, reinterpret_cast<const uint8_t*>(packet->m_payload.data()),
                  packet->m_payload.size());
    }
    if (missing == 0) return QC_ERROR;

    int32_t type = 0;
    uint32_t length = 0;
    uint64_t sequence = 0;
    uint64_t timestamp = 0;
    if (parse_qc_header(h, header.size(), type, length, sequence, timestamp) != QC_OK) {
        ZK_LOG_WARN(qosctrl, "Recovered an invalid media packet");
        return QC_ERR_PACKET_REJECTED;
    }
    // The packet rebuilt stands for the missing number: with another one it
    // would pass for a packet held already, or for one still to come.
    if ((sequence & 0xFFFF) != (missing_seq & 0xFFFF)) {
        ZK_LOG_WARN(qosctrl,
                    "FECPktEncoder::decode: FEC packet %llu rejected, it recovers number %llu for "
                    "the missing %llu",
                    static_cast<unsigned long long>(fec->m_seq),
                    static_cast<unsigned long long>(sequence),
                    static_cast<unsigned long long>(missing_seq & 0xFFFF));
        return QC_ERR_PACKET_REJECTED;
    }
    if (length > payload.size()) {
        ZK_LOG_WARN(qosctrl,
                    "FECPktEncoder::decode: FEC packet %llu rejected, recovered length %u exceeds "
                    "its %zu parity bytes",
                    static_cast<unsigned long long>(fec->m_seq), length, payload.size());
        return QC_ERR_PACKET_REJECTED;
    }
    payload.set_size(length);
    out.clear();
    out.emplace_back(header, payload);
    return QC_OK;
}

}  // namespace zindrok::qos
