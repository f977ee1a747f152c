#include "client_app/desktop/drivers/video/capture/videoinput/sample_grabber_callback.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client_app/desktop/drivers/video/capture/videoinput/capturer_test_support.h"
#include "client_app/desktop/drivers/video/capture/videoinput/process_pixels.h"
#include "client_app/desktop/drivers/video/capture/videoinput/video_input_device.h"

namespace zindrok::video {
namespace {

// Two rows of two pixels, each pixel's bytes named by row, column and byte.
const std::vector<uint8_t> kTwoByTwo = {0x00, 0x01, 0x02, 0x10, 0x11, 0x12,   // row 0
                                        0x20, 0x21, 0x22, 0x30, 0x31, 0x32};  // row 1

TEST(ProcessPixelsTest, SwapAndFlipAsAsked) {
    struct Case {
        bool swap, flip;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {false, false, kTwoByTwo},
        {true, false, {0x02, 0x01, 0x00, 0x12, 0x11, 0x10, 0x22, 0x21, 0x20, 0x32, 0x31, 0x30}},
        {false, true, {0x20, 0x21, 0x22, 0x30, 0x31, 0x32, 0x00, 0x01, 0x02, 0x10, 0x11, 0x12}},
        {true, true, {0x22, 0x21, 0x20, 0x32, 0x31, 0x30, 0x02, 0x01, 0x00, 0x12, 0x11, 0x10}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(kTwoByTwo.size(), 0xEE);
        processPixels(kTwoByTwo.data(), out.data(), 2, 2, c.swap, c.flip);
        EXPECT_EQ(out, c.expected) << "swap " << c.swap << " flip " << c.flip;
    }
}

class SampleCBTest : public ::testing::Test {
  protected:
    void SetUp() override {
        device_.setSize(2, 2);
        callback_ = device_.sgCallback.get();
        callback_->device = &device_;
        callback_->enabled = true;
        callback_->m_capturer_cb = &capturer_;
    }

    videoInputDevice device_;
    SampleGrabberCallback* callback_ = nullptr;
    RecordingCapturer capturer_{12, false, false};
};

TEST_F(SampleCBTest, CopiesBottomRowFirstAndHandsTheFrameOn) {
    EXPECT_EQ(callback_->SampleCB(0.0, kTwoByTwo.data(), kTwoByTwo.size()), kSampleHandled);
    EXPECT_EQ(callback_->pixels, rowsReversed(kTwoByTwo, 2));
    ASSERT_EQ(capturer_.frameCount(), 1u);
    EXPECT_EQ(capturer_.frames()[0], rowsReversed(kTwoByTwo, 2));
    EXPECT_EQ(capturer_.threadStartedCalls.load(), 1);
    EXPECT_TRUE(callback_->newFrame);
    EXPECT_EQ(callback_->freezeCheck, 1);
}

TEST_F(SampleCBTest, AWrongLengthSampleIsDroppedAndTheNextDelivered) {
    std::vector<uint8_t> longer = kTwoByTwo;
    longer.push_back(0x40);
    testing::internal::CaptureStdout();
    callback_->SampleCB(0.0, longer.data(), longer.size());
    callback_->SampleCB(0.0, kTwoByTwo.data(), kTwoByTwo.size() - 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR: SampleCB() - buffer sizes do not match\n"
              "ERROR: SampleCB() - buffer sizes do not match\n");
    EXPECT_EQ(capturer_.frameCount(), 0u);
    EXPECT_FALSE(callback_->newFrame);
    EXPECT_EQ(callback_->latestBufferLength, 9);

    callback_->SampleCB(0.0, kTwoByTwo.data(), kTwoByTwo.size());
    ASSERT_EQ(capturer_.frameCount(), 1u);
    EXPECT_EQ(capturer_.frames()[0], rowsReversed(kTwoByTwo, 2));
}

TEST_F(SampleCBTest, NothingReachesADecliningOrMissingCapturerButTheFrameCounts) {
    capturer_.setRunning(false);
    EXPECT_EQ(callback_->SampleCB(0.0, kTwoByTwo.data(), kTwoByTwo.size()), kSampleHandled);
    EXPECT_EQ(capturer_.frameCount(), 0u);
    EXPECT_EQ(capturer_.threadStartedCalls.load(), 0);
    EXPECT_TRUE(callback_->newFrame);
    EXPECT_EQ(callback_->pixels, rowsReversed(kTwoByTwo, 2));

    callback_->m_capturer_cb = nullptr;
    callback_->newFrame = false;
    EXPECT_EQ(callback_->SampleCB(0.0, kTwoByTwo.data(), kTwoByTwo.size()), kSampleHandled);
    EXPECT_TRUE(callback_->newFrame);
}

TEST_F(SampleCBTest, ADisabledCallbackIgnoresSamples) {
    callback_->enabled = false;
    EXPECT_EQ(callback_->SampleCB(0.0, kTwoByTwo.data(), kTwoByTwo.size()), kSampleIgnored);
    EXPECT_EQ(capturer_.frameCount(), 0u);
    EXPECT_FALSE(callback_->newFrame);
}

TEST(VideoInputDeviceTest, SizeIsSetOnceAndAFreshRecordTearsDownQuietly) {
    videoInputDevice device;
    device.setSize(4, 2);
    device.setSize(8, 8);
    EXPECT_EQ(device.width, 4);
    EXPECT_EQ(device.videoSize, 24);
    EXPECT_EQ(device.sgCallback->pixels.size(), 24u);
    device.teardown();
    EXPECT_EQ(device.sgCallback, nullptr);
}

}  // namespace
}  // namespace zindrok::video
