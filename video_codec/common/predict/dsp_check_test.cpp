// Checker tests: every slot of the shared kernel table and of the
// quarter-sample table gives, for random and extreme inputs, the same bytes
// in its SIMD form as in its portable form.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "video_codec/common/predict/cpu_features.h"
#include "video_codec/common/predict/dsp.h"
#include "video_codec/common/predict/interp.h"

using namespace vcodec;

namespace {

struct Tables {
    dsp_kernels portable{}, simd{};
    qpel_fn qpel_portable[16]{}, qpel_simd[16]{};
    Tables() {
        dsp_kernels_init(0, &portable);
        dsp_kernels_init(cpu_features(), &simd);
        qpel_kernels_init(0, qpel_portable);
        qpel_kernels_init(cpu_features(), qpel_simd);
    }
};

// Sample sources: random, all zero, all 255, and alternating 0/255 (the
// largest six-tap sums of either sign).
enum class Fill { random, zero, full, alternate };
constexpr Fill kFills[] = {Fill::random, Fill::zero, Fill::full, Fill::alternate};

std::vector<uint8_t> samples(size_t n, Fill fill, std::mt19937* rng) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        switch (fill) {
            case Fill::random:
                v[i] = static_cast<uint8_t>((*rng)());
                break;
            case Fill::zero:
                v[i] = 0;
                break;
            case Fill::full:
                v[i] = 255;
                break;
            case Fill::alternate:
                v[i] = ((i + i / 37) & 1) ? 255 : 0;
                break;
        }
    }
    return v;
}

TEST(DspCheck, ProbeReportsSse2OnThisMachineAndTheWordIsStored) {
    const uint32_t flags = cpu_features();
    EXPECT_TRUE(flags & CPU_SSE2) << "every x86-64 processor has SSE2";
    EXPECT_EQ(flags & ~uint32_t{0x7c}, 0u) << "bits 0x1, 0x2 and above 0x40 are never set";
    EXPECT_EQ(cpu_flags_has(0), 1);
    EXPECT_EQ(dsp_init(0x1c), flags);
    EXPECT_EQ(cpu_flags_get(), flags);
    EXPECT_EQ(cpu_flags_has(CPU_SSE2), 1);
    EXPECT_EQ(dsp_init(0x1c), flags) << "a second set-up returns the same word";
}

TEST(DspCheck, FlagWordZeroGivesPortableFormsAndSse2ReplacesThem) {
    Tables t;
    EXPECT_EQ(t.portable.wp_luma_bi, &wp_luma_bi);
    EXPECT_NE(t.simd.wp_luma_bi, &wp_luma_bi);
    EXPECT_EQ(t.portable.idct4x4_add, &idct4x4_add);
    EXPECT_EQ(t.portable.interp_chroma, &interp_chroma);
    EXPECT_NE(t.simd.idct4x4_add, &idct4x4_add);
    EXPECT_NE(t.simd.interp_chroma, &interp_chroma);
    EXPECT_NE(t.simd.idct8x8_add, &idct8x8_add);
    EXPECT_EQ(t.qpel_simd[0], t.qpel_portable[0]);
    for (int k = 1; k < 16; ++k) EXPECT_NE(t.qpel_simd[k], t.qpel_portable[k]) << k;
}

TEST(DspCheck, CopiesAndDifferencesAgree) {
    Tables t;
    std::mt19937 rng(1);
    for (Fill fill : kFills) {
        for (int stride : {16, 24, 40, 100}) {
            const auto src = samples(16 * 16, fill, &rng);
            const auto a = samples(17 * stride, fill, &rng);
            const auto b = samples(17 * stride, Fill::random, &rng);
            for (auto copy : {&dsp_kernels::copy_16x16, &dsp_kernels::copy_8x8}) {
                std::vector<uint8_t> want(17 * stride, 7), got(17 * stride, 7);
                (t.portable.*copy)(want.data() + 1, stride, src.data());
                (t.simd.*copy)(got.data() + 1, stride, src.data());
                EXPECT_EQ(want, got) << "stride " << stride;
            }
            for (auto diff : {&dsp_kernels::diff_8x8, &dsp_kernels::diff_16x16}) {
                std::vector<int16_t> want(16 * 24, 7), got(16 * 24, 7);
                (t.portable.*diff)(want.data(), 24, a.data() + 3, stride, b.data() + 1, stride);
                (t.simd.*diff)(got.data(), 24, a.data() + 3, stride, b.data() + 1, stride);
                EXPECT_EQ(want, got) << "stride " << stride;
            }
        }
    }
}

