// SSE2 forms of the shared kernels. Each gives exactly the bytes of its
// portable form; none needs aligned buffers (unaligned loads and stores
// throughout), so they may be called wherever the portable forms are.
#pragma once

#include <cstdint>

#include "video_codec/common/predict/interp.h"
#include "video_codec/common/predict/weighted.h"

namespace vcodec {

void copy_16x16_sse2(uint8_t* dst, int32_t dst_stride, const uint8_t* src);
void copy_8x8_sse2(uint8_t* dst, int32_t dst_stride, const uint8_t* src);
void diff_8x8_sse2(int16_t* diff, int32_t diff_stride, const uint8_t* a, int32_t a_stride,
                   const uint8_t* b, int32_t b_stride);
void diff_16x16_sse2(int16_t* diff, int32_t diff_stride, const uint8_t* a, int32_t a_stride,
                     const uint8_t* b, int32_t b_stride);
void idct4x4_add_sse2(uint8_t* dst, const uint8_t* pred, const int16_t* coef, int32_t dst_stride);
void idct8x8_add_sse2(uint8_t* dst, const uint8_t* pred, const int16_t* coef, int32_t dst_stride);
void interp_chroma_sse2(int32_t qx, int32_t qy, int32_t width, int32_t height, const uint8_t* plane,
                        int32_t plane_width, int32_t plane_height, int32_t stride, uint8_t* dst,
                        int32_t dst_stride);

void avg_16x16_sse2(uint8_t* dst, int32_t dst_stride, const uint8_t* a, int32_t a_stride,
                    const uint8_t* b, int32_t b_stride);
void avg_8x8_sse2(uint8_t* dst, int32_t dst_stride, const uint8_t* a, int32_t a_stride,
                  const uint8_t* b, int32_t b_stride);
void wp_luma_uni_sse2(const wp_block* b);
void wp_luma_bi_sse2(const wp_block* b);
void wp_chroma_uni_sse2(const wp_block* b);
void wp_chroma_bi_sse2(const wp_block* b);

// Quarter-sample kernels with the contract of qpel_kernels' entries.
void qpel_kernels_sse2(qpel_fn table[16]);

}  // namespace vcodec
