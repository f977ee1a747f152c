// A view of the fixed RTP header (RFC 3550) of sent or received bytes; all
// fields big-endian. The caller makes sure that the bytes hold a header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zindrok::mformat {

inline constexpr size_t kRtpFixedHeaderSize = 12;
inline constexpr uint8_t kRtpPayloadTypeH264 = 96;

class RTPHeader {
  public:
    explicit RTPHeader(uint8_t* bytes) : m_bytes(bytes) {}

    uint8_t getCsrcCount() const { return m_bytes[0] & 0x0F; }
    size_t getHeaderLength() const { return kRtpFixedHeaderSize + 4u * getCsrcCount(); }
    uint8_t* getPayload() const { return m_bytes + getHeaderLength(); }
    uint8_t getPayloadType() const { return m_bytes[1] & 0x7F; }
    bool getMarker() const { return (m_bytes[1] & 0x80) != 0; }

    uint16_t getSequenceNumber() const {
        return static_cast<uint16_t>((m_bytes[2] << 8) | m_bytes[3]);
    }
    void setSequenceNumber(uint16_t value) {
        m_bytes[2] = static_cast<uint8_t>(value >> 8);
        m_bytes[3] = static_cast<uint8_t>(value);
    }
    uint32_t getTimestamp() const { return read32(4); }
    void setTimestamp(uint32_t value) { write32(4, value); }
    uint32_t getSsrc() const { return read32(8); }
    void setSsrc(uint32_t value) { write32(8, value); }

  private:
    uint32_t read32(size_t at) const {
        return (static_cast<uint32_t>(m_bytes[at]) << 24) |
               (static_cast<uint32_t>(m_bytes[at + 1]) << 16) |
               (static_cast<uint32_t>(m_bytes[at + 2]) << 8) | m_bytes[at + 3];
    }
    void write32(size_t at, uint32_t value) {
        m_bytes[at] = static_cast<uint8_t>(value >> 24);
        m_bytes[at + 1] = static_cast<uint8_t>(value >> 16);
        m_bytes[at + 2] = static_cast<uint8_t>(value >> 8);
        m_bytes[at + 3] = static_cast<uint8_t>(value);
    }

    uint8_t* m_bytes;
};

}  // namespace zindrok::mformat
