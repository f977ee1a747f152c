#include "stack/media/rtp.h"

#include "stack/media/status.h"

namespace stack::media {
namespace {

void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v >> 16);
    put16(p + 2, v);
}
uint32_t get16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
uint32_t get32(const uint8_t* p) { return (get16(p) << 16) | get16(p + 2); }

}  // namespace

void write_rtp_header(const RtpHeader& header, uint8_t* out) {
    out[0] = 0x80;
    out[1] = static_cast<uint8_t>((header.marker ? 0x80 : 0) | (header.payload_type & 0x7F));
    put16(out + 2, header.sequence);
    put32(out + 4, header.timestamp);
    put32(out + 8, header.ssrc);
}

int parse_rtp(const uint8_t* packet, size_t size, RtpHeader* header, const uint8_t** payload,
              size_t* payload_size) {
    if (!packet || size < kRtpHeaderSize || (packet[0] >> 6) != 2) return kBadPacket;
    size_t offset = kRtpHeaderSize + 4 * size_t{packet[0] & 0x0Fu};
    if (offset > size) return kBadPacket;
    if (packet[0] & 0x10) {
        if (size - offset < 4) return kBadPacket;
        const size_t words = get16(packet + offset + 2);
        if ((size - offset - 4) / 4 < words) return kBadPacket;
        offset += 4 + 4 * words;
    }
    size_t end = size;
    if (packet[0] & 0x20) {
        const size_t padding = packet[size - 1];
        if (padding == 0 || padding > size - offset) return kBadPacket;
        end -= padding;
    }
    header->marker = packet[1] & 0x80;
    header->payload_type = packet[1] & 0x7F;
    header->sequence = static_cast<uint16_t>(get16(packet + 2));
    header->timestamp = get32(packet + 4);
    header->ssrc = get32(packet + 8);
    *payload = packet + offset;
    *payload_size = end - offset;
    return kOk;
}

void write_rtcp_sender_report(uint32_t ssrc, uint32_t rtp_timestamp, uint32_t packets,
                              uint32_t octets, int64_t wall_ms, uint8_t* out) {
    out[0] = 0x80;
    out[1] = 200;
    put16(out + 2, kRtcpSenderReportSize / 4 - 1);
    put32(out + 4, ssrc);
    // NTP time: seconds since 1900 and the binary fraction.
    const uint64_t seconds = static_cast<uint64_t>(wall_ms / 1000) + 2208988800ULL;
    const uint64_t fraction = (static_cast<uint64_t>(wall_ms % 1000) << 32) / 1000;
    put32(out + 8, static_cast<uint32_t>(seconds));
    put32(out + 12, static_cast<uint32_t>(fraction));
    put32(out + 16, rtp_timestamp);
    put32(out + 20, packets);
    put32(out + 24, octets);
}

}  // namespace stack::media
