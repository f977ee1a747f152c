#include "video_codec/decoder/bitstream.h"

#include "video_codec/decoder/status.h"

namespace vcodec {

void bitreader_init(bit_reader* br, const uint8_t* payload, int32_t length) {
    if (payload == nullptr || length < 0) length = 0;
    br->start = payload;
    br->end = payload + length;
    br->used_bits = 0;
    br->reserved = 0;
    br->status = 0;
    uint32_t b0 = length > 0 ? payload[0] : 0;
    uint32_t b1 = length > 1 ? payload[1] : 0;
    // The first two bytes are taken as they are; `cur` then stands two bytes in,
    // which for shorter payloads lies past the end.
    if (length >= 2) {
        br->cur = payload + 2;
        br->overrun = 0;
    } else {
        br->cur = br->end;
        br->overrun = 2 - length;
    }
    uint32_t cache = (b0 << 24) | (b1 << 16);
    for (int shift = 8; shift >= 0; shift -= 8) {
        // The initial fill does not advance over missing bytes.
        if (br->cur < br->end) cache |= bitreader_fetch_byte(br) << shift;
    }
    br->cache = cache;
}

uint32_t read_u1(bit_reader* br) { return read_bits(1, br); }

uint32_t read_bits32(bit_reader* br) {
    uint32_t hi = read_bits(16, br);
    return (hi << 16) | read_bits(16, br);
}

bool bitreader_more_rbsp_data(const bit_reader* br) {
    if (br->cur < br->end) return true;
    uint32_t v = br->cache << br->used_bits;
    return (v << 1) != 0;
}

}  // namespace vcodec
