#include "video_codec/common/predict/transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

using namespace vcodec;

namespace {

// The inverse transforms as matrix products, from the basis matrices of
// clauses 8.5.12.2 and 8.5.13.2: residual = (M^T c M) / scale, then (r + 32) >> 6.
// Scaled to integers (the 4x4 matrix by 2, the 8x8 one by 8); the product is
// exact whenever every coefficient is a multiple of 64, because then every
// halving and quartering of the standard's equations is exact too.
constexpr int kBasis4[4][4] = {{2, 2, 2, 2}, {2, 1, -1, -2}, {2, -2, -2, 2}, {1, -2, 2, -1}};
constexpr int kBasis8[8][8] = {
    {8, 8, 8, 8, 8, 8, 8, 8},     {12, 10, 6, 3, -3, -6, -10, -12},
    {8, 4, -4, -8, -8, -4, 4, 8}, {10, -3, -12, -6, 6, 12, 3, -10},
    {8, -8, -8, 8, 8, -8, -8, 8}, {6, -12, 3, 10, -10, -3, 12, -6},
    {4, -8, 8, -4, -4, 8, -8, 4}, {3, -6, 10, -12, 12, -10, 6, -3},
};

std::vector<int> matrix_idct(const int16_t* c, int n) {
    auto basis = [n](int k, int j) { return n == 4 ? kBasis4[k][j] : kBasis8[k][j]; };
    const int64_t scale = n == 4 ? 4 : 64;
    std::vector<int> out(n * n);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            int64_t sum = 0;
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j)
                    sum += basis(i, y) * int64_t{c[n * i + j]} * basis(j, x);
            }
            out[n * y + x] = static_cast<int>(((sum / scale) + 32) >> 6);
        }
    }
    return out;
}

struct single_coef_case {
    int n;
    int pos;
    int16_t value;
    std::vector<int> row_add;  // added to every row of a flat prediction
};

TEST(TransformTest, SingleCoefficientKnownAnswers) {
    const single_coef_case cases[] = {
        {4, 1, 64, {1, 1, 0, -1}},
        {4, 3, 64, {1, -1, 1, 0}},
        {4, 0, 100, {2, 2, 2, 2}},
        {8, 1, 64, {2, 1, 1, 0, 0, -1, -1, -1}},
    };
    for (const auto& tc : cases) {
        std::vector<int16_t> coef(64, 0);
        coef[tc.pos] = tc.value;
        std::vector<uint8_t> pred(16 * 8, 100), dst(8 * 8, 0);
        (tc.n == 4 ? idct4x4_add : idct8x8_add)(dst.data(), pred.data(), coef.data(), 8);
        for (int r = 0; r < tc.n; ++r) {
            for (int x = 0; x < tc.n; ++x) {
                EXPECT_EQ(dst[8 * r + x], 100 + tc.row_add[x]) << tc.n << " " << tc.pos;
            }
        }
    }
}

TEST(TransformTest, DcOnlyAddsRoundedDcAndZeroLeavesPrediction) {
    for (int16_t dc : {0, 31, 32, -33, 1000}) {
        int16_t coef[16] = {dc};
        uint8_t pred[64];
        for (int i = 0; i < 64; ++i) pred[i] = static_cast<uint8_t>(60 + i);
        uint8_t dst[16];
        idct4x4_add(dst, pred, coef, 4);
        for (int r = 0; r < 4; ++r) {
            for (int x = 0; x < 4; ++x) {
                const int want = std::clamp(pred[16 * r + x] + ((dc + 32) >> 6), 0, 255);
                EXPECT_EQ(dst[4 * r + x], want);
            }
        }
    }
}

TEST(TransformTest, RandomBlocksMatchMatrixFormAndClipPerSample) {
    std::mt19937 rng(5);
    for (int n : {4, 8}) {
        for (int iter = 0; iter < 2000; ++iter) {
            int16_t coef[64];
            uint8_t pred[16 * 8];
            // Multiples of 64 (see matrix_idct), small and over the whole range.
            const int steps = iter % 3 == 0 ? 1024 : 16;
            for (int i = 0; i < n * n; ++i) {
                coef[i] = static_cast<int16_t>(64 * (static_cast<int>(rng() % steps) - steps / 2));
            }
            if (iter % 7 == 0) coef[0] = iter % 2 ? 32704 : -32768;
            for (uint8_t& p : pred) p = static_cast<uint8_t>(rng());
            uint8_t dst[64];
            (n == 4 ? idct4x4_add : idct8x8_add)(dst, pred, coef, n);
            const auto r = matrix_idct(coef, n);
            for (int y = 0; y < n; ++y) {
                for (int x = 0; x < n; ++x) {
                    ASSERT_EQ(dst[n * y + x], std::clamp(pred[16 * y + x] + r[n * y + x], 0, 255))
                        << "n=" << n << " iter=" << iter;
                }
            }
        }
    }
}

TEST(TransformTest, LumaDcHadamard) {
    int16_t in[16] = {1}, out[16];
    luma_dc_hadamard(out, in);
    for (int16_t v : out) EXPECT_EQ(v, 1);

    // Random input against M * c * M; sums that leave 16 bits keep their low 16 bits.
    const int m[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
    std::mt19937 rng(9);
    for (int iter = 0; iter < 200; ++iter) {
        for (int16_t& v : in) v = static_cast<int16_t>(rng());
        luma_dc_hadamard(out, in);
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                int64_t s = 0;
                for (int a = 0; a < 4; ++a) {
                    for (int b = 0; b < 4; ++b) s += m[i][a] * in[4 * a + b] * m[b][j];
                }
                ASSERT_EQ(out[4 * i + j], static_cast<int16_t>(static_cast<uint16_t>(s & 0xFFFF)));
            }
        }
    }
    for (int16_t& v : in) v = 32767;
    luma_dc_hadamard(out, in);
    EXPECT_EQ(out[0], static_cast<int16_t>(static_cast<uint16_t>(16 * 32767 & 0xFFFF)));
    EXPECT_EQ(out[5], 0);
}

}  // namespace
