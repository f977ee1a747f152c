#include "video_codec/common/predict/transform.h"

namespace vcodec {

namespace {

inline uint8_t clip_pixel(int32_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// One-dimensional 4-point inverse transform.
inline void idct4(const int32_t d[4], int32_t out[4]) {
    const int32_t e0 = d[0] + d[2];
    const int32_t e1 = d[0] - d[2];
    const int32_t e2 = (d[1] >> 1) - d[3];
    const int32_t e3 = d[1] + (d[3] >> 1);
    out[0] = e0 + e3;
    out[1] = e1 + e2;
    out[2] = e1 - e2;
    out[3] = e0 - e3;
}

// One-dimensional 8-point inverse transform.
inline void idct8(const int32_t d[8], int32_t g[8]) {
    const int32_t e0 = d[0] + d[4];
    const int32_t e1 = -d[3] + d[5] - d[7] - (d[7] >> 1);
    const int32_t e2 = d[0] - d[4];
    const int32_t e3 = d[1] + d[7] - d[3] - (d[3] >> 1);
    const int32_t e4 = (d[2] >> 1) - d[6];
    const int32_t e5 = -d[1] + d[7] + d[5] + (d[5] >> 1);
    const int32_t e6 = d[2] + (d[6] >> 1);
    const int32_t e7 = d[3] + d[5] + d[1] + (d[1] >> 1);
    const int32_t f0 = e0 + e6;
    const int32_t f1 = e1 + (e7 >> 2);
    const int32_t f2 = e2 + e4;
    const int32_t f3 = e3 + (e5 >> 2);
    const int32_t f4 = e2 - e4;
    const int32_t f5 = (e3 >> 2) - e5;
    const int32_t f6 = e0 - e6;
    const int32_t f7 = e7 - (e1 >> 2);
    g[0] = f0 + f7;
    g[1] = f2 + f5;
    g[2] = f4 + f3;
    g[3] = f6 + f1;
    g[4] = f6 - f1;
    g[5] = f4 - f3;
    g[6] = f2 - f5;
    g[7] = f0 - f7;
}

// Rows first, then columns (the other order rounds the >> 1 terms differently).
template <int N>
void idct_add(uint8_t* dst, const uint8_t* pred, const int16_t* coef, int32_t dst_stride) {
    int32_t rows[N][N];
    for (int i = 0; i < N; ++i) {
        int32_t d[N];
        for (int j = 0; j < N; ++j) d[j] = coef[N * i + j];
        if constexpr (N == 4) {
            idct4(d, rows[i]);
        } else {
            idct8(d, rows[i]);
        }
    }
    for (int j = 0; j < N; ++j) {
        int32_t col[N];
        int32_t out[N];
        for (int i = 0; i < N; ++i) col[i] = rows[i][j];
        if constexpr (N == 4) {
            idct4(col, out);
        } else {
            idct8(col, out);
        }
        int32_t sums[N];
        int32_t any = 0;
        for (int i = 0; i < N; ++i) {
            sums[i] = pred[16 * i + j] + ((out[i] + 32) >> 6);
            any |= sums[i];
        }
        const bool in_range = (any & ~0xFF) == 0;
        for (int i = 0; i < N; ++i) {
            dst[i * dst_stride + j] =
                in_range ? static_cast<uint8_t>(sums[i]) : clip_pixel(sums[i]);
        }
    }
}

}  // namespace

void idct4x4_add(uint8_t* dst, const uint8_t* pred, const int16_t* coef, int32_t dst_stride) {
    idct_add<4>(dst, pred, coef, dst_stride);
}

void idct8x8_add(uint8_t* dst, const uint8_t* pred, const int16_t* coef, int32_t dst_stride) {
    idct_add<8>(dst, pred, coef, dst_stride);
}

void luma_dc_hadamard(int16_t* out, const int16_t* in) {
    int32_t rows[4][4];
    for (int i = 0; i < 4; ++i) {
        const int32_t c0 = in[4 * i + 0], c1 = in[4 * i + 1], c2 = in[4 * i + 2],
                      c3 = in[4 * i + 3];
        rows[i][0] = c0 + c1 + c2 + c3;
        rows[i][1] = c0 + c1 - c2 - c3;
        rows[i][2] = c0 - c1 - c2 + c3;
        rows[i][3] = c0 - c1 + c2 - c3;
    }
    for (int j = 0; j < 4; ++j) {
        const int32_t r0 = rows[0][j], r1 = rows[1][j], r2 = rows[2][j], r3 = rows[3][j];
        out[0 + j] = static_cast<int16_t>(r0 + r1 + r2 + r3);
        out[4 + j] = static_cast<int16_t>(r0 + r1 - r2 - r3);
        out[8 + j] = static_cast<int16_t>(r0 - r1 - r2 + r3);
        out[12 + j] = static_cast<int16_t>(r0 - r1 + r2 - r3);
    }
}

}  // namespace vcodec
