#include "video_codec/common/enc_pixel/quant.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "video_codec/common/enc_pixel/enc_kernels.h"
#include "video_codec/common/predict/scaling.h"
#include "video_codec/common/predict/tables.h"
#include "video_codec/common/predict/transform.h"

using namespace vcodec;

namespace {

const uint8_t kZigzag[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};

struct Lists {
    uint8_t l4[6][16];
    uint8_t l8[2][64];
    const uint8_t* ptr[8];
    explicit Lists(uint8_t fill) {
        std::memset(l4, fill, sizeof l4);
        std::memset(l8, fill, sizeof l8);
        for (int i = 0; i < 8; ++i) ptr[i] = i < 6 ? l4[i] : l8[i - 6];
    }
};

// Custom lists including weights below 16 (down to 1) and asymmetric ones.
Lists custom_lists() {
    Lists l(16);
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 16; ++k) l.l4[i][k] = static_cast<uint8_t>(1 + (k * 17 + i * 29) % 80);
    l.l4[1][0] = 1;  // chroma DC with weight 1
    for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 64; ++k) l.l8[j][k] = static_cast<uint8_t>(4 + (k * 7 + j) % 60);
    return l;
}

TEST(EncQuantTest, FlatTablesKnownAnswers) {
    Lists flat(16);
    enc_quant_tables t{};
    build_quant_tables_4x4(&t, flat.ptr);
    build_quant_tables_8x8(&t, flat.ptr);
    EXPECT_EQ(t.dequant.level_scale4x4[0][0][0], 160);
    EXPECT_EQ(t.dequant.level_scale4x4[0][0][1], 208);
    EXPECT_EQ(t.dequant.level_scale4x4[0][0][5], 256);
    EXPECT_EQ(t.quant_mul4x4[0][0][0], 13107);
    EXPECT_EQ(t.quant_mul4x4[0][0][5], 5243);
    EXPECT_EQ(t.quant_mul4x4[0][0][1], 8066);
    for (int m = 0; m < 6; ++m) EXPECT_EQ(t.quant_mul8x8[0][m][0], quant_mf8x8[m][0]);
    // The dequantisation scales equal the decoder's for flat and custom lists.
    for (const Lists& l : {Lists(16), custom_lists()}) {
        enc_quant_tables e{};
        build_quant_tables_4x4(&e, l.ptr);
        build_quant_tables_8x8(&e, l.ptr);
        slice_context dec{};
        build_level_scale4x4(&dec, l.ptr);
        build_level_scale8x8(&dec, l.ptr);
        EXPECT_EQ(std::memcmp(&e.dequant, &dec.scale, sizeof e.dequant), 0);
    }
}

TEST(EncQuantTest, AsymmetricWeightAppliesToTheSameCoefficient) {
    Lists l(16);
    l.l4[0][kZigzag[1]] = 32;  // raster position 1: row 0, column 1 (transmitted at zig-zag 1)
    enc_quant_tables t{};
    build_quant_tables_4x4(&t, l.ptr);
    EXPECT_EQ(t.dequant.level_scale4x4[0][0][1], 13 * 32);
    EXPECT_EQ(t.quant_mul4x4[0][0][4 * 1 + 0], 8066 * 16 / 32);  // column-major
    EXPECT_EQ(t.quant_mul4x4[0][0][4 * 0 + 1], 8066);            // (row 1, column 0) unchanged
}

// The dead zone: a coefficient quantises to +-1 from |c| m = 2^q - f on, and
// to 0 below; 2^q / 3 intra, 2^q / 6 inter; checked through the kernel.
TEST(EncQuantTest, DeadZoneBoundaries) {
    Lists flat(16);
    enc_quant_tables t{};
    build_quant_tables_4x4(&t, flat.ptr);
    for (int qp = 0; qp < 52; qp += 3) {
        for (int intra = 0; intra < 2; ++intra) {
            EXPECT_EQ(quant_offset_4x4(qp / 6, intra), (1 << (15 + qp / 6)) / (intra ? 3 : 6));
            // A flat residual block of sample s has DC 16 s and no AC.
            const int64_t m = t.quant_mul4x4[0][qp % 6][0];
            const int64_t need = (int64_t{1} << (15 + qp / 6)) - quant_offset_4x4(qp / 6, intra);
            for (int sign : {1, -1}) {
                for (int s = 1; s < 256; ++s) {
                    int16_t residual[64];
                    for (int16_t& r : residual) r = static_cast<int16_t>(sign * s);
                    int16_t coef[16];
                    const int nz = quant_4x4(coef, residual, qp, intra, t.quant_mul4x4[0],
                                             QUANT_LEVEL_UNLIMITED);
                    const bool expect = 16 * s * m >= need;
                    ASSERT_EQ(nz != 0, expect) << "qp " << qp << " s " << sign * s;
                    if (expect && 16 * s * m < 2 * need) {
                        ASSERT_EQ(coef[0], sign);
                    }
                    for (int k = 1; k < 16; ++k) ASSERT_EQ(coef[k], 0);
                }
            }
        }
    }
}

