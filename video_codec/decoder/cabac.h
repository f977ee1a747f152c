// CABAC: the binary arithmetic decoding engine (H.264 clause 9.3.3.2) and
// its initialisation (clause 9.3.1.2); the context variables live in
// video_codec/common/cabac_tables.h. The engine reads the escaped NAL payload itself and removes
// emulation-prevention bytes as it fetches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "video_codec/common/cabac_tables.h"

namespace vcodec {

// Engine state. `value` holds codIOffset at a fixed place, bits 62..54 (bit
// 63 is the room a bypass bin needs), followed by `bits` bits of the stream
// not yet shifted into it: a decision compares with the range at a constant
// shift, renormalisation shifts value and range by one count, and the bytes
// are fetched several at a time.
struct cabac_engine {
    uint64_t value;
    uint32_t range;        // codIRange, 256..510 between operations
    int32_t bits;          // look-ahead bits below codIOffset (>= 0 between operations)
    const uint8_t* cur;    // next payload byte to fetch
    const uint8_t* end;    // one past the last payload byte
    const uint8_t* start;  // first payload byte (the emulation-prevention test looks back)
    int32_t overrun;       // filler bytes delivered past `end`
};

// Where codIOffset sits in cabac_engine::value.
constexpr int kCabacOffsetShift = 54;

// Starts the engine at `start` (the first byte of slice_data) of the payload
// that begins at `payload` and ends before `end`.
void cabac_decode_init(cabac_engine* e, const uint8_t* payload, const uint8_t* start,
                       const uint8_t* end);
// Restarts the engine at the next byte of the stream, after I_PCM samples.
void cabac_decode_reinit(cabac_engine* e);
// The payload byte at which the next byte-aligned data starts (after the
// bits the engine has consumed), as the I_PCM samples need it; `skipped`
// receives how many of the bytes before it lie beyond the payload's end.
const uint8_t* cabac_aligned_position(const cabac_engine* e, int* past_end);
// Moves the byte source to `p` (a position returned above, advanced) and
// restarts the engine there.
void cabac_decode_restart_at(cabac_engine* e, const uint8_t* p, int past_end);

// The position n unescaped bytes before p: emulation-prevention bytes that
// a forward fetch would have removed are stepped over; never before `start`.
const uint8_t* cabac_step_back(const uint8_t* p, const uint8_t* start, int n);

// 1 when the engine has consumed bits beyond the end of the payload.
inline bool cabac_past_end(const cabac_engine* e) { return e->overrun * 8 > e->bits; }

// The engine after a byte-by-byte refill. By value, so that an engine held
// in a local never has its address taken and can live in registers.
cabac_engine cabac_refilled_bytes(cabac_engine e);

// Brings `bits` back to 40 or more: six bytes at once when none of them can
// be an emulation-prevention byte, else byte by byte.
[[gnu::always_inline]] inline void cabac_refill(cabac_engine* e) {
    if (e->end - e->cur >= 8) {
        uint64_t w;
        std::memcpy(&w, e->cur, 8);
        const uint64_t six = __builtin_bswap64(w) >> 16;
        const uint64_t x = six ^ 0x030303030303ull;
        if (((x - 0x010101010101ull) & ~x & 0x808080808080ull) == 0) {
            e->value |= six << (kCabacOffsetShift - 48 - e->bits);
            e->bits += 48;
            e->cur += 6;
            return;
        }
    }
    const cabac_engine refilled = cabac_refilled_bytes(*e);
    *e = refilled;
}

// DecodeDecision (clause 9.3.3.2.1) with renormalisation. The compiler
// branches on the symbol even when it is written with masks; written as a
// branch, each side reads its transition without computing an index.
[[gnu::always_inline]] inline int cabac_decode_decision(cabac_engine* e, cabac_context* c) {
    uint16_t word;
    std::memcpy(&word, c, 2);
    const size_t packed = word;
    const uint32_t lps = cabac_by_word.range_lps[4 * packed + (e->range >> 6)];
    const uint32_t r = e->range - lps;
    const uint64_t scaled = uint64_t{r} << kCabacOffsetShift;
    uint32_t range;
    int bin = static_cast<int>(packed >> 8);
    if (e->value < scaled) {
        range = r;
        std::memcpy(c, &cabac_by_word.transition[packed][0], 2);
    } else {
        e->value -= scaled;
        range = lps;
        bin ^= 1;
        std::memcpy(c, &cabac_by_word.transition[packed][1], 2);
    }
    const int n = cabac_by_word.renorm_shift[range];
    e->range = range << n;
    e->value <<= n;
    e->bits -= n;
    if (e->bits < 0) cabac_refill(e);
    return bin;
}

// DecodeBypass (clause 9.3.3.2.3), the bin as a mask: all ones for a 1, so
// that a sign applies without turning it into a number first.
[[gnu::always_inline]] inline int32_t cabac_decode_bypass_mask(cabac_engine* e) {
    e->value <<= 1;
    if (--e->bits < 0) cabac_refill(e);
    const uint64_t scaled = uint64_t{e->range} << kCabacOffsetShift;
    const uint64_t mask = 0 - uint64_t{e->value >= scaled};
    e->value -= scaled & mask;
    return static_cast<int32_t>(mask);
}

[[gnu::always_inline]] inline int cabac_decode_bypass(cabac_engine* e) {
    return cabac_decode_bypass_mask(e) & 1;
}

// DecodeTerminate (clause 9.3.3.2.2). A 1 leaves the engine untouched.
inline int cabac_decode_terminate(cabac_engine* e) {
    const uint32_t r = e->range - 2;
    if (e->value >= uint64_t{r} << kCabacOffsetShift) return 1;
    if (r >= 256) {
        e->range = r;
        return 0;
    }
    e->range = r << 1;
    e->value <<= 1;
    if (--e->bits < 0) cabac_refill(e);
    return 0;
}

// The four engine operations, in the order the readers know them.
struct cabac_ops {
    void (*init)(cabac_engine*, const uint8_t*, const uint8_t*, const uint8_t*);
    int (*decision)(cabac_engine*, cabac_context*);
    int (*bypass)(cabac_engine*);
    int (*terminate)(cabac_engine*);
};
extern const cabac_ops cabac_decoder_ops;

// The CABAC state of a slice: engine, contexts and what the readers carry
// from one macroblock to the next.
struct cabac_slice {
    cabac_engine engine;
    int32_t last_mb_qp_delta;  // of the previous macroblock of the slice, 0 when it had none
    int8_t ref_read[2][4];     // ref_idx read in the current macroblock, by 8x8 quadrant
    cabac_context ctx[CABAC_CONTEXT_COUNT];
};

}  // namespace vcodec
