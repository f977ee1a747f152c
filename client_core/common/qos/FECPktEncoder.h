// The XOR FEC packet: the protected sequence numbers, the XOR of their 6-byte
// headers and the XOR of their payloads; its builder and the recovery of one
// missing packet of a group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "client_core/common/network/buffer.h"
#include "client_core/common/qos/MediaStream.h"

namespace zindrok::qos {

class FECDecoderCache;

// Standard unsigned base-128 varints of 64-bit values (1 to 10 bytes).
size_t varint64_size(uint64_t value);
// Bytes written, or 0 (nothing written) when the capacity is too small.
size_t encode_varint64(uint64_t value, uint8_t* out, size_t capacity);
// Bytes used, or 0 when the data ends before the last byte or the varint is
// longer than 10 bytes.
size_t decode_varint64(uint64_t& value, const uint8_t* data, size_t length);

// XORs n bytes of src into dst, a machine word at a time.
void xor_bytes(uint8_t* dst, const uint8_t* src, size_t n);

// The strictly increasing sequence numbers at the start of an FEC payload:
// one length byte (the list's whole length, at most 32), the first number,
// then the differences.
class FECSeqList {
  public:
    static constexpr uint32_t kMaxLength = 32;

    // False when the number is not above the last one or would push the list
    // past 32 bytes.
    bool add(uint64_t sequence);
    // False when the capacity is below the list's length.
    bool write(uint8_t* out, size_t capacity) const;
    // False (and an empty list) when the length byte is 0 or beyond the data,
    // or the varints do not end exactly at the list's end or do not increase.
    bool read(const uint8_t* data, size_t length);
    void clear();
    // Hands out the numbers from the start; false after the last.
    bool next(uint64_t& sequence);

    uint32_t length() const { return m_length; }
    const std::vector<uint64_t>& seqs() const { return m_seqs; }
    bool empty() const { return m_seqs.empty(); }

  private:
    uint32_t m_length = 0;
    std::vector<uint64_t> m_seqs;
    size_t m_cursor = 0;
};

// A recovered packet: its 6-byte header and its payload.
using DecodedRawData = std::pair<network::buffer, network::buffer>;

class FECPktEncoder {
  public:
    explicit FECPktEncoder(int32_t fec_type) : m_type(fec_type) {}

    // Starts the next FEC packet.
    void reset();
    // QC_ERROR when the packet's number cannot join the list; it then stays
    // unprotected.
    int32_t add(const MediaPacket::ptr& packet);
    // The FEC packet of the group, or empty for an empty group.
    MediaPacket::ptr finish();

    // Rebuilds the one protected packet the cache lacks. QC_ERROR when the
    // FEC packet is malformed, or not exactly one packet is missing;
    // QC_ERR_PACKET_REJECTED when the result is no valid packet.
    static int32_t decode(const MediaPacket::ptr& fec, const FECDecoderCache& cache,
                          std::vector<DecodedRawData>& out);

    uint64_t fec_seq() const { return m_fec_seq; }

  protected:
    int32_t m_type;
    uint64_t m_fec_seq = 0;
    uint64_t m_timestamp = 0;
    std::vector<MediaPacket::ptr> m_packets;
    FECSeqList m_seq_list;
    uint32_t m_max_len = 0;
};

}  // namespace zindrok::qos
