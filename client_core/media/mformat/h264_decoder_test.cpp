#include "client_core/media/mformat/h264_decoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_core/media/mformat/frame.h"
#include "video_codec/encoder/media_settings.h"

namespace zindrok {
namespace {

TEST(H264DecoderFactoryTest, MakesTheSoftwareAndPassThroughKindsOnly) {
    log::initialize();
    for (int32_t kind : {H264Decoder::kOrvex, H264Decoder::kPassThrough}) {
        SCOPED_TRACE(kind);
        H264Decoder* decoder = H264DecoderFactory::create(kind);
        ASSERT_NE(decoder, nullptr);
        EXPECT_EQ(decoder->kind(), kind);
        EXPECT_EQ(decoder->start(), 0);
        H264DecoderFactory::destroy(decoder);
    }
    EXPECT_EQ(H264DecoderFactory::create(H264Decoder::kHardware), nullptr);
    EXPECT_EQ(H264DecoderFactory::create(0), nullptr);
    EXPECT_FALSE(H264DecoderFactory::isHardwareAvailable());
    log::uninit();
}

TEST(H264DecoderTest, PassThroughWrapsEachUnitInANaluFrame) {
    log::initialize();
    PassThroughDecoder decoder;
    decoder.setFourcc(kFourccI420);  // refused: it only makes NAL-unit frames
    EXPECT_EQ(decoder.fourcc(), 0u);
    decoder.setFourcc(kFourccNalu);
    std::vector<Frame*> frames;
    decoder.setFrameCallback([&](Frame* f, void*) { return frames.push_back(f), 7; }, nullptr);
    std::vector<uint8_t> nal(500, 0x42);
    nal[0] = 0x65;
    EXPECT_EQ(decoder.addNALUnit(123456, nal.size(), nal.data()), 7);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->fourcc, kFourccNalu);
    EXPECT_EQ(frames[0]->size, 500u);
    EXPECT_EQ(frames[0]->timestamp, 123456u);
    EXPECT_EQ(std::vector<uint8_t>(frames[0]->data(), frames[0]->data() + 500), nal);
    Frame::release(frames[0]);
    log::uninit();
}

TEST(H264DecoderTest, TheSoftwareDecoderOpensOnTheFirstUnitAndRefusesGarbage) {
    log::initialize();
    OrvexDecoder decoder;
    int calls = 0;
    decoder.setFrameCallback([&](Frame* f, void*) { return Frame::release(f), ++calls, 0; },
                             nullptr);
    decoder.setFourcc(kFourccRgb565);
    // An SPS with a reserved profile and nothing else: no picture comes out.
    const uint8_t junk[] = {0x67, 0xFF, 0xFF, 0xFF, 0xFF};
    decoder.addNALUnit(1, sizeof junk, junk);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(decoder.acceptNewChannel(), 0);  // a fresh decoder for the new camera
    log::uninit();
}

// A camera picture whose height is no multiple of 16, coded with the call's
// settings: the far end gets it at its own size, not with the encoder's
// padding rows, in both output formats.
TEST(H264DecoderTest, PicturesComeOutAtTheCameraSizeNotTheCodedOne) {
    log::initialize();
    constexpr int kWidth = 176, kHeight = 120;  // coded as 176x128
    orvh_enc_params params = enc_media_pipeline_params(kWidth, kHeight, 40, 500000, 0);
    codec_context* encoder = nullptr;
    const int opened = orvh_enc_open(&encoder, &params);
    ASSERT_TRUE(opened == 0 || opened == 3) << opened;
    // A ramp down the rows and a bright last row: the padding below it
    // would repeat the bright row.
    auto source = [](int x, int y) {
        return static_cast<uint8_t>(y == kHeight - 1 ? 235 : 16 + y + (x & 7));
    };
    std::vector<std::vector<uint8_t>> units;
    for (int n = 0; n < 3; ++n) {
        orvh_picture* picture = orvh_enc_get_free_frame(encoder);
        ASSERT_NE(picture, nullptr);
        for (int y = 0; y < picture->height; ++y)
            for (int x = 0; x < picture->width; ++x)
                picture->y[y * picture->luma_stride + x] = source(x, std::min(y, kHeight - 1));
        for (int y = 0; y < picture->height / 2; ++y)
            for (int x = 0; x < picture->width / 2; ++x)
                picture->u[y * picture->chroma_stride + x] =
                    picture->v[y * picture->chroma_stride + x] = 128;
        ASSERT_EQ(orvh_enc_set_frame(encoder, picture, nullptr), 0);
        for (orvh_coded_slice slice{}; orvh_enc_get_slice(encoder, &slice) == 0; slice = {})
            units.emplace_back(slice.data, slice.data + slice.length);
    }
    orvh_enc_close(encoder);
    ASSERT_FALSE(units.empty());

    for (const uint32_t fourcc : {kFourccI420, kFourccRgb565}) {
        SCOPED_TRACE(fourcc);
        OrvexDecoder decoder;
        decoder.setFourcc(fourcc);
        std::vector<Frame*> frames;
        decoder.setFrameCallback([&](Frame* f, void*) { return frames.push_back(f), 0; }, nullptr);
        for (const auto& unit : units) decoder.addNALUnit(9, unit.size(), unit.data());
        ASSERT_FALSE(frames.empty());
        for (Frame* frame : frames) {
            EXPECT_EQ(frame->width, kWidth);
            EXPECT_EQ(frame->height, kHeight);
            if (fourcc == kFourccI420) {
                long error = 0;
                for (int y = 0; y < kHeight; ++y)
                    for (int x = 0; x < kWidth; ++x)
                        error += std::abs(frame->data()[y * kWidth + x] - source(x, y));
                EXPECT_LT(error / (kWidth * kHeight), 4);
            }
            Frame::release(frame);
        }
    }
    log::uninit();
}

}  // namespace
}  // namespace zindrok
