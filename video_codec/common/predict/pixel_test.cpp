#include "video_codec/common/predict/pixel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace vcodec;

namespace {

std::vector<uint8_t> pattern(size_t n, int seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + seed);
    return v;
}

TEST(PixelCopyTest, CopiesRowsOfSixteenByteStrideSourceToAnyStride) {
    struct c {
        copy_block_fn fn;
        int n;
    };
    const auto src = pattern(256, 3);
    for (const c& k : {c{copy_16x16, 16}, c{copy_8x8, 8}, c{copy_4x4, 4}}) {
        for (int stride : {16, 37}) {
            std::vector<uint8_t> dst(static_cast<size_t>(stride) * 16 + 16, 0xEE);
            k.fn(dst.data(), stride, src.data());
            for (int r = 0; r < 17 && r * stride < static_cast<int>(dst.size()); ++r) {
                for (int x = 0; x < stride && r * stride + x < static_cast<int>(dst.size()); ++x) {
                    const int want = (r < k.n && x < k.n) ? src[16 * r + x] : 0xEE;
                    ASSERT_EQ(dst[r * stride + x], want) << "n=" << k.n << " r=" << r << " x=" << x;
                }
            }
        }
    }
}

TEST(PixelDiffTest, DifferencesSpanMinus255To255WithElementStride) {
    struct c {
        diff_block_fn fn;
        int n;
    };
    std::vector<uint8_t> ones(32 * 16, 255), zeros(32 * 16, 0);
    for (const c& k : {c{diff_4x4, 4}, c{diff_8x8, 8}, c{diff_16x16, 16}}) {
        std::vector<int16_t> d(16 * 20, 7);
        k.fn(d.data(), 20, ones.data(), 32, zeros.data(), 16);
        for (int r = 0; r < 16; ++r) {
            for (int x = 0; x < 20; ++x) {
                ASSERT_EQ(d[20 * r + x], (r < k.n && x < k.n) ? 255 : 7);
            }
        }
        k.fn(d.data(), 20, zeros.data(), 16, ones.data(), 32);
        EXPECT_EQ(d[0], -255);
        EXPECT_EQ(d[20 * (k.n - 1) + k.n - 1], -255);
    }
    // Mixed values, row r of the result at element 16 r.
    const auto a = pattern(16 * 16, 1), b = pattern(16 * 16, 100);
    std::vector<int16_t> d(256);
    diff_16x16(d.data(), 16, a.data(), 16, b.data(), 16);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(d[i], int{a[i]} - int{b[i]});
}

TEST(PixelLoadTest, LumaLoaderStepsTheStrideAsGiven) {
    for (int stride : {16, 36, 38}) {
        const auto plane = pattern(static_cast<size_t>(stride) * 16, 5);
        uint8_t dst[256];
        load_mb_luma(plane.data(), stride, dst);
        for (int r = 0; r < 16; ++r) {
            for (int x = 0; x < 16; ++x) ASSERT_EQ(dst[16 * r + x], plane[r * stride + x]);
        }
    }
}

TEST(PixelLoadTest, ChromaLoadsFillCbAndCrHalvesOfTheSourceBuffer) {
    const int stride = 90;
    const auto cb = pattern(stride * 8, 11), cr = pattern(stride * 8, 200);
    std::vector<uint8_t> buf(384, 0xCC);
    load_mb_chroma(cb.data() + 3, stride, buf.data() + 256);
    for (int r = 0; r < 8; ++r) {
        for (int x = 8; x < 16; ++x) ASSERT_EQ(buf[256 + 16 * r + x], 0xCC);
    }
    load_mb_chroma(cr.data() + 3, stride, buf.data() + 264);
    for (int r = 0; r < 8; ++r) {
        for (int x = 0; x < 8; ++x) {
            ASSERT_EQ(buf[256 + 16 * r + x], cb[r * stride + 3 + x]);
            ASSERT_EQ(buf[264 + 16 * r + x], cr[r * stride + 3 + x]);
        }
    }
    for (int i = 0; i < 256; ++i) ASSERT_EQ(buf[i], 0xCC);
}

}  // namespace