TEST(DspCheck, AveragesAgree) {
    Tables t;
    std::mt19937 rng(7);
    for (Fill fill : kFills) {
        for (int stride : {16, 24, 40}) {
            const auto a = samples(17 * stride, fill, &rng);
            const auto b = samples(17 * stride, Fill::random, &rng);
            for (auto avg : {&dsp_kernels::avg_16x16, &dsp_kernels::avg_8x8}) {
                std::vector<uint8_t> want(17 * stride, 7), got(17 * stride, 7);
                (t.portable.*avg)(want.data() + 1, stride, a.data() + 3, stride, b.data() + 2, 16);
                (t.simd.*avg)(got.data() + 1, stride, a.data() + 3, stride, b.data() + 2, 16);
                EXPECT_EQ(want, got) << "stride " << stride;
            }
        }
    }
}

TEST(DspCheck, InverseTransformsAgreeOverTheWholeCoefficientRange) {
    Tables t;
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> small(-300, 300);
    std::uniform_int_distribution<int> any(-32768, 32767);
    struct Size {
        int n;
        idct_add_fn dsp_kernels::*slot;
    };
    for (const Size size :
         {Size{4, &dsp_kernels::idct4x4_add}, Size{8, &dsp_kernels::idct8x8_add}}) {
        const int n = size.n, count = n * n;
        for (int round = 0; round < 5000; ++round) {
            alignas(16) int16_t coef[64];
            for (int i = 0; i < count; ++i) {
                switch (round % 5) {
                    case 0:
                        coef[i] = static_cast<int16_t>(small(rng));
                        break;
                    case 1:
                        coef[i] = static_cast<int16_t>(any(rng));
                        break;
                    case 2:
                        coef[i] = (rng() & 1) ? 32767 : -32768;
                        break;
                    case 3:  // one coefficient: the DC-only case when it is the first
                        coef[i] = (i == round % count) ? static_cast<int16_t>(any(rng)) : 0;
                        break;
                    default:  // a few small ones, as real blocks have
                        coef[i] = (rng() % 8 == 0) ? static_cast<int16_t>(small(rng) / 8) : 0;
                        break;
                }
            }
            const auto pred =
                samples(16 * n, round % 8 < 4 ? Fill::random : kFills[round % 4], &rng);
            const int stride = 20 + round % 13;
            std::vector<uint8_t> want(n * stride, 9), got(n * stride, 9);
            (t.portable.*size.slot)(want.data(), pred.data(), coef, stride);
            (t.simd.*size.slot)(got.data(), pred.data(), coef, stride);
            ASSERT_EQ(want, got) << n << "x" << n << " round " << round;
        }
    }
}

// Positions everywhere, including outside the picture, on every fraction.
TEST(DspCheck, ChromaInterpolationAgreesAtEveryFractionAndEdge) {
    Tables t;
    std::mt19937 rng(3);
    const int pw = 24, ph = 18, stride = 40;
    for (Fill fill : kFills) {
        const auto plane = samples(ph * stride, fill, &rng);
        for (int w : {2, 4, 8}) {
            for (int h : {2, 4, 8}) {
                for (int qy = -24; qy <= 8 * (ph - h) + 24; qy += 3) {
                    for (int qx = -20; qx <= 8 * (pw - w) + 20; qx += 1) {
                        uint8_t want[8 * 16], got[8 * 16];
                        std::memset(want, 1, sizeof want);
                        std::memset(got, 1, sizeof got);
                        t.portable.interp_chroma(qx, qy, w, h, plane.data(), pw, ph, stride, want,
                                                 16);
                        t.simd.interp_chroma(qx, qy, w, h, plane.data(), pw, ph, stride, got, 16);
                        ASSERT_EQ(0, std::memcmp(want, got, sizeof want))
                            << w << "x" << h << " at (" << qx << ", " << qy << ")";
                    }
                }
            }
        }
    }
}

// Each quarter-sample kernel on a plane just large enough for its support,
// so a read past it would show under AddressSanitizer.
TEST(DspCheck, QuarterSampleKernelsAgreeForEverySizeAndPosition) {
    Tables t;
    std::mt19937 rng(4);
    for (Fill fill : kFills) {
        for (int w : {4, 8, 16}) {
            for (int h : {4, 8, 16}) {
                for (int k = 1; k < 16; ++k) {
                    for (int stride : {w + 6, w + 13, 64}) {
                        const int rows = h + 6;
                        const auto src = samples(static_cast<size_t>(rows) * stride, fill, &rng);
                        std::vector<uint8_t> plane(src.begin(), src.end() - (stride - (w + 6)));
                        const uint8_t* at = plane.data() + 2 * stride + 2;
                        uint8_t want[16 * 24], got[16 * 24];
                        std::memset(want, 3, sizeof want);
                        std::memset(got, 3, sizeof got);
                        EXPECT_EQ(t.qpel_portable[k](at, stride, w, h, want, 24), 0);
                        EXPECT_EQ(t.qpel_simd[k](at, stride, w, h, got, 24), 0);
                        ASSERT_EQ(0, std::memcmp(want, got, sizeof want))
                            << "position " << k << ", " << w << "x" << h << ", stride " << stride;
                    }
                }
            }
        }
    }
}

