// CAVLC writers of the macroblock layer (H.264 clauses 7.3.5, 9.1, 9.2): the
// syntax elements of one macroblock and its residual blocks, written through
// the encoder's bit writer. The code tables are the decoder's (cavlc_words).
#pragma once

#include <cstdint>

#include "video_codec/encoder/bit_writer.h"
#include "video_codec/encoder/cabac_engine.h"

namespace vcodec {

struct slice_context;

// The total_coeff part of a macroblock's neighbour record: entries 0..15 luma
// 4x4 blocks (4y + x), 16..19 Cb AC (16 + 2y + x), 20..23 Cr AC.
struct enc_mb_totals {
    int8_t total_coeff[24];
};

// Writer state of one slice (frames; MBAFF pairs only through the
// field-flag inputs below): the bit writer, what CAVLC carries between
// macroblocks and, in CABAC slices, the arithmetic coder with what its
// writers carry. Plain data: the slice loop copies it to undo a macroblock.
struct enc_cavlc_writer {
    enc_bit_writer bw;
    slice_context* slice;  // the slice being written
    int8_t slice_type;     // 0 I, 1 P, 2 B
    int8_t ref_count_l0, ref_count_l1;
    int32_t skip_run;  // skipped macroblocks not yet written
    // High profile: level_prefix above 15 may carry levels beyond the escape.
    int32_t extended_level_prefix;
    // The current macroblock.
    int32_t intra;
    int32_t mbaff;
    int32_t mb_structure;      // 0 frame, 1 field pair top, 2 field pair bottom
    int32_t bottom_of_pair;    // a frame macroblock that is the bottom of its pair
    int32_t above_skipped;     // the pair's top macroblock (above a bottom frame MB) was skipped
    int32_t pair_top_skipped;  // the top macroblock of this field pair was skipped
    int32_t field_flag_inc;    // CABAC: left and above pairs that are field pairs (0..2)
    // Records of the current, left and above macroblocks; null when the
    // neighbour is outside the picture or in another slice.
    enc_mb_totals* nb_cur;
    const enc_mb_totals* nb_left;
    const enc_mb_totals* nb_above;
    // CABAC slices.
    enc_cabac cabac;
    int32_t mb_count;       // macroblocks whose mb_type (or skip flag) is written
    int32_t last_qp_delta;  // of the previous macroblock, 0 when it had none
};

// Value conventions of cavlc_write_mb_type: I slices mb_type; P slices 0 for
// P_Skip, else mb_type + 1 (intra type t as t + 6); B slices -255 for B_Skip,
// else mb_type (intra type t as 23 + t).
enum { ENC_B_SKIP = -255 };

void cavlc_writer_start(enc_cavlc_writer* w, int slice_type);
void cavlc_write_mb_type(enc_cavlc_writer* w, int value);
void cavlc_write_ue(enc_cavlc_writer* w, uint32_t value);
// -1: the predicted mode (bit 1); else rem_intra4x4_pred_mode 0..7 (0 and 3 bits).
void cavlc_write_intra_pred_mode(enc_cavlc_writer* w, int value);
// selector 0..3 list 0, 4..7 list 1; called only when the list's count exceeds 1.
void cavlc_write_ref_idx(enc_cavlc_writer* w, int selector, int ref);
void cavlc_write_mvd(enc_cavlc_writer* w, const int16_t mvd[2]);
void cavlc_write_cbp(enc_cavlc_writer* w, int cbp);
// The QP change, brought into -26..25 as the QP wraps.
void cavlc_write_mb_qp_delta(enc_cavlc_writer* w, int delta);
void cavlc_write_transform_size_8x8_flag(enc_cavlc_writer* w, int flag);
// A pending skip run; changes nothing but the bit writer.
void cavlc_write_end_of_slice(enc_cavlc_writer* w);
// mb_skip_run as ue(v); runs of 4095 and more in two writes.
void cavlc_write_skip_run(enc_bit_writer* bw, uint32_t run);

// Residual blocks (residual_block_cavlc, 7.3.5.3.2). levels in scan order,
// lowest frequency first; runs[i] the zeros before levels[i]. Each stores its
// total_coeff in nb_cur first.
void cavlc_write_block_4x4(enc_cavlc_writer* w, int ac, int x, int y, const int32_t* levels,
                           const int32_t* runs, int total_coeff);
void cavlc_write_luma_dc(enc_cavlc_writer* w, const int32_t* levels, const int32_t* runs,
                         int total_coeff);
void cavlc_write_chroma_dc(enc_cavlc_writer* w, int component, const int32_t* levels,
                           const int32_t* runs, int total_coeff);
void cavlc_write_chroma_ac(enc_cavlc_writer* w, int component, int block, const int32_t* levels,
                           const int32_t* runs, int total_coeff);

// The writer table: the macroblock layer is written through these slots in
// syntax order with plain values, whatever the entropy mode. Slot 13 is
// unused.
struct enc_mb_writers {
    void (*write_mb_type)(enc_cavlc_writer*, int value);                                  // 0
    void (*write_sub_mb_type)(enc_cavlc_writer*, uint32_t value);                         // 1
    void (*write_intra_pred_mode)(enc_cavlc_writer*, int value);                          // 2
    void (*write_intra_chroma_pred_mode)(enc_cavlc_writer*, uint32_t mode);               // 3
    void (*write_ref_idx)(enc_cavlc_writer*, int index, int value);                       // 4
    void (*write_mvd)(enc_cavlc_writer*, const int16_t* mvd, int x4, int y4, int list0);  // 5
    void (*write_cbp)(enc_cavlc_writer*, int cbp);                                        // 6
    void (*write_mb_qp_delta)(enc_cavlc_writer*, int delta);                              // 7
    void (*write_end_of_slice)(enc_cavlc_writer*);                                        // 8
    void (*write_residual_4x4)(enc_cavlc_writer*, int ac, int x4, int y4, const int32_t* levels,
                               const int32_t* runs, int count);  // 9
    void (*write_residual_luma_dc)(enc_cavlc_writer*, const int32_t* levels, const int32_t* runs,
                                   int count);  // 10
    void (*write_residual_chroma_dc)(enc_cavlc_writer*, int component, const int32_t* levels,
                                     const int32_t* runs, int count);  // 11
    void (*write_residual_chroma_ac)(enc_cavlc_writer*, int component, int block,
                                     const int32_t* levels, const int32_t* runs,
                                     int count);                         // 12
    void* unused;                                                        // 13
    void (*write_transform_size_8x8_flag)(enc_cavlc_writer*, int flag);  // 14
    // The lists of 8x8 quadrant q in this mode's layout from its levels,
    // and with `recon` its reconstruction at the macroblock's `dst`.
    void (*code_luma_8x8)(slice_context*, int q, uint8_t* dst, int recon);  // 15
    // The 8x8 block whose top-left 4x4 block is raster r at (x4, y4).
    void (*write_residual_8x8)(enc_cavlc_writer*, int r, int x4, int y4);  // 16
};
// The CAVLC set.
void cavlc_install_writers(enc_mb_writers* table);
// An 8x8 block as its four interleaved 4x4 lists.
void cavlc_write_residual_8x8(enc_cavlc_writer* w, int r, int x4, int y4);

// One block with an explicit nC (-1 chroma DC) and maxNumCoeff.
void cavlc_write_residual(enc_bit_writer* bw, int nc, int max_coeff, const int32_t* levels,
                          const int32_t* runs, int total_coeff, bool extended_level_prefix);
// nC of a luma block (x, y 0..3) or of a chroma AC block (component, x, y 0..1).
int cavlc_luma_nc(const enc_cavlc_writer* w, int x, int y);
int cavlc_chroma_nc(const enc_cavlc_writer* w, int component, int x, int y);
// The largest level magnitude the escape carries at suffixLength 0 without
// level_prefix above 15 (2063); quantisers of other profiles keep within it.
enum { CAVLC_MAX_ESCAPE_LEVEL = 2063 };

}  // namespace vcodec
