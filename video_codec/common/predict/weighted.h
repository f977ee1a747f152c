// Weighted sample prediction (H.264 clause 8.4.2.3.2): the per-slice weight
// tables, the per-MB check whether any weight or offset differs from the
// identity, the weighted partition predictions and their kernels.
#pragma once

#include <cstdint>

#include "video_codec/common/codec_types.h"

namespace vcodec {

// One weighting kernel call. Luma kernels read entry 0 of each pair, chroma
// kernels entry 0 for Cb (at pred) and entry 1 for Cr (at pred + 8).
struct wp_block {
    int16_t weight[2];   // of the samples at pred
    int16_t weight2[2];  // of the samples at pred2 (two-list kernels)
    int16_t offset[2];   // belonging to pred's prediction
    int16_t offset2[2];  // belonging to pred2's prediction (two-list kernels)
    uint16_t log2_denom;
    int16_t bias;   // one-list kernels: 2^(d-1), 0 for d = 0
    uint8_t* pred;  // weighted in place, rows 16 bytes apart
    const uint8_t* pred2;
};

// Luma: the 8x8 block at pred. Chroma: the 4x4 Cb block at pred and the 4x4
// Cr block at pred + 8. Samples outside are not touched.
using wp_fn = void (*)(const wp_block* b);

void wp_luma_uni(const wp_block* b);
void wp_luma_bi(const wp_block* b);
void wp_chroma_uni(const wp_block* b);
void wp_chroma_bi(const wp_block* b);

// Default prediction from two lists of a whole block: dst = (a + b + 1) >> 1
// over 16x16 or 8x8 samples, each operand with its own row stride.
using avg_block_fn = void (*)(uint8_t* dst, int32_t dst_stride, const uint8_t* a, int32_t a_stride,
                              const uint8_t* b, int32_t b_stride);
void avg_16x16(uint8_t* dst, int32_t dst_stride, const uint8_t* a, int32_t a_stride,
               const uint8_t* b, int32_t b_stride);
void avg_8x8(uint8_t* dst, int32_t dst_stride, const uint8_t* a, int32_t a_stride, const uint8_t* b,
             int32_t b_stride);

// Per slice, after the reference lists, the POC distances and the explicit
// weights are in place: the rounding terms and the weight pair of every pair
// of reference indices; implicit mode (weighted_bipred_idc 2 in a B slice)
// replaces the slice's denominators, weights and offsets.
void init_weighted_prediction(const pps_record* pps, slice_context* slice);

// Whether the MB needs weights for luma and for chroma. The caller presets
// both flags to the parameter set's weighting flag; P slices use wp_needed_p,
// B slices wp_needed_b.
void wp_needed_p(const mb_info* mb, slice_context* slice, int32_t* luma, int32_t* chroma);
void wp_needed_b(const mb_info* mb, slice_context* slice, int32_t* luma, int32_t* chroma);

// Weighted twins of mc_partition_table (luma by part_shape, chroma by
// 4 + part_shape): the same blocks fetched, every partition weighted.
void weighted_mc_luma_16x16(const mb_info* mb, slice_context* slice);
void weighted_mc_luma_16x8(const mb_info* mb, slice_context* slice);
void weighted_mc_luma_8x16(const mb_info* mb, slice_context* slice);
void weighted_mc_luma_8x8(const mb_info* mb, slice_context* slice);
void weighted_mc_chroma_16x16(const mb_info* mb, slice_context* slice);
void weighted_mc_chroma_16x8(const mb_info* mb, slice_context* slice);
void weighted_mc_chroma_8x16(const mb_info* mb, slice_context* slice);
void weighted_mc_chroma_8x8(const mb_info* mb, slice_context* slice);
using weighted_mc_fn = void (*)(const mb_info* mb, slice_context* slice);
extern const weighted_mc_fn weighted_mc_table[8];

// Weighted luma (16x16 into pred_buf, pred_buf2 as scratch) and one chroma
// plane (cb non-zero: Cb into columns 0-7, else Cr into columns 8-15) of an
// MB whose reference indices and vectors may differ per 8x8 and 4x4 block:
// one prediction per 4x4 block and list (the encoder's direct candidates).
void direct_wp_luma(const mb_info* mb, slice_context* slice);
void direct_wp_chroma(const mb_info* mb, slice_context* slice, int cb);

}  // namespace vcodec
