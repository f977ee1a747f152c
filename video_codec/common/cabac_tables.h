// CABAC context variables shared by the decoder's readers and the encoder's
// writers: the codec's arrangement of the context array with the standard's
// ctxIdx of each position, their initialisation (clause 9.3.1.1), the
// engine's state tables (clause 9.3.3.2.1) and the context maps of 8x8
// blocks. One copy, so that a writer and a reader cannot disagree.
#pragma once

#include <cstdint>

namespace vcodec {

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

// The context after a decision: by pStateIdx + 64 x valMPS and whether the
// bin was the least probable symbol, the new pStateIdx | valMPS << 8 (the
// two bytes of the context, stored at once).
extern const uint16_t (&cabac_transition)[128][2];

// The decoder's forms of rangeTabLPS and of the transitions, indexed by the
// context's two bytes read as one little-endian word (pStateIdx | valMPS <<
// 8): a decision then needs no unpacking. Rows 64..255 are never used.
// range_lps is indexed by 4 x word + (codIRange >> 6), which is 4..7 for a
// normalised range, so that the column needs no masking.
// renorm_shift gives by codIRange (2..511) the shift that brings it back to
// 256 or more; a look-up costs less than counting its leading zeros.
struct cabac_word_tables {
    uint8_t range_lps[4 * 321];
    uint16_t transition[320][2];
    uint8_t renorm_shift[512];
};
extern const cabac_word_tables cabac_by_word;

// One context from its (m, n) pair at SliceQPY `qp` (clause 9.3.1.1).
void cabac_init_context(int qp, cabac_context* c, const int8_t pair[2]);
// Every context of the array: slice_type 2 (I) takes the I-slice block, any
// other the P/B block of cabac_init_idc.
void cabac_init_contexts(cabac_context* contexts, int slice_type, int qp, int cabac_init_idc);

// ctxIdxInc of the 8x8 block's significance map by scan position (Table 9-43).
extern const uint8_t cabac_sig8x8_frame[63];
extern const uint8_t cabac_sig8x8_field[63];
extern const uint8_t cabac_last8x8[63];

// coded_block_flag bits of mb_entropy_info::cbf_bits.
enum cabac_cbf_bit : int {
    CABAC_CBF_LUMA_DC = 0,
    CABAC_CBF_LUMA = 1,        // + 4y + x
    CABAC_CBF_CHROMA_DC = 17,  // + component
    CABAC_CBF_CHROMA_AC = 19,  // + 4 x component + block
    CABAC_CBF_ALL = 0x0FFFFFFF,
};

}  // namespace vcodec
