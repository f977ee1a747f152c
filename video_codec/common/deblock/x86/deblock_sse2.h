// SSE2 forms of the edge filters. Each writes exactly the samples of its portable form; none needs
// aligned pixels or strides.
#pragma once

#include "video_codec/common/deblock/deblock_filter.h"

namespace vcodec {

void filter_luma_vert_normal_sse2(uint8_t* pix, int32_t stride, const uint8_t* idx,
                                  const bs_word* bs);
void filter_luma_horz_normal_sse2(uint8_t* pix, int32_t stride, const uint8_t* idx,
                                  const bs_word* bs);
void filter_chroma_horz_normal_sse2(uint8_t* pix, int32_t stride, const uint8_t* idx,
                                    const bs_word* bs);
void filter_chroma_vert_normal_sse2(uint8_t* pix, int32_t stride, const uint8_t* idx,
                                    const bs_word* bs);
void filter_luma_vert_normal_half_sse2(uint8_t* pix, int32_t stride, const uint8_t* idx,
                                       const bs_word* bs);
void filter_luma_horz_strong_sse2(uint8_t* pix, int32_t stride, const uint8_t* idx);
void filter_chroma_horz_strong_sse2(uint8_t* pix, int32_t stride, const uint8_t* idx);
void filter_chroma_vert_strong_sse2(uint8_t* pix, int32_t stride, const uint8_t* idx);
void filter_luma_vert_strong_sse2(uint8_t* pix, int32_t stride, const uint8_t* idx);
void filter_luma_vert_strong_half_sse2(uint8_t* pix, int32_t stride, const uint8_t* idx);
void filter_chroma_vert_strong_half_sse2(uint8_t* pix, int32_t stride, const uint8_t* idx);
void filter_chroma_vert_normal_half_sse2(uint8_t* pix, int32_t stride, const uint8_t* idx,
                                         const bs_word* bs);
void filter_chroma_horz_normal_pair_sse2(uint8_t* cb, uint8_t* cr, int32_t stride,
                                         const uint8_t* idx, const bs_word* bs);
void filter_chroma_vert_normal_pair_sse2(uint8_t* cb, uint8_t* cr, int32_t stride,
                                         const uint8_t* idx, const bs_word* bs);

}  // namespace vcodec
