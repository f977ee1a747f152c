// Bit reader over an escaped NAL unit payload (the bytes after the one-byte NAL
// header). Emulation-prevention bytes (H.264 clause 7.4.1) are removed while
// fetching, so no unescaped copy is made. The reader carries the status word
// through which every parser of the decoder reports failure.
#pragma once

#include <cstdint>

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

// Number of leading zero bits of v as a 6-bit number; entry 0 holds 0.
extern const uint8_t ue_leading_zero_table[64];

void bitreader_init(bit_reader* br, const uint8_t* payload, int32_t length);

// u(n) for n in 1..25; n <= 0 reads nothing and gives 0.
uint32_t read_bits(int n, bit_reader* br);
uint32_t read_u1(bit_reader* br);
// ue(v) and se(v), clause 9.1 of H.264.
uint32_t read_ue(bit_reader* br);
int32_t read_se(bit_reader* br);
// A 32-bit field read as two 16-bit halves, high half first.
uint32_t read_bits32(bit_reader* br);

// more_rbsp_data(): payload bytes remain to be fetched, or a bit after the next
// unread one is set.
bool bitreader_more_rbsp_data(const bit_reader* br);
