#include "client_core/media/mformat/yuv2rgb.h"

#include <gtest/gtest.h>

#include <vector>

namespace zindrok::mformat {
namespace {

// A flat I420 picture and its descriptor.
struct Picture {
    Picture(int w, int h, uint8_t y, uint8_t u, uint8_t v) : bytes(w * h * 3 / 2) {
        std::fill(bytes.begin(), bytes.begin() + w * h, y);
        std::fill(bytes.begin() + w * h, bytes.begin() + w * h * 5 / 4, u);
        std::fill(bytes.begin() + w * h * 5 / 4, bytes.end(), v);
        describeImage(image, w, h, kI420, false);
        image.buffer = bytes.data();
        image.plane1 = bytes.data();
        image.plane2 = bytes.data() + w * h;
        image.plane3 = bytes.data() + w * h * 5 / 4;
    }
    std::vector<uint8_t> bytes;
    ImageDescriptor image;
};

std::vector<uint16_t> toRgb565(const Picture& source, int w, int h) {
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 2, 0xEE);
    ImageDescriptor dest;
    describeImage(dest, w, h, kRgb565, false);
    dest.buffer = out.data();
    EXPECT_EQ(convertImage(source.image, dest), 0);
    std::vector<uint16_t> pixels;
    for (size_t i = 0; i < out.size(); i += 2)
        pixels.push_back(static_cast<uint16_t>(out[i] | out[i + 1] << 8));
    return pixels;
}

TEST(Yuv2RgbTest, Rgb565VectorsFromTheStudioRange) {
    struct Case {
        const char* name;
        uint8_t y, u, v;
        uint16_t first;  // the first pixel of each row
        uint16_t rest;   // every other pixel of a flat 4 x 2 picture
    };
    const Case cases[] = {
        {"black", 16, 128, 128, 0x0000, 0x0000},
        // Sums of 254: 0xFFFF, and the carry of 6 lifts the next pixels to the clamp.
        {"white", 235, 128, 128, 0xFFFF, 0xFFFF},
        {"above white clamps", 255, 128, 128, 0xFFFF, 0xFFFF},
        // BT.601 red: the green and blue sums go negative (arithmetic shift)
        // and clamp to 0; the green carry of -1 (low bits 7) lifts the
        // following pixels' green to 6.
        {"red", 81, 90, 240, 0xF800, 0xF820},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture p(4, 2, c.y, c.u, c.v);
        const std::vector<uint16_t> px = toRgb565(p, 4, 2);
        for (size_t i = 0; i < px.size(); ++i) EXPECT_EQ(px[i], i % 4 == 0 ? c.first : c.rest) << i;
    }
}

TEST(Yuv2RgbTest, TheRowCarryDithersAMidGrey) {
    // Y 128 gives sums of 130 (0x82): the low three bits (2) add up along a row.
    Picture p(4, 2, 128, 128, 128);
    const std::vector<uint16_t> px = toRgb565(p, 4, 2);
    const auto pack = [](int r, int g, int b) {
        return static_cast<uint16_t>(((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3));
    };
    EXPECT_EQ(px[0], pack(130, 130, 130));
    EXPECT_EQ(px[1], pack(132, 132, 132));
    EXPECT_EQ(px[2], pack(134, 134, 134));
    EXPECT_EQ(px[3], pack(136, 136, 136));
    EXPECT_EQ(px[4], px[0]);  // the lower row carries on its own
}

TEST(Yuv2RgbTest, AThreeByThreeSourceWritesOnlyItsUpperLeftTwoByTwo) {
    Picture p(3, 3, 235, 128, 128);
    std::vector<uint8_t> out(3 * 3 * 2, 0xEE);
    ImageDescriptor dest;
    describeImage(dest, 3, 3, kRgb565, false);
    dest.buffer = out.data();
    ASSERT_EQ(convertImage(p.image, dest), 0);
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const uint16_t v =
                static_cast<uint16_t>(out[(row * 3 + col) * 2] | out[(row * 3 + col) * 2 + 1] << 8);
            EXPECT_EQ(v, row < 2 && col < 2 ? 0xFFFF : 0xEEEE) << row << "," << col;
        }
    }
}

TEST(Yuv2RgbTest, DescribeGivesThePlaneLayout) {
    ImageDescriptor i420;
    EXPECT_EQ(describeImage(i420, 320, 240, kI420, true), 1);
    EXPECT_EQ(i420.image_size, 115200u);
    EXPECT_EQ(i420.bits_per_pixel, 12);
    EXPECT_EQ(i420.stride, 320);
    EXPECT_EQ(i420.plane2 - i420.buffer, 76800);
    EXPECT_EQ(i420.plane3 - i420.buffer, 96000);
    EXPECT_EQ(i420.stride2, 160);

    ImageDescriptor yv12;
    describeImage(yv12, 320, 240, kYv12, true);
    EXPECT_EQ(yv12.plane2 - yv12.buffer, 76800);  // V first
    ImageDescriptor rgb;
    describeImage(rgb, 320, -240, kRgb24, false);
    EXPECT_EQ(rgb.height, 240);
    EXPECT_EQ(rgb.stride, -960);
    EXPECT_EQ(rgb.image_size, 230400u);
}

TEST(Yuv2RgbTest, WideFormatsHaveTheirByteOrderAndOtherKindsAreRefused) {
    Picture p(2, 2, 81, 90, 240);  // red
    struct Case {
        int32_t kind;
        std::vector<uint8_t> first_pixel;
    };
    const Case cases[] = {
        {kRgb24, {0, 0, 254}},
        {kRgb32, {0, 0, 254, 0}},
        {kRgba32, {254, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        ImageDescriptor dest;
        describeImage(dest, 2, 2, c.kind, true);
        ASSERT_EQ(convertImage(p.image, dest), 0);
        EXPECT_EQ(std::vector<uint8_t>(dest.buffer, dest.buffer + c.first_pixel.size()),
                  c.first_pixel);
    }
    ImageDescriptor planar;
    describeImage(planar, 2, 2, kI420, true);
    EXPECT_EQ(convertImage(p.image, planar), -1);
}

}  // namespace
}  // namespace zindrok::mformat
