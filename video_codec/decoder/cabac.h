// CABAC: the binary arithmetic decoding engine (H.264 clause 9.3.3.2), its
// initialisation (clause 9.3.1.2) and the context variables with their
// initialisation (clause 9.3.1.1), in the codec's own arrangement of the
// context array. The engine reads the escaped NAL payload itself and removes
// emulation-prevention bytes as it fetches.
#pragma once

#include <cstdint>
#include <cstring>

// One context variable: pStateIdx (0..63), then valMPS (0 or 1).
struct cabac_context {
    uint8_t state;
    uint8_t mps;
};

// The context array. Groups by first index; a reader adds its ctxIdxInc to
// the group's (or row's) base. Rows of the residual groups are by block kind:
// row 0 Intra16x16 DC, 1 Intra16x16 AC, 2 luma 8x8, 5 luma 4x4, 6 chroma DC,
// 7 chroma AC (coded_block_flag rows 0, 1, 4, 5, 6 and level rows 0, 1, 2,
// 4, 5, 6 likewise).
enum cabac_context_group : int {
    CABAC_PREV_INTRA_PRED_FLAG = 0,  // ctxIdx 68
    CABAC_REM_INTRA_PRED = 1,        // 69
    CABAC_CHROMA_PRED = 2,           // 64..67
    CABAC_CBP_LUMA = 6,              // 73..76
    CABAC_CBP_CHROMA_ANY = 10,       // 77..80
    CABAC_CBP_CHROMA_AC = 14,        // 81..84
    CABAC_CODED_BLOCK_FLAG = 18,     // 8 rows of 4
    CABAC_SIG_FRAME = 50,            // 8 rows of 15
    CABAC_LAST_FRAME = 170,
    CABAC_LEVEL_FIRST = 290,  // 8 rows of 5
    CABAC_LEVEL_REST = 330,
    CABAC_SIG_FIELD = 370,
    CABAC_LAST_FIELD = 490,
    CABAC_MB_TYPE_I = 610,  // bin 0 at 0..2, later bins at 4..8
    CABAC_MB_TYPE_P = 621,  // P: mb_skip_flag at 0..2, mb_type at 4..10
    CABAC_MB_TYPE_B = 632,  // B: mb_type at 0..2 and 4..6, mb_skip_flag at 7..9
    CABAC_SUB_MB_TYPE_P = 654,
    CABAC_SUB_MB_TYPE_B = 663,
    CABAC_MVD_FIRST = 672,  // horizontal at 0, 2, 3; vertical at 5, 7, 8
    CABAC_MVD_REST = 682,   // horizontal at 0..3; vertical at 5..8
    CABAC_REF_IDX = 692,    // bin 0 at 0..3, bin 1 at 4, later bins at 5
    CABAC_MB_QP_DELTA = 704,
    CABAC_FIELD_DECODING_FLAG = 708,
    CABAC_TRANSFORM_8X8 = 712,
    CABAC_CONTEXT_COUNT = 716,
};

// Engine state. `value` holds codIOffset followed by `bits` bits of the
// stream not yet shifted into it, so that renormalisation only counts bits
// and the bytes are fetched several at a time.
struct cabac_engine {
    uint64_t value;
    uint32_t range;        // codIRange, 256..510 between operations
    int32_t bits;          // look-ahead bits below codIOffset (>= 0 between operations)
    const uint8_t* cur;    // next payload byte to fetch
    const uint8_t* end;    // one past the last payload byte
    const uint8_t* start;  // first payload byte (the emulation-prevention test looks back)
    int32_t overrun;       // filler bytes delivered past `end`
};

// Tables of clause 9.3.3.2.1: rangeTabLPS (Table 9-44) by pStateIdx and
// qCodIRangeIdx, and the state transitions (Table 9-45).
extern const uint8_t cabac_range_lps[64][4];
extern const uint8_t cabac_next_state_mps[64];
extern const uint8_t cabac_next_state_lps[64];
// (m, n) per context of the array: the I-slice block, then one block per
// cabac_init_idc for P and B slices.
extern const int8_t (&cabac_context_table)[4][CABAC_CONTEXT_COUNT][2];
// The standard's ctxIdx of each position of the array, -1 where reserved
// (exposed for tests).
extern const int16_t (&cabac_context_ctx_idx)[CABAC_CONTEXT_COUNT];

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

