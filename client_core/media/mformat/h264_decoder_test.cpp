#include "client_core/media/mformat/h264_decoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_core/media/mformat/frame.h"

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

}  // namespace
}  // namespace zindrok
