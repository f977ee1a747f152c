// The quality-controlled media packet, its 6-byte header and the extender that
// rebuilds 64-bit sequence numbers and timestamps from the header's 16 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "client_core/common/network/buffer.h"
#include "client_core/common/qos/QCTypes.h"

namespace zindrok::qos {

// Three 16-bit words, each least significant byte first whatever the host:
// type (bits 15..12) and payload length (bits 11..0), timestamp, sequence.
struct QCHeader {
    static constexpr size_t kSize = 6;
    static constexpr uint32_t kMaxType = 0xF;
    static constexpr uint32_t kMaxLength = 0xFFF;

    int32_t type = 0;
    uint32_t length = 0;
    uint16_t timestamp = 0;
    uint16_t sequence = 0;

    // QC_ERROR when the output is shorter than 6 bytes, or when the type or
    // length does not fit its field (it would corrupt the other field).
    int32_t write(uint8_t* out, size_t out_len) const;
    // QC_ERROR when the input is shorter than 6 bytes.
    int32_t read(const uint8_t* in, size_t in_len);
};

// Reads the first 6 bytes as a header; sequence and timestamp come back with
// their upper 48 bits zero. QC_ERROR when fewer than 6 bytes are given.
int32_t parse_qc_header(const uint8_t* data, size_t len, int32_t& type, uint32_t& length,
                        uint64_t& sequence, uint64_t& timestamp);

// Immutable once built; shared between threads as a pointer to const.
struct MediaPacket {
    using ptr = std::shared_ptr<const MediaPacket>;
    // Rebuilds a 64-bit value from a header's 16-bit one; empty leaves it.
    using extender = std::function<uint64_t(uint64_t)>;
    // Flag of a packet that belongs to a key frame (sending side only).
    static constexpr int32_t kKeyFrameFlag = 2;

    int32_t m_type = 0;
    network::buffer m_payload;
    network::buffer m_header;
    uint64_t m_seq = 0;
    uint64_t m_timestamp = 0;
    int32_t m_flags = 0;

    // Copies the bytes into a new payload. Empty when the header cannot hold
    // the type or length.
    static std::shared_ptr<MediaPacket> create(int32_t type, const void* bytes, size_t length,
                                               uint64_t sequence, uint64_t timestamp,
                                               int32_t flags);
    // Shares the payload buffer. Empty when the header cannot hold the type or
    // length.
    static std::shared_ptr<MediaPacket> create_from_buffer(int32_t type,
                                                           const network::buffer& payload,
                                                           uint64_t sequence, uint64_t timestamp,
                                                           int32_t flags);
    // A received packet: shares both buffers. Empty when the header is
    // shorter than 6 bytes.
    static std::shared_ptr<MediaPacket> parse(const network::buffer& payload,
                                              const network::buffer& header,
                                              const extender& sequence_extender,
                                              const extender& timestamp_extender, int32_t flags);

    // Makes the header 6 bytes and writes type, payload length, timestamp and
    // sequence into it; QC_ERROR when they do not fit.
    int32_t write_header();
    // The RTP timestamp of the carried packet (payload bytes 4..7, big-endian);
    // 0 when the payload is shorter than 8 bytes.
    uint32_t rtp_timestamp() const;
};

// Rebuilds a counter of `bits` bits that wraps into 64 bits: values within half
// the range behind the reference are late ones of the same epoch, a larger
// step backwards is a wrap.
class SeqUnwrapper {
  public:
    explicit SeqUnwrapper(unsigned bits = 16)
        : m_range(uint64_t{1} << bits), m_half_range(uint64_t{1} << (bits - 1)) {}

    uint64_t unwrap(uint64_t value);
    uint64_t last() const { return m_last; }

  private:
    uint64_t m_last = 0;
    uint64_t m_epoch = 0;
    uint64_t m_range;
    uint64_t m_half_range;
};

}  // namespace zindrok::qos
