// Direct prediction of B macroblocks (H.264 clauses 8.4.1.2.2 and 8.4.1.2.3):
// reference indices and vectors of B_Skip, B_Direct_16x16 and B_Direct_8x8
// from the neighbours (spatial) or from the co-located macroblock of the first
// list-1 reference (temporal), with the largest partition shape the derived
// vectors allow, so that motion compensation predicts large blocks.
//
// Structure cases (slice_context::col_structure): 0 the current and the
// co-located MB have the same structure, 1 current frame MB with a co-located
// field MB, 2 current field MB with a co-located frame MB pair.
#pragma once

#include <array>
#include <cstdint>

#include "video_codec/common/codec_types.h"

namespace vcodec {

// tx(td) = (16384 + |td / 2|) / td for td = -128..127 at index td + 128; tx(0) = 0.
extern const std::array<int16_t, 256> direct_tx_table;
// Partition shape of four 8x8 blocks by the mask of those that did not pass
// the co-located zero test: 16x16, 16x8, 8x16 or 8x8.
extern const uint8_t direct_shape_of_mask[16];

// Chooses slice->col_mb for the current MB: the unavailable record without a
// co-located picture, the MBAFF choice of get_colocated_mb, else the record
// the structure case names. Call before any direct form.
void direct_colocated_mb(const mb_info* mb, slice_context* slice);
// MBAFF frames: the co-located MB of slice->cur_mb (in the co-located frame
// or one of its fields, by the frame/field kind of both pairs), the
// structure case and the three index maps for it.
void get_colocated_mb(slice_context* slice);

// Reference indices and vector predictors of spatial direct, once per MB.
struct direct_spatial_pred {
    packed_mv mvp[2];    // per list, (0, 0) for a list not used
    int ref[2];          // per list, -1 = not used
    int ref_nonzero[2];  // the list's vectors are never forced to zero
};
void direct_spatial_ref_mvp(mb_info* mb, slice_context* slice, direct_spatial_pred* out);

// Whole-MB spatial forms; direct_mv_16x16 picks among them.
void direct_spatial_mv(mb_info* mb, slice_context* slice);
void direct_spatial_mv_col8x8(mb_info* mb, slice_context* slice);
void direct_spatial_mv_col_type1(mb_info* mb, slice_context* slice);
void direct_spatial_mv_col_type2(mb_info* mb, slice_context* slice);
// One B_Direct_8x8 sub-macroblock k; the caller has written ref_idx_l0[k] and
// ref_idx_l1[k] from `pred`.
void direct_spatial_mv_8x8(mb_info* mb, int k, slice_context* slice,
                           const direct_spatial_pred& pred);

// Whole-MB temporal forms. *direct_ok is cleared when a co-located reference
// index has no counterpart in the current list 0 (index 0 is used instead).
void direct_temporal_mv(mb_info* mb, slice_context* slice, int* direct_ok);
void direct_temporal_mv_col_type1(mb_info* mb, slice_context* slice, int* direct_ok);
void direct_temporal_mv_col_type2(mb_info* mb, slice_context* slice, int* direct_ok);
// Reference indices of temporal direct for 8x8 block k: writes ref_idx_l0[k]
// (mapped) and ref_idx_l1[k] (0); *use_l1 tells which co-located list the
// vectors come from, *no_col_motion that there is none.
void direct_temporal_ref_8x8(mb_info* mb, int k, slice_context* slice, int* use_l1,
                             int* no_col_motion, int* direct_ok);
// One B_Direct_8x8 sub-macroblock k after direct_temporal_ref_8x8. A
// co-located sub-partition shape above 3 stores -11 in slice->error.
void direct_temporal_mv_8x8(mb_info* mb, int k, int no_col_motion, slice_context* slice,
                            int use_l1);

// B_Skip and B_Direct_16x16: the form the slice's direct mode and the
// co-located MB call for (direct_colocated_mb first).
void direct_mv_16x16(mb_info* mb, slice_context* slice, int* direct_ok);

}  // namespace vcodec
