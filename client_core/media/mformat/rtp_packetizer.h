// Cuts one H.264 NAL unit into RTP packets (RFC 6184, non-interleaved mode):
// a single NAL unit packet when it fits, FU-A fragments otherwise; no
// aggregation. The headers are written into fixed slots, the payloads point
// into the NAL unit, so nothing of the unit is copied.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zindrok::mformat {

class RTPPacketizer {
  public:
    static constexpr int kMaxPackets = 100;
    static constexpr size_t kMaxPayload = 1388;  // with the NAL header or FU bytes
    static constexpr size_t kFragmentPiece = kMaxPayload - 2;

    struct Packet {
        const uint8_t* rtpHeader;
        size_t rtpHeaderLength;
        const uint8_t* payloadHeader;
        size_t payloadHeaderLength;
        const uint8_t* payload;
        size_t payloadLength;

        size_t size() const { return rtpHeaderLength + payloadHeaderLength + payloadLength; }
    };

    // The NRI bits written for a NAL type; the encoder's own NRI is discarded.
    static uint8_t nriForType(uint8_t type);

    // The packets of one unit, all with the timestamp 90 x `ms`; the number
    // of packets, or -1 (logged) for a unit under 2 bytes or one that would
    // need more than kMaxPackets packets. `*packets` stays valid until the
    // next call. The marker bit goes on the last packet of the unit that
    // ends its picture (`lastOfPicture`), and on no other.
    int convert(const uint8_t* nal, size_t length, uint32_t ms, bool lastOfPicture,
                const Packet** packets);

    void setSsrc(uint32_t ssrc) { m_ssrc.store(ssrc, std::memory_order_relaxed); }
    uint32_t ssrc() const { return m_ssrc.load(std::memory_order_relaxed); }

  private:
    void writeHeader(int index, bool marker);

    std::array<Packet, kMaxPackets> m_packets{};
    std::array<std::array<uint8_t, 12>, kMaxPackets> m_rtpHeaders{};
    std::array<std::array<uint8_t, 2>, kMaxPackets> m_payloadHeaders{};
    uint16_t m_sequence = 1;
    uint32_t m_timestamp = 0;  // 90 kHz
    uint32_t m_previousMs = 0;
    bool m_sentBefore = false;
    std::atomic<uint32_t> m_ssrc{0};
};

}  // namespace zindrok::mformat
