// RTP (RFC 3550) fixed headers and the sender report the audio stream emits.
// Parsing never trusts a length: CSRC list, extension and padding are checked
// against the packet.
#pragma once

#include <cstddef>
#include <cstdint>

namespace stack::media {

inline constexpr size_t kRtpHeaderSize = 12;

struct RtpHeader {
    bool marker = false;
    uint8_t payload_type = 0;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
};

// Writes a version-2 header without CSRCs or extension (12 bytes).
void write_rtp_header(const RtpHeader& header, uint8_t* out);

// Parses a packet; on success (kOk) the payload lies between the header, its
// CSRC list and extension, and the padding. kBadPacket otherwise.
int parse_rtp(const uint8_t* packet, size_t size, RtpHeader* header, const uint8_t** payload,
              size_t* payload_size);

inline constexpr size_t kRtcpSenderReportSize = 28;
// An RTCP sender report without report blocks.
void write_rtcp_sender_report(uint32_t ssrc, uint32_t rtp_timestamp, uint32_t packets,
                              uint32_t octets, int64_t wall_ms, uint8_t* out);

}  // namespace stack::media
