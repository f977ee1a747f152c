// Interpolation checked against a per-sample reference written straight from
// the equations of H.264 clause 8.4.2.2 (8-241 .. 8-266), with every reference
// sample coordinate clamped into the picture.
#include "video_codec/common/predict/interp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "video_codec/common/predict/dsp.h"

using namespace vcodec;

namespace {

struct plane {
    int width;
    int height;
    int stride;
    std::vector<uint8_t> samples;  // exactly stride * height bytes: ASan sees reads past the ends

    int at(int x, int y) const {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        return samples[static_cast<size_t>(y) * stride + x];
    }
};

enum class content { random, stripes, checker };

plane make_plane(int width, int height, int stride, content kind, uint32_t seed) {
    plane p{width, height, stride, std::vector<uint8_t>(static_cast<size_t>(stride) * height)};
    std::mt19937 rng(seed);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < stride; ++x) {
            uint8_t v = static_cast<uint8_t>(rng());
            if (x < width && kind == content::stripes) v = (x & 1) ? 255 : 0;
            if (x < width && kind == content::checker) v = ((x ^ y) & 1) ? 255 : 0;
            p.samples[static_cast<size_t>(y) * stride + x] = v;
        }
    }
    return p;
}

int clip1(int v) { return std::clamp(v, 0, 255); }
int tap(int a, int b, int c, int d, int e, int f) {
    return a - 5 * b + 20 * c + 20 * d - 5 * e + f;
}

// Luma sample at full position (x, y) plus fraction (fx, fy), clause 8.4.2.2.1.
int ref_luma(const plane& p, int x, int y, int fx, int fy) {
    auto P = [&](int dx, int dy) { return p.at(x + dx, y + dy); };
    auto b1 = [&](int dx, int dy) {
        return tap(P(dx - 2, dy), P(dx - 1, dy), P(dx, dy), P(dx + 1, dy), P(dx + 2, dy),
                   P(dx + 3, dy));
    };
    auto h1 = [&](int dx, int dy) {
        return tap(P(dx, dy - 2), P(dx, dy - 1), P(dx, dy), P(dx, dy + 1), P(dx, dy + 2),
                   P(dx, dy + 3));
    };
    auto b = [&] { return clip1((b1(0, 0) + 16) >> 5); };
    auto h = [&] { return clip1((h1(0, 0) + 16) >> 5); };
    auto m = [&] { return clip1((h1(1, 0) + 16) >> 5); };
    auto s = [&] { return clip1((b1(0, 1) + 16) >> 5); };
    // j from the vertical filter over the intermediate b1 values (8-245).
    auto j = [&] {
        return clip1((tap(b1(0, -2), b1(0, -1), b1(0, 0), b1(0, 1), b1(0, 2), b1(0, 3)) + 512) >>
                     10);
    };
    auto avg = [](int u, int v) { return (u + v + 1) >> 1; };
    switch (4 * fx + fy) {  // Table 8-12
        case 0:
            return P(0, 0);  // G
        case 1:
            return avg(P(0, 0), h());  // d
        case 2:
            return h();  // h
        case 3:
            return avg(P(0, 1), h());  // n
        case 4:
            return avg(P(0, 0), b());  // a
        case 5:
            return avg(b(), h());  // e
        case 6:
            return avg(h(), j());  // i
        case 7:
            return avg(h(), s());  // p
        case 8:
            return b();  // b
        case 9:
            return avg(b(), j());  // f
        case 10:
            return j();  // j
        case 11:
            return avg(j(), s());  // q
        case 12:
            return avg(P(1, 0), b());  // c
        case 13:
            return avg(b(), m());  // g
        case 14:
            return avg(j(), m());  // k
        default:
            return avg(m(), s());  // r
    }
}

int ref_chroma(const plane& p, int x, int y, int fx, int fy) {
    const int A = p.at(x, y), B = p.at(x + 1, y), C = p.at(x, y + 1), D = p.at(x + 1, y + 1);
    return ((8 - fx) * (8 - fy) * A + fx * (8 - fy) * B + (8 - fx) * fy * C + fx * fy * D + 32) >>
           6;
}

// Integer positions around and beyond both edges of an axis of the given size.
std::vector<int> positions(int size, int block) {
    std::vector<int> v = {-100 - block, -100, -block - 3, -block, -3, -2, -1, 0, 1, 2, 3};
    for (int d = -4; d <= 2; ++d) v.push_back(size - block + d);
    for (int d : {size - 1, size, size + 2, size + 100}) v.push_back(d);
    v.push_back(size / 2 - block / 2);
    return v;
}

struct plane_case {
    int width;
    int height;
    int stride;
    content kind;
};

class InterpTest : public ::testing::TestWithParam<plane_case> {};

