// Inverse transforms of H.264 clause 8.5 for 8-bit video, with the prediction
// added and the result clipped (clause 8.5.14).
#pragma once

#include <cstdint>

namespace vcodec {

// dst: block in the picture plane; pred: prediction, rows 16 bytes apart;
// coef: scaled coefficients in raster order (16 or 64 values).
using idct_add_fn = void (*)(uint8_t* dst, const uint8_t* pred, const int16_t* coef,
                             int32_t dst_stride);

// 4x4 inverse core transform (clause 8.5.12.2).
void idct4x4_add(uint8_t* dst, const uint8_t* pred, const int16_t* coef, int32_t dst_stride);
// 8x8 inverse transform (clause 8.5.13.2).
void idct8x8_add(uint8_t* dst, const uint8_t* pred, const int16_t* coef, int32_t dst_stride);
// Inverse 4x4 Hadamard of the Intra_16x16 luma DC levels, unscaled: out = M * in * M,
// each result kept to its low 16 bits. in and out must not overlap.
void luma_dc_hadamard(int16_t* out, const int16_t* in);

}  // namespace vcodec
