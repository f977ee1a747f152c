#include "video_codec/common/enc_pixel/quant.h"

#include <algorithm>
#include <cstdlib>

#include "video_codec/common/predict/tables.h"
#include "video_codec/common/predict/transform.h"

namespace vcodec {

const int32_t quant_mf4x4[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
                                   {9362, 3647, 5825},  {8192, 3355, 5243},  {7282, 2893, 4559}};
const int32_t quant_mf8x8[6][6] = {
    {13107, 11428, 20972, 12222, 16777, 15481}, {11916, 10826, 19174, 11058, 14980, 14290},
    {10082, 8943, 15978, 9675, 12710, 11985},   {9362, 8228, 14913, 8931, 11984, 11259},
    {8192, 7346, 13159, 7740, 10486, 9777},     {7282, 6428, 11570, 6830, 9118, 8640}};

namespace {

int16_t clamp_level(int64_t level, int limit) {
    return static_cast<int16_t>(std::clamp<int64_t>(level, -limit, limit));
}

// sign(c) * ((|c| * m + f) >> q), in 64 bits: a weight below 16 raises m so
// that the product passes 32 bits.
int16_t quantise(int32_t c, int64_t m, int64_t f, int q, int limit) {
    const int64_t magnitude = (std::abs(static_cast<int64_t>(c)) * m + f) >> q;
    return clamp_level(c < 0 ? -magnitude : magnitude, limit);
}

int quant_block(int16_t* coef, const int16_t* residual, int qp, int intra, int16_t* dc,
                quant_mul_class mul, int level_limit) {
    forward_4x4(coef, residual, 16);
    const int shift = 15 + qp / 6;
    const int64_t offset = quant_offset_4x4(qp / 6, intra);
    const int32_t* m = mul[qp % 6];
    int nonzero = 0;
    int first = 0;
    if (dc) {
        *dc = coef[0];
        first = 1;
    }
    for (int k = first; k < 16; ++k) {
        coef[k] = quantise(coef[k], m[4 * (k & 3) + (k >> 2)], offset, shift, level_limit);
        nonzero |= coef[k];
    }
    return nonzero != 0;
}

int scan(const int16_t* coef, const uint8_t* order, int first, int32_t* levels, int32_t* runs,
         bool clip) {
    int n = 0, zeros = 0;
    for (int p = first; p < 16; ++p) {
        int32_t c = coef[order[p]];
        if (c == 0) {
            ++zeros;
            continue;
        }
        if (clip) c = std::clamp(c, -2048, 2048);
        levels[n] = c;
        runs[n] = zeros;
        ++n;
        zeros = 0;
    }
    return n;
}

}  // namespace

void forward_4x4(int16_t* coef, const int16_t* residual, int stride) {
    int16_t rows[16];
    for (int i = 0; i < 4; ++i) {
        const int16_t* x = residual + i * stride;
        const int s03 = x[0] + x[3], d03 = x[0] - x[3], s12 = x[1] + x[2], d12 = x[1] - x[2];
        rows[4 * i + 0] = static_cast<int16_t>(s03 + s12);
        rows[4 * i + 1] = static_cast<int16_t>(2 * d03 + d12);
        rows[4 * i + 2] = static_cast<int16_t>(s03 - s12);
        rows[4 * i + 3] = static_cast<int16_t>(d03 - 2 * d12);
    }
    for (int j = 0; j < 4; ++j) {
        const int x0 = rows[j], x1 = rows[4 + j], x2 = rows[8 + j], x3 = rows[12 + j];
        const int s03 = x0 + x3, d03 = x0 - x3, s12 = x1 + x2, d12 = x1 - x2;
        coef[j] = static_cast<int16_t>(s03 + s12);
        coef[4 + j] = static_cast<int16_t>(2 * d03 + d12);
        coef[8 + j] = static_cast<int16_t>(s03 - s12);
        coef[12 + j] = static_cast<int16_t>(d03 - 2 * d12);
    }
}

int32_t quant_offset_4x4(int qp_div6, int intra) {
    return static_cast<int32_t>((int64_t{1} << (15 + qp_div6)) / (intra ? 3 : 6));
}

int quant_4x4(int16_t* coef, const int16_t* residual, int qp, int intra, quant_mul_class mul,
              int level_limit) {
    return quant_block(coef, residual, qp, intra, nullptr, mul, level_limit);
}

int quant_4x4_pair(int16_t* coef, const int16_t* residual, int qp, int intra, int16_t* const* dc,
                   quant_mul_class mul, int level_limit) {
    const int left = quant_block(coef, residual, qp, intra, dc ? dc[0] : nullptr, mul, level_limit);
    const int right =
        quant_block(coef + 16, residual + 4, qp, intra, dc ? dc[1] : nullptr, mul, level_limit);
    return left | right << 1;
}

int quant_luma_dc(int16_t* levels, const int16_t* dc, int qp, quant_mul_class mul,
                  int level_limit) {
    static const int kH[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
    int32_t rows[16];
    for (int i = 0; i < 4; ++i)
        for (int h = 0; h < 4; ++h) {
            int32_t s = 0;
            for (int c = 0; c < 4; ++c) s += dc[4 * i + c] * kH[h][c];
            rows[4 * i + h] = s;
        }
    const int shift = 16 + qp / 6;
    const int64_t offset = 2 * quant_offset_4x4(qp / 6, 1);
    const int64_t m = mul[qp % 6][0];
    int nonzero = 0;
    for (int v = 0; v < 4; ++v)
        for (int h = 0; h < 4; ++h) {
            int32_t s = 0;
            for (int r = 0; r < 4; ++r) s += kH[v][r] * rows[4 * r + h];
            levels[4 * v + h] = quantise(s >> 1, m, offset, shift, level_limit);
            nonzero |= levels[4 * v + h];
        }
    return nonzero != 0;
}

int quant_chroma_dc(int16_t* levels, const int16_t* dc, int qpc, int intra, quant_mul_class mul,
                    int level_limit) {
    const int32_t c00 = dc[0], c01 = dc[1], c10 = dc[2], c11 = dc[3];
    const int32_t d[4] = {c00 + c01 + c10 + c11, c00 - c01 + c10 - c11, c00 + c01 - c10 - c11,
                          c00 - c01 - c10 + c11};
    const int shift = 16 + qpc / 6;
    const int64_t offset = 2 * quant_offset_4x4(qpc / 6, intra);
    const int64_t m = mul[qpc % 6][0];
    int nonzero = 0;
    for (int i = 0; i < 4; ++i) {
        levels[i] = quantise(d[i], m, offset, shift, level_limit);
        nonzero |= levels[i];
    }
    return nonzero != 0;
}

namespace {

// One dimension of the forward 8x8 transform.
inline void forward_8(const int32_t x[8], int32_t y[8]) {
    const int32_t a0 = x[0] + x[7], a1 = x[1] + x[6], a2 = x[2] + x[5], a3 = x[3] + x[4];
    const int32_t a4 = x[0] - x[7], a5 = x[1] - x[6], a6 = x[2] - x[5], a7 = x[3] - x[4];
    const int32_t b0 = a0 + a3, b1 = a1 + a2, b2 = a0 - a3, b3 = a1 - a2;
    const int32_t b4 = a5 + a6 + a4 + (a4 >> 1);
    const int32_t b5 = a4 - a7 - a6 - (a6 >> 1);
    const int32_t b6 = a4 + a7 - a5 - (a5 >> 1);
    const int32_t b7 = a5 - a6 + a7 + (a7 >> 1);
    y[0] = b0 + b1;
    y[2] = b2 + (b3 >> 1);
    y[4] = b0 - b1;
    y[6] = (b2 >> 1) - b3;
    y[1] = b4 + (b7 >> 2);
    y[3] = b5 + (b6 >> 2);
    y[5] = b6 - (b5 >> 2);
    y[7] = (b4 >> 2) - b7;
}

}  // namespace

void forward_8x8(int16_t* coef, const int16_t* residual, int stride) {
    int16_t rows[64];
    int32_t x[8], y[8];
    for (int v = 0; v < 8; ++v) {
        for (int i = 0; i < 8; ++i) x[i] = residual[v * stride + i];
        forward_8(x, y);
        for (int h = 0; h < 8; ++h) rows[8 * v + h] = static_cast<int16_t>(y[h]);
    }
    for (int h = 0; h < 8; ++h) {
        for (int i = 0; i < 8; ++i) x[i] = rows[8 * i + h];
        forward_8(x, y);
        for (int v = 0; v < 8; ++v) coef[8 * v + h] = static_cast<int16_t>(y[v]);
    }
}

int32_t quant_offset_8x8(int qp_div6, int intra) { return (intra ? 21824 : 10912) << qp_div6; }

int quant_8x8(int16_t* coef, const int16_t* residual, int intra, int qp, quant_mul8x8_class mul,
              int level_limit) {
    forward_8x8(coef, residual, 16);
    const int shift = 16 + qp / 6;
    const int64_t offset = quant_offset_8x8(qp / 6, intra);
    const int32_t* m = mul[qp % 6];
    int nonzero = 0;
    for (int k = 0; k < 64; ++k) {
        coef[k] = quantise(coef[k], m[8 * (k & 7) + (k >> 3)], offset, shift, level_limit);
        nonzero |= coef[k];
    }
    return nonzero != 0;
}

int scan_levels_8x8(const int16_t* coef, const uint8_t* scan, int first, int step, int32_t* levels,
                    int32_t* runs) {
    int n = 0, zeros = 0;
    for (int p = first; p < 64; p += step) {
        const int32_t c = coef[scan[p]];
        if (c == 0) {
            ++zeros;
            continue;
        }
        levels[n] = c;
        runs[n] = zeros;
        ++n;
        zeros = 0;
    }
    return n;
}

void dequant_8x8(int16_t* coef, int qp, const int32_t (*scale)[64]) {
    const int32_t* s = scale[qp % 6];
    for (int k = 0; k < 64; ++k)
        if (coef[k] != 0)
            coef[k] = static_cast<int16_t>((((int64_t{coef[k]} * s[k]) << (qp / 6)) + 32) >> 6);
}

int scan_levels(const int16_t* coef, const uint8_t* order, int32_t* levels, int32_t* runs) {
    return scan(coef, order, 0, levels, runs, false);
}
int scan_levels_ac(const int16_t* coef, const uint8_t* order, int32_t* levels, int32_t* runs) {
    return scan(coef, order, 1, levels, runs, false);
}
int scan_levels_clipped(const int16_t* coef, const uint8_t* order, int32_t* levels, int32_t* runs) {
    return scan(coef, order, 0, levels, runs, true);
}

void dequant_4x4(int16_t* coef, int qp, const int32_t (*scale)[16], int keep_dc) {
    const int32_t* s = scale[qp % 6];
    for (int k = keep_dc ? 1 : 0; k < 16; ++k) {
        const int64_t v = ((int64_t{coef[k]} * s[k]) << (qp / 6)) + 8;
        coef[k] = static_cast<int16_t>(v >> 4);
    }
}

void dequant_luma_dc(int16_t* dc_out, const int16_t* levels, int qp, const int32_t (*scale)[16]) {
    int16_t w[16];
    luma_dc_hadamard(w, levels);
    const int64_t ls = scale[qp % 6][0];
    for (int i = 0; i < 16; ++i) {
        const int64_t v = (int64_t{w[i]} * ls) << (qp / 6);
        dc_out[i] = static_cast<int16_t>(((v >> 4) + 2) >> 2);
    }
}

void dequant_chroma_dc(int16_t* dc_out, const int16_t* levels, int qpc,
                       const int32_t (*scale)[16]) {
    const int32_t e0 = levels[0], e1 = levels[1], e2 = levels[2], e3 = levels[3];
    const int32_t f[4] = {e0 + e1 + e2 + e3, e0 - e1 + e2 - e3, e0 + e1 - e2 - e3,
                          e0 - e1 - e2 + e3};
    const int64_t ls = scale[qpc % 6][0];
    for (int i = 0; i < 4; ++i) dc_out[i] = static_cast<int16_t>(((f[i] * ls) << (qpc / 6)) >> 5);
}

void build_quant_tables_4x4(enc_quant_tables* t, const uint8_t* const lists[8]) {
    for (int i = 0; i < 6; ++i)
        for (int m = 0; m < 6; ++m)
            for (int k = 0; k < 16; ++k) {
                const int row = k >> 2, column = k & 3;
                int weight = lists[i][scan_index4x4[k]];
                if (weight == 0) weight = 16;
                const int cls = (row % 2 == 0 && column % 2 == 0)   ? 0
                                : (row % 2 == 1 && column % 2 == 1) ? 1
                                                                    : 2;
                t->dequant.level_scale4x4[i][m][k] = norm_adjust4x4[m][k] * weight;
                t->quant_mul4x4[i][m][4 * column + row] = quant_mf4x4[m][cls] * 16 / weight;
            }
}

void build_quant_tables_8x8(enc_quant_tables* t, const uint8_t* const lists[8]) {
    for (int j = 0; j < 2; ++j)
        for (int m = 0; m < 6; ++m)
            for (int k = 0; k < 64; ++k) {
                const int row = k >> 3, column = k & 7;
                int weight = lists[6 + j][scan_index8x8[k]];
                if (weight == 0) weight = 16;
                int cls;
                if (row % 4 == 0 && column % 4 == 0)
                    cls = 0;
                else if (row % 2 == 1 && column % 2 == 1)
                    cls = 1;
                else if (row % 4 == 2 && column % 4 == 2)
                    cls = 2;
                else if ((row % 4 == 0 && column % 2 == 1) || (row % 2 == 1 && column % 4 == 0))
                    cls = 3;
                else if ((row % 4 == 0 && column % 4 == 2) || (row % 4 == 2 && column % 4 == 0))
                    cls = 4;
                else
                    cls = 5;
                t->dequant.level_scale8x8[j][m][k] = norm_adjust8x8[m][k] * weight;
                t->quant_mul8x8[j][m][8 * column + row] = quant_mf8x8[m][cls] * 16 / weight;
            }
}

}  // namespace vcodec
