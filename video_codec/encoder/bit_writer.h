// The encoder's bit writer, shared by every header and slice writer: a 32-bit
// accumulator filled from its most significant bit, at most 24 bits per write,
// and emulation prevention (H.264 clause 7.4.1) applied while bytes leave the
// accumulator. The writer never writes past its end: the first byte that does
// not fit latches `overflow`, and later bytes are dropped.
#pragma once

#include <cstdint>

namespace vcodec {

struct enc_bit_writer {
    uint8_t* cur;        // next output byte
    uint8_t* end;        // one past the last usable byte
    uint8_t* start;      // first output byte
    uint32_t acc;        // pending bits from the most significant bit down
    int32_t free_bits;   // 32 when the accumulator is empty
    int32_t zero_count;  // consecutive zero bytes emitted
    int32_t overflow;    // 1 once a byte did not fit
};

void bw_init(enc_bit_writer* bw, uint8_t* buffer, int32_t capacity);
// u(n) with n in 0..24; bits of v above n are ignored.
void bw_put(enc_bit_writer* bw, int n, uint32_t v);
// u(n) with n in 0..32, written in parts of at most 24 bits.
void bw_put_long(enc_bit_writer* bw, int n, uint32_t v);
// A 32-bit field as two 16-bit halves, high half first.
void bw_put32(enc_bit_writer* bw, uint32_t v);
// ue(v) and se(v), H.264 clause 9.1; codes longer than 24 bits go in parts.
void bw_ue(enc_bit_writer* bw, uint32_t v);
void bw_se(enc_bit_writer* bw, int32_t v);
// Bit length of ue(v) and se(v).
int bw_ue_length(uint32_t v);
int bw_se_length(int32_t v);
// n copies of one bit (n of any size), in parts of at most 24; a bit that
// lands outside the accumulator (the free count above 32) is dropped.
void bw_put_run(enc_bit_writer* bw, uint32_t n, int bit);
// cabac_alignment_one_bit: one-bits up to the next byte boundary.
void bw_align_ones(enc_bit_writer* bw);
// rbsp_trailing_bits: a 1 bit, then the last partial byte zero-padded.
void bw_trailing(enc_bit_writer* bw);
// Bytes emitted so far (emulation-prevention bytes included).
int32_t bw_bytes(const enc_bit_writer* bw);
// Bits written so far: emitted bytes (emulation-prevention bytes included) and pending bits.
int64_t bw_bits_written(const enc_bit_writer* bw);

}  // namespace vcodec
