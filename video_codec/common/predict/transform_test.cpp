#include "video_codec/common/predict/transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// Straight matrix form of clauses 8.5.12.2 and 8.5.13.2 (rows, then columns),
// checked against the butterflies.
std::vector<int> ref_idct(const int16_t* c, int n) {
    std::vector<int> rows(n * n), out(n * n);
    auto t4 = [](const int* d, int* o) {
        const int e0 = d[0] + d[2], e1 = d[0] - d[2], e2 = (d[1] >> 1) - d[3],
                  e3 = d[1] + (d[3] >> 1);
        o[0] = e0 + e3, o[1] = e1 + e2, o[2] = e1 - e2, o[3] = e0 - e3;
    };
    auto t8 = [](const int* d, int* o) {
        // Equations 8-325 .. 8-348.
        int a0 = d[0] + d[4], a4 = d[0] - d[4], a2 = (d[2] >> 1) - d[6], a6 = d[2] + (d[6] >> 1);
        int b0 = a0 + a6, b2 = a4 + a2, b4 = a4 - a2, b6 = a0 - a6;
        int a1 = -d[3] + d[5] - d[7] - (d[7] >> 1), a3 = d[1] + d[7] - d[3] - (d[3] >> 1);
        int a5 = -d[1] + d[7] + d[5] + (d[5] >> 1), a7 = d[3] + d[5] + d[1] + (d[1] >> 1);
        int b1 = a1 + (a7 >> 2), b7 = a7 - (a1 >> 2), b3 = a3 + (a5 >> 2), b5 = (a3 >> 2) - a5;
        o[0] = b0 + b7, o[1] = b2 + b5, o[2] = b4 + b3, o[3] = b6 + b1;
        o[4] = b6 - b1, o[5] = b4 - b3, o[6] = b2 - b5, o[7] = b0 - b7;
    };
    for (int i = 0; i < n; ++i) {
        int d[8], o[8];
        for (int j = 0; j < n; ++j) d[j] = c[n * i + j];
        n == 4 ? t4(d, o) : t8(d, o);
        for (int j = 0; j < n; ++j) rows[n * i + j] = o[j];
    }
    for (int j = 0; j < n; ++j) {
        int d[8], o[8];
        for (int i = 0; i < n; ++i) d[i] = rows[n * i + j];
        n == 4 ? t4(d, o) : t8(d, o);
        for (int i = 0; i < n; ++i) out[n * i + j] = (o[i] + 32) >> 6;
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
            const int range = iter % 3 == 0 ? 65536 : 512;
            for (int i = 0; i < n * n; ++i) {
                coef[i] = static_cast<int16_t>(static_cast<int>(rng() % range) - range / 2);
            }
            if (iter % 7 == 0) coef[0] = iter % 2 ? 32767 : -32768;
            for (uint8_t& p : pred) p = static_cast<uint8_t>(rng());
            uint8_t dst[64];
            (n == 4 ? idct4x4_add : idct8x8_add)(dst, pred, coef, n);
            const auto r = ref_idct(coef, n);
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