TEST(EncQuantTest, PairWithDcDestinationsAndLumaDcHalving) {
    Lists flat(16);
    enc_quant_tables t{};
    build_quant_tables_4x4(&t, flat.ptr);
    int16_t residual[64] = {};
    int16_t coef[32];
    int16_t dc0 = 99, dc1 = 99;
    int16_t* dcs[2] = {&dc0, &dc1};
    EXPECT_EQ(quant_4x4_pair(coef, residual, 28, 1, dcs, t.quant_mul4x4[0], 2063), 0);
    EXPECT_EQ(dc0, 0);
    EXPECT_EQ(dc1, 0);
    // Only a DC: the pair with DC destinations reports nothing, quant_4x4 reports it.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) residual[16 * y + x] = 50;
    EXPECT_EQ(quant_4x4_pair(coef, residual, 28, 1, dcs, t.quant_mul4x4[0], 2063), 0);
    EXPECT_EQ(dc0, 800);
    EXPECT_EQ(coef[0], 800);
    EXPECT_EQ(quant_4x4(coef, residual, 28, 1, t.quant_mul4x4[0], 2063), 1);
    EXPECT_EQ(quant_4x4_pair(coef, residual, 28, 1, nullptr, t.quant_mul4x4[0], 2063), 1);
    // The kernel table holds the pair and the single kernel in slots 45 and 46.
    enc_kernels k;
    enc_init_kernels(0, &k);
    EXPECT_EQ(k.quant_pair, &quant_4x4_pair);
    EXPECT_EQ(k.quant_single, &quant_4x4);

    // Luma DC: a Hadamard result of -3 halves to -2, of 3 to 1. With QP 36
    // (shift 22, multiplier 13107, offset 2 x 2^22/3) the levels show it only
    // through large values, so check the halving on the DC sum directly:
    // DC values all 0 but one of 3 give a Hadamard of +-3 everywhere.
    int16_t dc[16] = {3};
    int16_t levels[16];
    quant_luma_dc(levels, dc, 0, t.quant_mul4x4[0], QUANT_LEVEL_UNLIMITED);
    // QP 0: (|h| * 13107 + 2 * 10922) >> 16 with h = 1 (from 3) or -2 (from -3).
    for (int i = 0; i < 16; ++i) EXPECT_EQ(levels[i], 0);
    int16_t big[16] = {3000};
    quant_luma_dc(levels, big, 0, t.quant_mul4x4[0], QUANT_LEVEL_UNLIMITED);
    EXPECT_EQ(levels[0], (1500 * 13107 + 2 * 10922) >> 16);
}

