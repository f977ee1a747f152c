#include "client_app/desktop/drivers/video/capture/frame_conversion.h"

#include <gtest/gtest.h>

#include <vector>

namespace zindrok::video {
namespace {

class Rgb24ToI420Test : public ::testing::Test {
  protected:
    void SetUp() override { initRgbToYuvTables(); }
};

struct UniformCase {
    unsigned char r, g, b;
    int y, u, v;
};

TEST_F(Rgb24ToI420Test, UniformFramesGiveTheKnownAnswers) {
    const UniformCase cases[] = {
        {255, 255, 255, 234, 128, 128},                            // white
        {0, 0, 0, 16, 128, 128},                                   // black
        {255, 0, 0, 81, 90, 239},                                  // red
        {97, 98, 99, 99, 128, 127},     {0, 255, 0, 144, 54, 34},  // green
        {0, 0, 255, 40, 239, 109},                                 // blue
    };
    for (const UniformCase& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b));
        for (auto [w, h] : {std::pair{2, 2}, std::pair{6, 4}}) {
            std::vector<unsigned char> rgb;
            for (int i = 0; i < w * h; ++i) rgb.insert(rgb.end(), {c.r, c.g, c.b});
            const int n = w * h;
            std::vector<unsigned char> i420(n * 3 / 2, 0);
            ASSERT_TRUE(rgb24ToI420(w, h, rgb.data(), i420.data()));
            for (int i = 0; i < n; ++i) EXPECT_EQ(i420[i], c.y);
            for (int i = 0; i < n / 4; ++i) {
                EXPECT_EQ(i420[n + i], c.u);
                EXPECT_EQ(i420[n + n / 4 + i], c.v);
            }
        }
    }
}

TEST_F(Rgb24ToI420Test, ChromaIsTheTruncatedMeanOfEachTwoByTwoBlock) {
    // Left block: U of white 128, of blue 239, of red 90, of black 128:
    // (128 + 239 + 90 + 128) >> 2 = 146 (585 / 4 truncated).
    // Right block: all green, U 54, V 34.
    const unsigned char rgb[] = {
        255, 255, 255, 0, 0, 255, 0, 255, 0, 0, 255, 0,  // row 0
        255, 0,   0,   0, 0, 0,   0, 255, 0, 0, 255, 0,  // row 1
    };
    unsigned char i420[4 * 2 * 3 / 2] = {};
    ASSERT_TRUE(rgb24ToI420(4, 2, rgb, i420));
    const unsigned char y[] = {234, 40, 144, 144, 81, 16, 144, 144};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(i420[i], y[i]) << i;
    EXPECT_EQ(i420[8], (128 + 239 + 90 + 128) >> 2);
    EXPECT_EQ(i420[9], 54);
    EXPECT_EQ(i420[10], (128 + 109 + 239 + 128) >> 2);
    EXPECT_EQ(i420[11], 34);
}

TEST_F(Rgb24ToI420Test, RefusesNullBuffersAndSizesWithoutWholeChromaBlocks) {
    std::vector<unsigned char> rgb(3 * 3 * 3, 50), i420(64, 0xAA);
    EXPECT_FALSE(rgb24ToI420(2, 2, nullptr, i420.data()));
    EXPECT_FALSE(rgb24ToI420(2, 2, rgb.data(), nullptr));
    for (auto [w, h] : {std::pair{3, 2}, std::pair{2, 3}, std::pair{0, 2}, std::pair{-2, 2}})
        EXPECT_FALSE(rgb24ToI420(w, h, rgb.data(), i420.data())) << w << "x" << h;
    for (unsigned char byte : i420) EXPECT_EQ(byte, 0xAA);
}

TEST(FrameConversionTest, DownscaleWeightsAndUniformBlocks) {
    // A uniform 3x3 block keeps its value.
    for (int v : {0, 1, 77, 128, 254, 255}) {
        std::vector<unsigned char> src(9 * 3, static_cast<unsigned char>(v)), dst(4 * 3, 0);
        downscale3to2(3, 3, src.data(), 2, 2, dst.data());
        for (unsigned char byte : dst) EXPECT_EQ(byte, v);
    }
    // One bright pixel per position: its weight in each output, rounded.
    // Corner 29, edge 14, centre 7 of 64; out(0,0) from the corner pixel is
    // (29 * 200 + 32) >> 6 = 91.
    struct Case {
        int col, row;
        int out[4];  // (0,0), (1,0), (0,1), (1,1)
    };
    const Case cases[] = {
        {0, 0, {91, 0, 0, 0}},  {1, 0, {44, 44, 0, 0}},   {2, 0, {0, 91, 0, 0}},
        {0, 1, {44, 0, 44, 0}}, {1, 1, {22, 22, 22, 22}}, {2, 1, {0, 44, 0, 44}},
        {0, 2, {0, 0, 91, 0}},  {1, 2, {0, 0, 44, 44}},   {2, 2, {0, 0, 0, 91}},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> src(9 * 3, 0), dst(4 * 3, 0);
        src[(c.row * 3 + c.col) * 3 + 1] = 200;  // green only
        downscale3to2(3, 3, src.data(), 2, 2, dst.data());
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(dst[k * 3 + 1], c.out[k]) << c.col << "," << c.row << " out " << k;
            EXPECT_EQ(dst[k * 3], 0);
            EXPECT_EQ(dst[k * 3 + 2], 0);
        }
    }
}

