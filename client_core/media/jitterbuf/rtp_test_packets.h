// Received video RTP packets for the receive path's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client_core/common/network/buffer.h"

namespace zindrok::testing {

// A 12-byte RTP header (payload type 96) followed by `payload`.
inline network::buffer rtpPacket(uint16_t seq, uint32_t timestamp,
                                 const std::vector<uint8_t>& payload, uint32_t ssrc = 41) {
    std::string bytes(12, '\0');
    bytes[0] = static_cast<char>(0x80);
    bytes[1] = 96;
    bytes[2] = static_cast<char>(seq >> 8);
    bytes[3] = static_cast<char>(seq);
    for (int i = 0; i < 4; ++i) {
        bytes[4 + i] = static_cast<char>(timestamp >> (24 - 8 * i));
        bytes[8 + i] = static_cast<char>(ssrc >> (24 - 8 * i));
    }
    bytes.append(payload.begin(), payload.end());
    return network::buffer(bytes.data(), bytes.size());
}

// A single NAL unit of `type` (NRI 3) with `length` bytes in all.
inline std::vector<uint8_t> nalUnit(uint8_t type, size_t length = 8, uint8_t fill = 0xAB) {
    std::vector<uint8_t> nal(length, fill);
    nal[0] = static_cast<uint8_t>(0x60 | type);
    return nal;
}

// An FU-A fragment of a unit of `type`.
inline std::vector<uint8_t> fuA(uint8_t type, bool start, bool end,
                                const std::vector<uint8_t>& body) {
    std::vector<uint8_t> out{static_cast<uint8_t>(0x60 | 28),
                             static_cast<uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0) | type)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline uint16_t sequenceOf(const network::buffer& packet) {
    const auto* b = reinterpret_cast<const uint8_t*>(packet.data());
    return static_cast<uint16_t>(b[2] << 8 | b[3]);
}

}  // namespace zindrok::testing
