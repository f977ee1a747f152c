// Block copies, block differences and macroblock loaders between the codec's
// 16-byte-stride macroblock buffers and picture planes.
#pragma once

#include <cstdint>

namespace vcodec {

// Copies an N x N block whose source rows lie 16 bytes apart into a plane.
using copy_block_fn = void (*)(uint8_t* dst, int32_t dst_stride, const uint8_t* src);
// diff[r][c] = a[r][c] - b[r][c]; diff_stride counts int16_t elements.
using diff_block_fn = void (*)(int16_t* diff, int32_t diff_stride, const uint8_t* a,
                               int32_t a_stride, const uint8_t* b, int32_t b_stride);

void copy_16x16(uint8_t* dst, int32_t dst_stride, const uint8_t* src);
void copy_8x8(uint8_t* dst, int32_t dst_stride, const uint8_t* src);
void copy_4x4(uint8_t* dst, int32_t dst_stride, const uint8_t* src);

void diff_4x4(int16_t* diff, int32_t diff_stride, const uint8_t* a, int32_t a_stride,
              const uint8_t* b, int32_t b_stride);
void diff_8x8(int16_t* diff, int32_t diff_stride, const uint8_t* a, int32_t a_stride,
              const uint8_t* b, int32_t b_stride);
void diff_16x16(int16_t* diff, int32_t diff_stride, const uint8_t* a, int32_t a_stride,
                const uint8_t* b, int32_t b_stride);

// Loads the 16x16 luma samples at src (row step stride) into 256 contiguous bytes.
void load_mb_luma(const uint8_t* src, int32_t stride, uint8_t* dst);
// Loads an 8x8 chroma block into dst with row stride 16; bytes 8..15 of each
// destination row stay untouched, so Cb (dst) and Cr (dst + 8) share rows.
void load_mb_chroma(const uint8_t* src, int32_t stride, uint8_t* dst);

}  // namespace vcodec