void cabac_refill_bytes(cabac_engine* e);

// Brings `bits` back to 40 or more: six bytes at once when none of them can
// be an emulation-prevention byte, else byte by byte.
inline void cabac_refill(cabac_engine* e) {
    if (e->end - e->cur >= 8) {
        uint64_t w;
        std::memcpy(&w, e->cur, 8);
        const uint64_t six = __builtin_bswap64(w) >> 16;
        const uint64_t x = six ^ 0x030303030303ull;
        if (((x - 0x010101010101ull) & ~x & 0x808080808080ull) == 0) {
            e->value = (e->value << 48) | six;
            e->bits += 48;
            e->cur += 6;
            return;
        }
    }
    cabac_refill_bytes(e);
}

// The context after a decision: by pStateIdx + 64 x valMPS and whether the
// bin was the least probable symbol, the new pStateIdx | valMPS << 8 (the
// two bytes of the context, stored at once).
extern const uint16_t (&cabac_transition)[128][2];

// DecodeDecision (clause 9.3.3.2.1) with renormalisation. Without branches
// on the bin, whose value the processor cannot predict.
inline int cabac_decode_decision(cabac_engine* e, cabac_context* c) {
    uint16_t packed;
    std::memcpy(&packed, c, 2);
    const uint32_t s = packed & 0xFF, mps = packed >> 8;
    const uint32_t lps = cabac_range_lps[s][(e->range >> 6) & 3];
    const uint32_t r = e->range - lps;
    const uint64_t scaled = uint64_t{r} << e->bits;
    const uint32_t is_lps = e->value >= scaled ? 1 : 0;
    e->value -= scaled & (0 - uint64_t{is_lps});
    const uint32_t range = is_lps ? lps : r;
    std::memcpy(c, &cabac_transition[s + (mps << 6)][is_lps], 2);
    const int n = __builtin_clz(range) - 23;
    e->range = range << n;
    e->bits -= n;
    if (e->bits < 0) cabac_refill(e);
    return static_cast<int>(mps ^ is_lps);
}

// DecodeBypass (clause 9.3.3.2.3).
inline int cabac_decode_bypass(cabac_engine* e) {
    if (--e->bits < 0) cabac_refill(e);
    const uint64_t scaled = uint64_t{e->range} << e->bits;
    const uint64_t bin = e->value >= scaled ? 1 : 0;
    e->value -= scaled & (0 - bin);
    return static_cast<int>(bin);
}

// DecodeTerminate (clause 9.3.3.2.2). A 1 leaves the engine untouched.
inline int cabac_decode_terminate(cabac_engine* e) {
    const uint32_t r = e->range - 2;
    if (e->value >= uint64_t{r} << e->bits) return 1;
    if (r >= 256) {
        e->range = r;
        return 0;
    }
    e->range = r << 1;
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

// One context from its (m, n) pair at SliceQPY `qp` (clause 9.3.1.1).
void cabac_init_context(int qp, cabac_context* c, const int8_t pair[2]);
// Every context of the array: slice_type 2 (I) takes the I-slice block, any
// other the P/B block of cabac_init_idc.
void cabac_init_contexts(cabac_context* contexts, int slice_type, int qp, int cabac_init_idc);

// The CABAC state of a slice: engine, contexts and what the readers carry
// from one macroblock to the next.
struct cabac_slice {
    cabac_engine engine;
    int32_t last_mb_qp_delta;  // of the previous macroblock of the slice, 0 when it had none
    int8_t ref_read[2][4];     // ref_idx read in the current macroblock, by 8x8 quadrant
    cabac_context ctx[CABAC_CONTEXT_COUNT];
};
