#include "client_core/media/pipeline/frame_presenter.h"

#include <gtest/gtest.h>

#include <string>

#include "client_core/common/qos/qos_test_support.h"
#include "client_core/media/mformat/frame.h"
#include "client_core/media/mformat/h264_decoder.h"
#include "client_core/media/pipeline/render_test_support.h"

namespace zindrok {
namespace {

using testing::CollectingRenderer;

class FramePresenterTest : public qos::testing::QosTest {
  protected:
    void SetUp() override {
        QosTest::SetUp();
        log::configFromString("FramePresenter=trace");
        presenter_.setRenderer(&renderer_);
        ASSERT_EQ(presenter_.start(), 0);
    }
    void TearDown() override {
        presenter_.stop();
        QosTest::TearDown();
    }
    Frame* picture(uint32_t timestamp, unsigned width = 32, unsigned height = 16) {
        Frame* f = Frame::create(width, height, kFourccRgb565);
        EXPECT_NE(f, nullptr);
        f->timestamp = timestamp;
        return f;
    }
    // Lets the presenter reach its next timed wait.
    void settle() { pr::fake_clock::wait_for_sleepers(1); }

    CollectingRenderer renderer_{kFourccRgb565};
    FramePresenter presenter_;
};

TEST_F(FramePresenterTest, TheFirstFrameIsShownTenMillisecondsAfterItArrives) {
    presenter_.addFrame(picture(90000));
    settle();
    clock_.advance(9);
    settle();
    EXPECT_EQ(renderer_.count(), 0u);
    clock_.advance(1);
    ASSERT_TRUE(renderer_.waitFor(1));
}

TEST_F(FramePresenterTest, AFrameDueInHalfASecondIsShownAfter150Ms) {
    presenter_.addFrame(picture(90000));
    settle();
    clock_.advance(10);
    ASSERT_TRUE(renderer_.waitFor(1));
    presenter_.addFrame(picture(90000 + 45000));  // due 500 ms after the first
    settle();
    clock_.advance(149);
    settle();
    EXPECT_EQ(renderer_.count(), 1u);
    clock_.advance(1);
    ASSERT_TRUE(renderer_.waitFor(2));
    EXPECT_TRUE(qos::testing::logged("adjust delay by -350, now delay is 150"));
}

TEST_F(FramePresenterTest, AGrowingQueueIsShownAtOnceAndPixelFramesStopAtTen) {
    presenter_.addFrame(picture(90000));
    settle();  // waiting 10 ms on the first frame, which stays queued
    for (uint32_t i = 1; i < 10; ++i) presenter_.addFrame(picture(90000 + 3600 * i));
    presenter_.addFrame(picture(90000 + 3600 * 10));
    EXPECT_TRUE(
        qos::testing::logged("addFrame: queue reached limit (10), skipping frame pts=126000"));
    clock_.advance(10);
    // The next frames are due 40 ms apart, but with more than two queued each
    // is shown at once.
    ASSERT_TRUE(renderer_.waitFor(8));
    EXPECT_TRUE(qos::testing::logged("adjust delay by -40, now delay is 0, avg"));
}

TEST_F(FramePresenterTest, APortraitFrameIsTurnedToLandscape) {
    presenter_.addFrame(picture(90000, 240, 320));
    settle();
    clock_.advance(10);
    ASSERT_TRUE(renderer_.waitFor(1));
    const auto shown = renderer_.pictures();
    EXPECT_EQ(shown[0].width, 320);
    EXPECT_EQ(shown[0].height, 240);
    EXPECT_EQ(shown[0].stride, 640);
}

TEST_F(FramePresenterTest, TheFrameRateReportCountsPresentedFrames) {
    std::string text;
    presenter_.getFrameRate(text);
    EXPECT_EQ(text, "prsfps=0.0");  // the loop set its start this millisecond
    for (int i = 0; i < 15; ++i) {
        presenter_.addFrame(picture(90000));
        if (i == 0) {
            settle();
            clock_.advance(10);
        }
        ASSERT_TRUE(renderer_.waitFor(static_cast<size_t>(i + 1)));
    }
    clock_.advance(990);
    text.clear();
    presenter_.getFrameRate(text);
    EXPECT_EQ(text, "prsfps=15.0");
    text.clear();
    presenter_.getFrameRate(text);
    EXPECT_EQ(text, "prsfps=0.0");
}

TEST_F(FramePresenterTest, FramesAddedWhileStoppedAreReleased) {
    presenter_.stop();
    Frame* frame = picture(90000);
    const size_t free_before = video::FrameAllocator::getInstance()->freeCount();
    presenter_.addFrame(frame);
    EXPECT_EQ(video::FrameAllocator::getInstance()->freeCount(), free_before + 1);
    EXPECT_TRUE(qos::testing::logged("addFrame: presenter thread has not been started"));
}

TEST_F(FramePresenterTest, NaluFramesPassThePixelLimitButNotTheQueueCap) {
    presenter_.addFrame(picture(90000));
    settle();
    for (uint32_t i = 0; i < FramePresenter::kNaluFrameLimit + 5; ++i) {
        Frame* nal = Frame::createNALUFrame(16);
        nal->timestamp = 90000 + 3600 * (i + 1);
        presenter_.addFrame(nal);
    }
    EXPECT_EQ(qos::testing::count_logged("addFrame: queue reached size 150"), 6);
    EXPECT_FALSE(qos::testing::logged("queue reached limit (10)"));
}

}  // namespace
}  // namespace zindrok
