// Reading the fixed RTP header of a received H.264 packet. Every reader
// checks the length first: a packet not longer than its header carries no
// NAL unit and its payload is never read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client_core/media/mformat/nal_unit.h"

namespace zindrok::mformat {

inline constexpr size_t kRtpFixedHeader = 12;

// 12 + 4 x CSRC count; the header extension is not skipped.
inline size_t rtpHeaderLength(const uint8_t* packet) { return kRtpFixedHeader + 4u * (packet[0] & 0x0F); }

// Bytes after the header; 0 when the packet holds no payload (or not even a
// fixed header).
inline size_t rtpPayloadLength(const uint8_t* packet, size_t length) {
    if (length <= kRtpFixedHeader) return 0;
    const size_t header = rtpHeaderLength(packet);
    return length > header ? length - header : 0;
}

inline uint16_t rtpSequence(const uint8_t* packet) {
    return static_cast<uint16_t>(packet[2] << 8 | packet[3]);
}
inline uint32_t rtpTimestamp(const uint8_t* packet) {
    return static_cast<uint32_t>(packet[4]) << 24 | static_cast<uint32_t>(packet[5]) << 16 |
           static_cast<uint32_t>(packet[6]) << 8 | packet[7];
}
inline uint32_t rtpSsrc(const uint8_t* packet) {
    return static_cast<uint32_t>(packet[8]) << 24 | static_cast<uint32_t>(packet[9]) << 16 |
           static_cast<uint32_t>(packet[10]) << 8 | packet[11];
}

// The effective NAL type of the payload; 0 when the payload is too short to
// tell.
inline uint8_t rtpNalType(const uint8_t* packet, size_t length) {
    const size_t payload = rtpPayloadLength(packet, length);
    return payload == 0 ? 0 : nalEffectiveType(packet + rtpHeaderLength(packet), payload);
}

}  // namespace zindrok::mformat
