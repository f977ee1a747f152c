// The encoder's binary arithmetic coder (H.264 clause 9.3.4): context-coded,
// bypass and terminating bins, the flush at the end of a slice, and the bit
// output into the slice's bit writer, whose byte emission inserts the
// emulation-prevention bytes. The state is plain data, so that the slice loop
// can copy it with the bit writer to undo a macroblock.
#pragma once

#include <cstdint>

#include "video_codec/common/cabac_tables.h"
#include "video_codec/encoder/bit_writer.h"

namespace vcodec {

struct enc_cabac {
    uint32_t low;          // codILow, 10 significant bits
    uint32_t range;        // codIRange, 256..510 between bins
    uint32_t outstanding;  // bitsOutstanding
    enc_bit_writer* bw;
};

// InitEncoder on a byte-aligned, empty bit writer. The free count of 33
// drops the first bit PutBit produces (the standard's firstBitFlag).
void cabac_encode_init(enc_cabac* c, enc_bit_writer* bw);

// PutBit with the outstanding bits after it.
inline void cabac_put_bit(enc_cabac* c, int bit) {
    bw_put_run(c->bw, 1, bit);
    if (c->outstanding) {
        bw_put_run(c->bw, c->outstanding, 1 - bit);
        c->outstanding = 0;
    }
}

// RenormE (clause 9.3.4.3).
inline void cabac_renorm(enc_cabac* c) {
    while (c->range < 256) {
        if (c->low >= 512) {
            cabac_put_bit(c, 1);
            c->low -= 512;
        } else if (c->low < 256) {
            cabac_put_bit(c, 0);
        } else {
            ++c->outstanding;
            c->low -= 256;
        }
        c->low <<= 1;
        c->range <<= 1;
    }
}

// EncodeDecision (clause 9.3.4.2); the context is updated in place.
inline void cabac_encode_decision(enc_cabac* c, cabac_context* ctx, int bin) {
    const uint32_t s = ctx->state, mps = ctx->mps;
    const uint32_t lps = cabac_range_lps[s][(c->range >> 6) & 3];
    c->range -= lps;
    const int is_lps = static_cast<uint32_t>(bin) != mps ? 1 : 0;
    if (is_lps) {
        c->low += c->range;
        c->range = lps;
    }
    const uint16_t next = cabac_transition[s + (mps << 6)][is_lps];
    ctx->state = static_cast<uint8_t>(next & 0xFF);
    ctx->mps = static_cast<uint8_t>(next >> 8);
    if (c->range < 256) cabac_renorm(c);
}

// EncodeBypass (clause 9.3.4.4).
inline void cabac_encode_bypass(enc_cabac* c, int bin) {
    c->low <<= 1;
    if (bin) c->low += c->range;
    if (c->low >= 1024) {
        cabac_put_bit(c, 1);
        c->low -= 1024;
    } else if (c->low < 512) {
        cabac_put_bit(c, 0);
    } else {
        ++c->outstanding;
        c->low -= 512;
    }
}

// EncodeTerminate (clause 9.3.4.5) without the flush.
void cabac_encode_terminate(enc_cabac* c, int bin);
// The end of EncodeFlush after a terminating 1: bit 9 of codILow with the
// outstanding bits, then bit 8. The slice's stop bit completes it.
void cabac_encode_flush(enc_cabac* c);

}  // namespace vcodec
