// Slice-level intra prediction: neighbour availability from the slice
// context's nb_avail slots (with the MBAFF split of the left column under
// constrained intra prediction); a prediction that cannot be formed sets the
// slice's error to kIntraPredUnavailable and leaves the output as it was.
#pragma once

#include <cstdint>

#include "video_codec/common/codec_types.h"
#include "video_codec/common/predict/intra.h"

namespace vcodec {

// 4x4 block with raster number k (0..15), predicted in decoding order.
void intra4x4_pred(uint32_t mode, slice_context* slice, const uint8_t* src, int32_t src_stride,
                   uint8_t* dst, int32_t dst_stride, int k);
// 8x8 block k = 0, 2, 8 or 10 (raster number of its first 4x4 block); output stride 16.
void intra8x8_pred(uint32_t mode, slice_context* slice, const uint8_t* src, int32_t src_stride,
                   uint8_t* dst, int k);
// Whole MB luma, mode from mb->i16_pred_mode; output stride 16.
void intra16x16_pred(const mb_info* mb, slice_context* slice, const uint8_t* src,
                     int32_t src_stride, uint8_t* dst);
// One chroma plane, mode from mb->chroma_pred_mode; output stride 16.
void intra_chroma_pred(const mb_info* mb, slice_context* slice, const uint8_t* src,
                       int32_t src_stride, uint8_t* dst);

}  // namespace vcodec
