// Macroblock side information and motion-vector prediction (H.264 clauses
// 8.4.1.1 and 8.4.1.3) for frame macroblocks.
#pragma once

#include <cstdint>

#include "video_codec/common/codec_types.h"

namespace vcodec {

// The constant vector read for an unavailable neighbour.
constexpr packed_mv zero_mv = 0;

// Completes the side information of the current MB once its own prediction
// data is stored: takes the motion out of intra MBs, the intra modes out of
// inter and skipped MBs and the list-1 and direct data out of P-slice MBs.
void mb_store_side_info(mb_info* mb, slice_context* slice);

// nb_mbs slots: 0 current MB, 1 left (A), 2 above-left (D), 3 above (B),
// 4 above-right (C), 5 the slice's unavailable record.
enum { NB_CUR = 0, NB_LEFT = 1, NB_TOP_LEFT = 2, NB_TOP = 3, NB_TOP_RIGHT = 4, NB_NONE = 5 };

// Neighbours A, B, C, D of each 4x4 block (raster number): the nb_mbs slot of
// the MB holding it, its raster number there and its 8x8 block (the reference
// index entry). Slot 5 marks a C coded after the block.
extern const uint8_t nb4x4_mb_a[16], nb4x4_blk_a[16], nb4x4_8x8_a[16];
extern const uint8_t nb4x4_mb_b[16], nb4x4_blk_b[16], nb4x4_8x8_b[16];
extern const uint8_t nb4x4_mb_c[16], nb4x4_blk_c[16], nb4x4_8x8_c[16];
extern const uint8_t nb4x4_mb_d[16], nb4x4_blk_d[16], nb4x4_8x8_d[16];

// Fills nb_mbs from the MB's neighbour links (frame MBs).
void mv_pred_nb_mbs(const mb_info* mb, const slice_context* slice, const mb_info* nbs[6]);

// Predictor of a partition or sub-partition whose top-left 4x4 block is k,
// w 4x4 blocks wide, with the reference index at 8x8 entry e of the MB.
packed_mv mv_pred_median_l0(int k, int w, int e, const mb_info* mb, const mb_info* const nbs[6],
                            slice_context* slice);
packed_mv mv_pred_median_l1(int k, int w, int e, const mb_info* mb, const mb_info* const nbs[6],
                            slice_context* slice);

// Predictor of a 16x16 (shape 0), 16x8 (1) or 8x16 (2) partition with the
// directional rules; first is 1 for partition 0, 0 for partition 1.
packed_mv mv_pred_l0(int shape, int w, int first, const mb_info* mb, slice_context* slice);
packed_mv mv_pred_l1(int shape, int w, int first, const mb_info* mb, slice_context* slice);

// P_Skip vector (clause 8.4.1.1); the caller has set ref_idx_l0 to 0. The
// vector is stored into all 16 list-0 entries of mb and returned.
packed_mv mv_pred_pskip(mb_info* mb, slice_context* slice);

// Field/MBAFF twins of the operations above, installed by the MBAFF vector
// prediction; while the slice's mbaff_frame_flag is set each operation hands
// its arguments to its twin. pskip_zero answers the MBAFF P_Skip zero test.
struct mv_pred_mbaff_twins {
    packed_mv (*median_l0)(int, int, int, const mb_info*, const mb_info* const*, slice_context*);
    packed_mv (*median_l1)(int, int, int, const mb_info*, const mb_info* const*, slice_context*);
    packed_mv (*pred_l0)(int, int, int, const mb_info*, slice_context*);
    packed_mv (*pred_l1)(int, int, int, const mb_info*, slice_context*);
    bool (*pskip_zero)(const mb_info*, slice_context*);
};
extern mv_pred_mbaff_twins mv_pred_mbaff;

// The 16x16 predictor of an MB with reference index ref from the motion of
// its neighbours A, B, C and D (as mbaff_direct_nb gives them in MBAFF
// frames).
struct mbaff_motion;
packed_mv mv_pred_16x16_of(const mbaff_motion nb[4], int ref);

}  // namespace vcodec