// For every QP and both list kinds: quantise random residual, then the
// encoder's reconstruction (dequantise, inverse transform) equals the decoder's
// formulas on the same levels, and stays near the source.
TEST(EncQuantTest, ReconstructionFollowsTheLevels) {
    std::mt19937 rng(22203);
    for (const Lists& l : {Lists(16), custom_lists()}) {
        enc_quant_tables t{};
        build_quant_tables_4x4(&t, l.ptr);
        for (int qp = 0; qp < 52; ++qp) {
            for (int round = 0; round < 8; ++round) {
                int16_t residual[64];
                for (int16_t& r : residual) r = static_cast<int16_t>(int(rng() % 511) - 255);
                // 4x4 block, inter Y.
                int16_t coef[16];
                quant_4x4(coef, residual, qp, 0, t.quant_mul4x4[3], QUANT_LEVEL_LIMIT_CAVLC);
                int16_t levels[16];
                std::memcpy(levels, coef, sizeof levels);
                dequant_4x4(coef, qp, t.dequant.level_scale4x4[3], 0);
                for (int k = 0; k < 16; ++k) {
                    // H.264 8.5.12.1 for qP >= 24 and below, as one formula.
                    const int32_t ls = t.dequant.level_scale4x4[3][qp % 6][k];
                    const int32_t d = qp >= 24
                                          ? (levels[k] * ls) << (qp / 6 - 4)
                                          : (levels[k] * ls + (1 << (3 - qp / 6))) >> (4 - qp / 6);
                    ASSERT_EQ(coef[k], static_cast<int16_t>(d)) << qp;
                    ASSERT_LE(std::abs(levels[k]), QUANT_LEVEL_LIMIT_CAVLC);
                }
                uint8_t pred[16 * 4], out[4 * 4];
                std::memset(pred, 128, sizeof pred);
                idct4x4_add(out, pred, coef, 4);
                if (l.l4[3][0] == 16 && qp < 30) {
                    for (int y = 0; y < 4; ++y)
                        for (int x = 0; x < 4; ++x) {
                            const int want = std::clamp(128 + residual[16 * y + x], 0, 255);
                            ASSERT_NEAR(out[4 * y + x], want, 2 + qp) << qp;
                        }
                }

                // Intra 16x16 DC.
                int16_t dc[16], dc_levels[16], dc_out[16];
                for (int16_t& v : dc) v = static_cast<int16_t>(int(rng() % 8161) - 4080);
                quant_luma_dc(dc_levels, dc, qp, t.quant_mul4x4[0], QUANT_LEVEL_LIMIT_CAVLC);
                dequant_luma_dc(dc_out, dc_levels, qp, t.dequant.level_scale4x4[0]);
                int16_t w[16];
                luma_dc_hadamard(w, dc_levels);
                const int32_t ls = t.dequant.level_scale4x4[0][qp % 6][0];
                for (int i = 0; i < 16; ++i) {
                    // 8.5.10: qP >= 36: (f LevelScale) << (qP/6 - 6); else rounded shift.
                    const int32_t d = qp >= 36 ? (w[i] * ls) << (qp / 6 - 6)
                                               : (w[i] * ls + (1 << (5 - qp / 6))) >> (6 - qp / 6);
                    ASSERT_EQ(dc_out[i], static_cast<int16_t>(d)) << qp;
                }

                // Chroma DC, Cb intra (weight 1 in the custom lists).
                int16_t cdc[4], c_levels[4], c_out[4];
                for (int16_t& v : cdc) v = static_cast<int16_t>(int(rng() % 8161) - 4080);
                quant_chroma_dc(c_levels, cdc, qp, 1, t.quant_mul4x4[1], QUANT_LEVEL_LIMIT_CAVLC);
                dequant_chroma_dc(c_out, c_levels, qp, t.dequant.level_scale4x4[1]);
                const int32_t cls = t.dequant.level_scale4x4[1][qp % 6][0];
                const int32_t e0 = c_levels[0], e1 = c_levels[1], e2 = c_levels[2],
                              e3 = c_levels[3];
                const int32_t f[4] = {e0 + e1 + e2 + e3, e0 - e1 + e2 - e3, e0 + e1 - e2 - e3,
                                      e0 - e1 - e2 + e3};
                for (int i = 0; i < 4; ++i) {
                    ASSERT_LE(std::abs(c_levels[i]), QUANT_LEVEL_LIMIT_CAVLC);
                    ASSERT_EQ(c_out[i], static_cast<int16_t>(((f[i] * cls) << (qp / 6)) >> 5));
                }
            }
        }
    }
}

// Weight 1 takes the chroma DC product past 32 bits; it is formed in 64 bits,
// and the level is clamped to the codable range outside High profile.
TEST(EncQuantTest, LowWeightsNeitherOverflowNorExceedTheEscape) {
    Lists l(16);
    l.l4[1][0] = 1;
    enc_quant_tables t{};
    build_quant_tables_4x4(&t, l.ptr);
    EXPECT_EQ(t.quant_mul4x4[1][0][0], 13107 * 16);
    const int16_t dc[4] = {4080, 4080, 4080, 4080};
    int16_t levels[4];
    quant_chroma_dc(levels, dc, 0, 1, t.quant_mul4x4[1], QUANT_LEVEL_UNLIMITED);
    const int64_t expected = (int64_t{16320} * 13107 * 16 + 2 * 10922) >> 16;
    EXPECT_EQ(levels[0], std::min<int64_t>(expected, QUANT_LEVEL_UNLIMITED));
    quant_chroma_dc(levels, dc, 0, 1, t.quant_mul4x4[1], QUANT_LEVEL_LIMIT_CAVLC);
    EXPECT_EQ(levels[0], QUANT_LEVEL_LIMIT_CAVLC);
    // A weight of 0 never divides: it counts as 16.
    Lists zero(0);
    build_quant_tables_4x4(&t, zero.ptr);
    EXPECT_EQ(t.quant_mul4x4[0][0][0], 13107);
}