// Through the luma driver, which clamps near and beyond the picture edges.
TEST(DspCheck, LumaInterpolationAgreesAcrossThePicture) {
    Tables t;
    std::mt19937 rng(5);
    const int pw = 32, ph = 24, stride = 48;
    const auto plane = samples(ph * stride, Fill::random, &rng);
    qpel_fn saved[16];
    std::memcpy(saved, qpel_kernels, sizeof saved);
    for (int w : {4, 8, 16}) {
        for (int h : {4, 8, 16}) {
            for (int qy = -30; qy <= 4 * ph + 10; qy += 5) {
                for (int qx = -30; qx <= 4 * pw + 10; qx += 3) {
                    uint8_t want[16 * 16] = {}, got[16 * 16] = {};
                    std::memcpy(qpel_kernels, t.qpel_portable, sizeof saved);
                    interp_luma(qx, qy, w, h, plane.data(), pw, ph, stride, want, 16);
                    std::memcpy(qpel_kernels, t.qpel_simd, sizeof saved);
                    interp_luma(qx, qy, w, h, plane.data(), pw, ph, stride, got, 16);
                    ASSERT_EQ(0, std::memcmp(want, got, sizeof want))
                        << w << "x" << h << " at (" << qx << ", " << qy << ")";
                }
            }
        }
    }
    std::memcpy(qpel_kernels, saved, sizeof saved);
}

// Every weighting slot over the weights, offsets and denominators a slice
// header allows (implicit weights reach 128), on random and extreme samples,
// with bytes beside the block that must stay as they are.
TEST(DspCheck, WeightingAgreesOverTheWholeParameterRange) {
    Tables t;
    std::mt19937 rng(6);
    std::uniform_int_distribution<int> weight(-128, 128), offset(-128, 127), denom(0, 7);
    const struct {
        wp_fn dsp_kernels::*slot;
        const char* name;
    } slots[] = {{&dsp_kernels::wp_luma_uni, "luma one list"},
                 {&dsp_kernels::wp_luma_bi, "luma two lists"},
                 {&dsp_kernels::wp_chroma_uni, "chroma one list"},
                 {&dsp_kernels::wp_chroma_bi, "chroma two lists"}};
    for (int round = 0; round < 3000; ++round) {
        const Fill fill = round % 8 < 4 ? Fill::random : kFills[round % 4];
        const auto a = samples(16 * 9, fill, &rng);
        const auto q = samples(16 * 9, round % 3 ? Fill::random : kFills[(round / 3) % 4], &rng);
        wp_block b{};
        const bool extreme = round % 5 == 0;
        for (int c = 0; c < 2; ++c) {
            b.weight[c] =
                static_cast<int16_t>(extreme ? ((round / 5) & 1 ? 127 : -128) : weight(rng));
            b.weight2[c] =
                static_cast<int16_t>(extreme ? ((round / 10) & 1 ? 128 : -128) : weight(rng));
            b.offset[c] = static_cast<int16_t>(extreme ? 127 : offset(rng));
            b.offset2[c] = static_cast<int16_t>(extreme ? -128 : offset(rng));
        }
        b.log2_denom = static_cast<uint16_t>(denom(rng));
        b.bias = static_cast<int16_t>(b.log2_denom ? 1 << (b.log2_denom - 1) : 0);
        for (const auto& slot : slots) {
            // Uni-directional weights stay within the header's -128..127.
            wp_block use = b;
            if (slot.slot == &dsp_kernels::wp_luma_uni ||
                slot.slot == &dsp_kernels::wp_chroma_uni) {
                for (int c = 0; c < 2; ++c)
                    if (use.weight[c] > 127) use.weight[c] = 127;
            }
            std::vector<uint8_t> want(a), got(a);
            use.pred = want.data() + 17;
            use.pred2 = q.data() + 17;
            (t.portable.*slot.slot)(&use);
            use.pred = got.data() + 17;
            (t.simd.*slot.slot)(&use);
            ASSERT_EQ(want, got) << slot.name << ", round " << round;
        }
    }
}

}  // namespace
