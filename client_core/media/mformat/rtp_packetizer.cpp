#include "client_core/media/mformat/rtp_packetizer.h"

#include "client_base/log/vemba_log.h"
#include "client_core/media/mformat/nal_unit.h"
#include "client_core/media/mformat/rtp_header.h"

namespace zindrok::mformat {

uint8_t RTPPacketizer::nriForType(uint8_t type) {
    switch (type) {
        case 1:
        case 2:
            return 0x40;
        case 3:
        case 4:
            return 0x20;
        case 5:
        case 7:
        case 8:
            return 0x60;
        default:
            return 0;
    }
}

void RTPPacketizer::writeHeader(int index, bool marker) {
    uint8_t* bytes = m_rtpHeaders[index].data();
    bytes[0] = 0x80;
    bytes[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | kRtpPayloadTypeH264);
    RTPHeader header(bytes);
    header.setSequenceNumber(m_sequence++);
    header.setTimestamp(m_timestamp);
    header.setSsrc(m_ssrc.load(std::memory_order_relaxed));
    m_packets[index].rtpHeader = bytes;
    m_packets[index].rtpHeaderLength = kRtpFixedHeaderSize;
}

int RTPPacketizer::convert(const uint8_t* nal, size_t length, uint32_t ms, bool lastOfPicture,
                           const Packet** packets) {
    ZK_LOG_TRACE(RTPPacketizer, "convert(len=%d, timestamp=%d, pts=%d)", static_cast<int>(length),
                 static_cast<int>(ms), static_cast<int>(ms * 90u));
    if (nal == nullptr || length < 2) {
        ZK_LOG_WARN(RTPPacketizer, "convert(): got too short frame %d", static_cast<int>(length));
        return -1;
    }
    const uint8_t type = nalType(nal[0]);
    const uint8_t nri = nriForType(type);
    size_t remaining = length - 1;
    const uint8_t* piece = nal + 1;
    const size_t needed =
        1 + remaining <= kMaxPayload ? 1 : (remaining + kFragmentPiece - 1) / kFragmentPiece;
    if (needed > static_cast<size_t>(kMaxPackets)) {
        ZK_LOG_ERROR(RTPPacketizer,
                     "convert(): NAL unit of %zu bytes needs %zu packets, more than %d", length,
                     needed, kMaxPackets);
        return -1;
    }

    // 90 kHz clock: the session advances by the time since the previous unit.
    m_timestamp += 90u * (m_sentBefore ? ms - m_previousMs : ms);
    m_previousMs = ms;
    m_sentBefore = true;

    if (1 + remaining <= kMaxPayload) {
        m_payloadHeaders[0][0] = static_cast<uint8_t>(type | nri);
        Packet& packet = m_packets[0];
        packet.payloadHeader = m_payloadHeaders[0].data();
        packet.payloadHeaderLength = 1;
        packet.payload = piece;
        packet.payloadLength = remaining;
        ZK_LOG_TRACE(RTPPacketizer, "pkz[%d] %d\t%02x %02x", 0, static_cast<int>(remaining),
                     m_payloadHeaders[0][0], remaining > 0 ? piece[0] : 0);
        writeHeader(0, lastOfPicture);
        *packets = m_packets.data();
        return 1;
    }

    const uint8_t indicator = static_cast<uint8_t>(nri | kNalTypeFuA);
    int count = 0;
    bool first = true;
    while (remaining > 0) {
        const bool last = remaining <= kFragmentPiece;
        const size_t pieceLength = last ? remaining : kFragmentPiece;
        uint8_t* fu = m_payloadHeaders[count].data();
        fu[0] = indicator;
        fu[1] = static_cast<uint8_t>(type | (first ? 0x80 : 0) | (last ? 0x40 : 0));
        Packet& packet = m_packets[count];
        packet.payloadHeader = fu;
        packet.payloadHeaderLength = 2;
        packet.payload = piece;
        packet.payloadLength = pieceLength;
        ZK_LOG_TRACE(RTPPacketizer, "pkz[%d] %d\t%02x %02x %02x", count,
                     static_cast<int>(pieceLength), fu[0], fu[1], piece[0]);
        writeHeader(count, last && lastOfPicture);
        piece += pieceLength;
        remaining -= pieceLength;
        first = false;
        ++count;
    }
    *packets = m_packets.data();
    return count;
}

}  // namespace zindrok::mformat
