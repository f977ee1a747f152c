#include "video_codec/common/predict/pixel.h"

#include <cassert>
#include <cstring>

namespace vcodec {

namespace {

// Strides are used as given and rows are counted; a zero or negative stride
// would make the block overlap itself or run backwards, which no caller wants.
template <int N>
void copy_block(uint8_t* dst, int32_t dst_stride, const uint8_t* src) {
    assert(dst_stride > 0);
    for (int r = 0; r < N; ++r) {
        std::memcpy(dst, src, N);
        dst += dst_stride;
        src += 16;
    }
}

template <int N>
void diff_block(int16_t* diff, int32_t diff_stride, const uint8_t* a, int32_t a_stride,
                const uint8_t* b, int32_t b_stride) {
    assert(diff_stride > 0);
    for (int r = 0; r < N; ++r) {
        for (int c = 0; c < N; ++c) {
            diff[c] = static_cast<int16_t>(int{a[c]} - int{b[c]});
        }
        diff += diff_stride;
        a += a_stride;
        b += b_stride;
    }
}

}  // namespace

void copy_16x16(uint8_t* dst, int32_t dst_stride, const uint8_t* src) {
    copy_block<16>(dst, dst_stride, src);
}

void copy_8x8(uint8_t* dst, int32_t dst_stride, const uint8_t* src) {
    copy_block<8>(dst, dst_stride, src);
}

void copy_4x4(uint8_t* dst, int32_t dst_stride, const uint8_t* src) {
    copy_block<4>(dst, dst_stride, src);
}

void diff_4x4(int16_t* diff, int32_t diff_stride, const uint8_t* a, int32_t a_stride,
              const uint8_t* b, int32_t b_stride) {
    diff_block<4>(diff, diff_stride, a, a_stride, b, b_stride);
}

void diff_8x8(int16_t* diff, int32_t diff_stride, const uint8_t* a, int32_t a_stride,
              const uint8_t* b, int32_t b_stride) {
    diff_block<8>(diff, diff_stride, a, a_stride, b, b_stride);
}

void diff_16x16(int16_t* diff, int32_t diff_stride, const uint8_t* a, int32_t a_stride,
                const uint8_t* b, int32_t b_stride) {
    diff_block<16>(diff, diff_stride, a, a_stride, b, b_stride);
}

void load_mb_luma(const uint8_t* src, int32_t stride, uint8_t* dst) {
    assert(stride > 0);
    for (int r = 0; r < 16; ++r) {
        std::memcpy(dst + 16 * r, src, 16);
        src += stride;
    }
}

void load_mb_chroma(const uint8_t* src, int32_t stride, uint8_t* dst) {
    assert(stride > 0);
    for (int r = 0; r < 8; ++r) {
        std::memcpy(dst + 16 * r, src, 8);
        src += stride;
    }
}

}  // namespace vcodec