TEST(EncQuantTest, ScansBuildRunLevelLists) {
    int16_t coef[16] = {};
    coef[0] = 5;
    coef[4] = -3000;  // zig-zag position 2
    coef[15] = 1;
    int32_t levels[16], runs[16];
    ASSERT_EQ(scan_levels(coef, kZigzag, levels, runs), 3);
    EXPECT_EQ(levels[0], 5);
    EXPECT_EQ(runs[0], 0);
    EXPECT_EQ(levels[1], -3000);
    EXPECT_EQ(runs[1], 1);
    EXPECT_EQ(levels[2], 1);
    EXPECT_EQ(runs[2], 12);
    ASSERT_EQ(scan_levels_clipped(coef, kZigzag, levels, runs), 3);
    EXPECT_EQ(levels[1], -2048);
    ASSERT_EQ(scan_levels_ac(coef, kZigzag, levels, runs), 2);
    EXPECT_EQ(levels[0], -3000);
    EXPECT_EQ(runs[0], 1);  // counted from scan position 1
}

}  // namespace

// The 8x8 path against the decoder's inverse transform: at QP 0 with flat
// and custom lists, quantising, dequantising and the inverse transform give
// the residual back within a step, which a transposed multiplier or a wrong
// butterfly would break.
TEST(EncQuant8x8, RoundTripThroughTheInverseTransform) {
    for (const Lists& l : {Lists(16), custom_lists()}) {
        enc_quant_tables t{};
        build_quant_tables_8x8(&t, l.ptr);
        std::mt19937 rng(3);
        for (int round = 0; round < 50; ++round) {
            int16_t residual[8 * 16] = {};
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    residual[16 * y + x] =
                        static_cast<int16_t>(static_cast<int>(rng() % 201) - 100);
            int16_t coef[64];
            quant_8x8(coef, residual, 1, 0, t.quant_mul8x8[0], QUANT_LEVEL_UNLIMITED);
            dequant_8x8(coef, 0, t.dequant.level_scale8x8[0]);
            uint8_t pred[8 * 16], out[64];
            std::memset(pred, 128, sizeof pred);
            idct8x8_add(out, pred, coef, 8);
            int worst = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    worst = std::max(worst, std::abs(out[8 * y + x] - 128 - residual[16 * y + x]));
            // Custom weights up to 63 coarsen the step at QP 0 to about 4.
            EXPECT_LE(worst, l.l8[0][1] == 16 ? 1 : 12) << round;
        }
    }
}

TEST(EncQuant8x8, DcOnlyResidualAndDeadZone) {
    Lists flat(16);
    enc_quant_tables t{};
    build_quant_tables_8x8(&t, flat.ptr);
    int16_t residual[8 * 16] = {};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) residual[16 * y + x] = -3;
    int16_t coef[64];
    forward_8x8(coef, residual, 16);
    EXPECT_EQ(coef[0], -3 * 64);
    for (int k = 1; k < 64; ++k) EXPECT_EQ(coef[k], 0) << k;
    // |c| m + f reaching 2^q gives 1: c = 192, m = 13107 at QP 0 gives
    // (2516544 + 21824) >> 16 = 38 intra; the sign follows c.
    EXPECT_NE(quant_8x8(coef, residual, 1, 0, t.quant_mul8x8[0], QUANT_LEVEL_UNLIMITED), 0);
    EXPECT_EQ(coef[0], -((192 * 13107 + 21824) >> 16));
    // A zero residual gives no level.
    std::memset(residual, 0, sizeof residual);
    EXPECT_EQ(quant_8x8(coef, residual, 0, 30, t.quant_mul8x8[1], QUANT_LEVEL_UNLIMITED), 0);
    // A DC of 1 per sample (c = 64) at QP 12: shift 18, offset 21824 << 2.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) residual[16 * y + x] = 1;
    quant_8x8(coef, residual, 1, 12, t.quant_mul8x8[0], QUANT_LEVEL_UNLIMITED);
    EXPECT_EQ(coef[0], (64 * 13107 + (21824 << 2)) >> 18);
}

TEST(EncQuant8x8, InterleavedAndWholeScans) {
    int16_t coef[64] = {};
    // A level at scan position 5 lands in interleaved list 1 (5 = 4 + 1)
    // with run 1, and with run 5 in the whole list.
    const uint8_t scan[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                              12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                              35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                              58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    coef[scan[5]] = -4;
    int32_t levels[64], runs[64];
    EXPECT_EQ(scan_levels_8x8(coef, scan, 0, 4, levels, runs), 0);
    ASSERT_EQ(scan_levels_8x8(coef, scan, 1, 4, levels, runs), 1);
    EXPECT_EQ(levels[0], -4);
    EXPECT_EQ(runs[0], 1);
    ASSERT_EQ(scan_levels_8x8(coef, scan, 0, 1, levels, runs), 1);
    EXPECT_EQ(runs[0], 5);
}
