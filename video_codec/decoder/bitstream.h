// Bit reader over an escaped NAL unit payload (the bytes after the one-byte NAL
// header). Emulation-prevention bytes (H.264 clause 7.4.1) are removed while
// fetching, so no unescaped copy is made. The reader carries the status word
// through which every parser of the decoder reports failure.
#pragma once

#include <cstdint>
#include <cstring>

#include "video_codec/decoder/status.h"

namespace vcodec {

struct bit_reader {
    const uint8_t* start;  // first payload byte
    const uint8_t* cur;    // next byte to fetch; never beyond `end`
    const uint8_t* end;    // one past the last payload byte
    uint32_t cache;        // top `used_bits` bits consumed, the rest unread, MSB first
    int32_t used_bits;     // 0..7 between operations
    int32_t reserved;
    int32_t status;   // 0 while all is well, else a negative decoder status
    int32_t overrun;  // zero bytes fetched beyond `end` (the virtual position past it)
};

void bitreader_init(bit_reader* br, const uint8_t* payload, int32_t length);

// A fetch at or beyond the end delivers a zero byte. Once the virtual read
// position is three bytes past the end, the consumer has read beyond the last
// payload bit (the cache runs four bytes ahead), which is the -12 condition.
inline uint32_t bitreader_fetch_past_end(bit_reader* br) {
    if (br->overrun >= 3) br->status = DEC_ERR_PAYLOAD_EXHAUSTED;
    if (br->overrun < (1 << 30)) ++br->overrun;
    return 0;
}

inline uint32_t bitreader_fetch_byte(bit_reader* br) {
    if (br->cur >= br->end) return bitreader_fetch_past_end(br);
    const uint8_t* p = br->cur++;
    uint32_t b = *p;
    // 00 00 03 as stored: the 03 is an emulation-prevention byte. The stored
    // bytes decide, so 00 00 03 03 keeps its second 03.
    if (b == 0x03 && p - br->start >= 2 && p[-1] == 0 && p[-2] == 0) {
        // An emulation-prevention byte at the very end has no byte after it in
        // the payload: deliver what the end delivers.
        if (br->cur >= br->end) return bitreader_fetch_past_end(br);
        b = *br->cur++;
    }
    return b;
}

// The byte-at-a-time refill, for the ends of the payload and for bytes that
// may be emulation-prevention bytes.
inline void bitreader_refill_bytes(bit_reader* br) {
    while (br->used_bits >= 8) {
        br->cache = (br->cache << 8) | bitreader_fetch_byte(br);
        br->used_bits -= 8;
    }
}

// The next four payload bytes, first byte highest, when none of them is 03
// and so none can be an emulation-prevention byte; false near the end.
inline bool bitreader_peek_plain_word(const bit_reader* br, uint32_t* word) {
    if (br->end - br->cur < 4) return false;
    uint32_t next;
    std::memcpy(&next, br->cur, 4);
    next = __builtin_bswap32(next);
    const uint32_t x = next ^ 0x03030303u;
    if (((x - 0x01010101u) & ~x & 0x80808080u) != 0) return false;
    *word = next;
    return true;
}

inline void bitreader_consume(bit_reader* br, int n) {
    br->used_bits += n;
    if (br->used_bits < 8) return;
    // The common case: the whole bytes consumed (1 to 4) are replaced at once.
    uint32_t next;
    if (bitreader_peek_plain_word(br, &next)) {
        const int bytes = br->used_bits >> 3;
        br->cache = static_cast<uint32_t>((uint64_t{br->cache} << (8 * bytes)) |
                                          (next >> (32 - 8 * bytes)));
        br->cur += bytes;
        br->used_bits &= 7;
        return;
    }
    bitreader_refill_bytes(br);
}

// u(n) for n in 1..25; n <= 0 reads nothing and gives 0. Inline: the
// entropy readers call it for nearly every syntax element.
inline uint32_t read_bits(int n, bit_reader* br) {
    if (n <= 0) return 0;
    if (n > 25) n = 25;
    uint32_t v = (br->cache << br->used_bits) >> (32 - n);
    bitreader_consume(br, n);
    return v;
}
uint32_t read_u1(bit_reader* br);
// ue(v) and se(v), clause 9.1 of H.264. A code with more than 23 leading
// zeros (none is valid) is read as if it had 18. Inline: the macroblock
// layer reads several per macroblock.
inline uint32_t read_ue(bit_reader* br) {
    const uint32_t v = br->cache << br->used_bits;
    if (v >= (1u << 19)) {
        // Up to 12 leading zeros: the whole code (at most 25 bits) lies in
        // the cache and is the value plus one, read without a branch on its
        // length.
        const int short_lz = __builtin_clz(v);
        bitreader_consume(br, 2 * short_lz + 1);
        return (v >> (31 - 2 * short_lz)) - 1;
    }
    int lz = v == 0 ? 32 : __builtin_clz(v);
    if (lz >= 24) lz = 18;
    bitreader_consume(br, lz + 1);
    if (lz == 0) return 0;
    const uint32_t info = read_bits(lz, br);
    return ((1u << lz) - 1) + info;
}
inline int32_t read_se(bit_reader* br) {
    const uint32_t k = read_ue(br);  // below 2^25
    // Odd codes are positive, even ones negative, without a branch (the
    // signs of motion vector differences are as good as random).
    const int32_t magnitude = static_cast<int32_t>((k + 1) >> 1);
    const int32_t negative = static_cast<int32_t>(k & 1) - 1;
    return (magnitude ^ negative) - negative;
}
// A 32-bit field read as two 16-bit halves, high half first.
uint32_t read_bits32(bit_reader* br);

// more_rbsp_data(): payload bytes remain to be fetched, or a bit after the next
// unread one is set.
bool bitreader_more_rbsp_data(const bit_reader* br);

}  // namespace vcodec