TEST(FrameConversionTest, DownscaleWalksBlocksAndLeavesAnOddLastColumn) {
    // 6x3 source of two uniform blocks (10 and 250) into 3x2: the odd third
    // column is not written.
    std::vector<unsigned char> src(6 * 3 * 3), dst(3 * 2 * 3, 0xEE);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x)
            for (int c = 0; c < 3; ++c) src[(y * 6 + x) * 3 + c] = x < 3 ? 10 : 250;
    downscale3to2(6, 3, src.data(), 3, 2, dst.data());
    for (int y = 0; y < 2; ++y) {
        EXPECT_EQ(dst[(y * 3 + 0) * 3], 10);
        EXPECT_EQ(dst[(y * 3 + 1) * 3], 10);
        EXPECT_EQ(dst[(y * 3 + 2) * 3], 0xEE);
    }
}

// A camera frame whose pixel (x, y) holds (x, y, 7): each crop byte says
// where it came from.
std::vector<unsigned char> coordinateFrame(unsigned width, unsigned height) {
    std::vector<unsigned char> frame(width * height * 3);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            frame[(y * width + x) * 3] = static_cast<unsigned char>(x);
            frame[(y * width + x) * 3 + 1] = static_cast<unsigned char>(y);
            frame[(y * width + x) * 3 + 2] = 7;
        }
    return frame;
}

TEST(FrameConversionTest, CropTurnsTakeTheCentredRegionInTheirOrder) {
    // Camera 10x8, crop 4x2: the plain crop sits at (3, 3); the transposed
    // region (2 wide, 4 tall) at (4, 2).
    FrameGeometry g{10, 8, 4, 2, 4, 2};
    std::vector<unsigned char> camera = coordinateFrame(10, 8);
    struct Case {
        CropTurn turn;
        // Source (x, y) of destination pixels (0,0), (3,0), (0,1), (3,1).
        int src[4][2];
    };
    const Case cases[] = {
        {CropTurn::Rotate90, {{3, 3}, {6, 3}, {3, 4}, {6, 4}}},
        {CropTurn::Rotate270, {{3, 4}, {6, 4}, {3, 3}, {6, 3}}},
        {CropTurn::Rotate180, {{4, 2}, {4, 5}, {5, 2}, {5, 5}}},
        {CropTurn::Rotate0, {{5, 5}, {5, 2}, {4, 5}, {4, 2}}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(cropFitsCamera(g, c.turn));
        std::vector<unsigned char> crop(4 * 2 * 3, 0);
        cropTurn(c.turn, g, camera.data(), crop.data());
        const int at[4] = {0, 3, 4, 7};
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(crop[at[k] * 3], c.src[k][0]) << int(c.turn) << " pixel " << k;
            EXPECT_EQ(crop[at[k] * 3 + 1], c.src[k][1]) << int(c.turn) << " pixel " << k;
            EXPECT_EQ(crop[at[k] * 3 + 2], 7);
        }
    }
}

TEST(FrameConversionTest, RegionsOutsideTheCameraDoNotFit) {
    // Landscape 640x480 holds a 480x320 crop both ways; 400x300 holds
    // neither; a 320x640 portrait camera holds only the transposed region.
    FrameGeometry landscape{640, 480, 480, 320, 480, 320};
    for (CropTurn t :
         {CropTurn::Rotate0, CropTurn::Rotate90, CropTurn::Rotate180, CropTurn::Rotate270})
        EXPECT_TRUE(cropFitsCamera(landscape, t));
    FrameGeometry narrow{400, 300, 480, 320, 480, 320};
    for (CropTurn t :
         {CropTurn::Rotate0, CropTurn::Rotate90, CropTurn::Rotate180, CropTurn::Rotate270})
        EXPECT_FALSE(cropFitsCamera(narrow, t));
    FrameGeometry portrait{320, 640, 480, 320, 480, 320};
    EXPECT_FALSE(cropFitsCamera(portrait, CropTurn::Rotate90));
    EXPECT_TRUE(cropFitsCamera(portrait, CropTurn::Rotate0));
    FrameGeometry empty{640, 480, 0, 0, 0, 0};
    EXPECT_FALSE(cropFitsCamera(empty, CropTurn::Rotate90));
}

TEST(FrameConversionTest, FlipRowsReversesRowOrder) {
    for (unsigned height : {1u, 2u, 3u, 4u}) {
        std::vector<unsigned char> frame = coordinateFrame(2, height);
        flipRows(2, height, frame.data());
        for (unsigned y = 0; y < height; ++y)
            EXPECT_EQ(frame[y * 2 * 3 + 1], height - 1 - y) << height;
    }
}

TEST(FrameConversionTest, SizeToString) {
    EXPECT_EQ(sizeToString({480, 320}), "480x320");
    EXPECT_EQ(sizeToString({0, 4294967295u}), "0x4294967295");
}

}  // namespace
}  // namespace zindrok::video