TEST_P(InterpTest, LumaEqualsReferenceForEveryFractionSizeAndPosition) {
    const plane_case pc = GetParam();
    const plane p = make_plane(pc.width, pc.height, pc.stride, pc.kind, 17);
    const int sizes[] = {4, 8, 16};
    uint8_t dst[16 * 20];
    int mismatches = 0;
    for (int w : sizes) {
        for (int h : sizes) {
            for (int x : positions(pc.width, w)) {
                for (int y : positions(pc.height, h)) {
                    for (int f = 0; f < 16; ++f) {
                        const int fx = f & 3, fy = f >> 2;
                        std::fill(std::begin(dst), std::end(dst), 0xA5);
                        interp_luma(4 * x + fx, 4 * y + fy, w, h, p.samples.data(), p.width,
                                    p.height, p.stride, dst, 20);
                        for (int r = 0; r < h; ++r) {
                            for (int c = 0; c < 20; ++c) {
                                const int want = c < w ? ref_luma(p, x + c, y + r, fx, fy) : 0xA5;
                                if (dst[20 * r + c] != want && ++mismatches < 5) {
                                    ADD_FAILURE()
                                        << "w=" << w << " h=" << h << " x=" << x << " y=" << y
                                        << " frac=(" << fx << "," << fy << ") at (" << c << "," << r
                                        << "): got " << int{dst[20 * r + c]} << " want " << want;
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_P(InterpTest, ChromaEqualsReferenceForEveryFractionSizeAndPosition) {
    const plane_case pc = GetParam();
    const int cw = pc.width / 2, ch = pc.height / 2;
    const plane p = make_plane(cw, ch, pc.stride / 2, pc.kind, 23);
    const int sizes[] = {2, 4, 8};
    uint8_t dst[8 * 12];
    int mismatches = 0;
    for (int w : sizes) {
        for (int h : sizes) {
            for (int x : positions(cw, w)) {
                for (int y : positions(ch, h)) {
                    for (int f = 0; f < 64; ++f) {
                        const int fx = f & 7, fy = f >> 3;
                        std::fill(std::begin(dst), std::end(dst), 0x5A);
                        interp_chroma(8 * x + fx, 8 * y + fy, w, h, p.samples.data(), p.width,
                                      p.height, p.stride, dst, 12);
                        for (int r = 0; r < h; ++r) {
                            for (int c = 0; c < 12; ++c) {
                                const int want = c < w ? ref_chroma(p, x + c, y + r, fx, fy) : 0x5A;
                                if (dst[12 * r + c] != want && ++mismatches < 5) {
                                    ADD_FAILURE()
                                        << "w=" << w << " h=" << h << " x=" << x << " y=" << y
                                        << " frac=(" << fx << "," << fy << ") at (" << c << "," << r
                                        << "): got " << int{dst[12 * r + c]} << " want " << want;
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// 16-wide pictures make the edge block wider than the picture; random padding
// past the width catches any read outside the picture rectangle.
INSTANTIATE_TEST_SUITE_P(Planes, InterpTest,
                         ::testing::Values(plane_case{16, 16, 16, content::random},
                                           plane_case{16, 16, 48, content::stripes},
                                           plane_case{176, 144, 176, content::random},
                                           plane_case{176, 144, 208, content::checker}),
                         [](const ::testing::TestParamInfo<plane_case>& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height) + "_stride" +
                                    std::to_string(info.param.stride);
                         });

TEST(QpelKernelTest, FlatAreasPassThroughAtEveryPosition) {
    for (int v : {0, 255, 77}) {
        std::vector<uint8_t> src(24 * 24, static_cast<uint8_t>(v));
        for (int k = 1; k < 16; ++k) {
            uint8_t dst[16 * 16] = {};
            EXPECT_EQ(qpel_kernels[k](src.data() + 2 * 24 + 2, 24, 16, 16, dst, 16), 0);
            for (uint8_t d : dst) ASSERT_EQ(d, v) << "k=" << k;
        }
    }
}

TEST(QpelKernelTest, FullSamplePlaceholderReturnsMinusOneAndWritesNothing) {
    std::vector<uint8_t> src(24 * 24, 9);
    uint8_t dst[16] = {};
    EXPECT_EQ(qpel_kernels[0](src.data() + 50, 24, 4, 4, dst, 4), -1);
    for (uint8_t d : dst) EXPECT_EQ(d, 0);
}

TEST(QpelKernelTest, CentreUsesUnroundedSums) {
    // Columns 0, 255, 0, ... make the horizontal sums leave 0..255; j must
    // come from the exact sums: rounding them first gives a different value.
    std::vector<uint8_t> src(24 * 24);
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 24; ++x) src[24 * y + x] = ((x / 2 + y) & 1) ? 255 : 0;
    }
    plane p{24, 24, 24, src};
    uint8_t dst[4 * 4];
    qpel_kernels[10](src.data() + 5 * 24 + 5, 24, 4, 4, dst, 4);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) EXPECT_EQ(dst[4 * r + c], ref_luma(p, 5 + c, 5 + r, 2, 2));
    }
}

TEST(DspKernelsTest, FlagWordZeroFillsThePortableForms) {
    dsp_kernels t{};
    dsp_kernels_init(0, &t);
    EXPECT_EQ(t.copy_16x16, &copy_16x16);
    EXPECT_EQ(t.copy_8x8, &copy_8x8);
    EXPECT_EQ(t.copy_4x4, &copy_4x4);
    EXPECT_EQ(t.diff_4x4, &diff_4x4);
    EXPECT_EQ(t.diff_8x8, &diff_8x8);
    EXPECT_EQ(t.diff_16x16, &diff_16x16);
    EXPECT_EQ(t.idct4x4_add, &idct4x4_add);
    EXPECT_EQ(t.idct8x8_add, &idct8x8_add);
    EXPECT_EQ(t.interp_luma, &interp_luma);
    EXPECT_EQ(t.interp_chroma, &interp_chroma);
    ASSERT_NE(t.simd_end, nullptr);
    t.simd_end();
    EXPECT_EQ(dsp_kernel_table.interp_luma, &interp_luma);
}

}  // namespace
