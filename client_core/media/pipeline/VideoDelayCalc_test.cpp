#include "client_core/media/pipeline/VideoDelayCalc.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "client_base/sys/clock.h"

namespace zindrok::pipeline {
namespace {

class VideoDelayCalcTest : public ::testing::Test {
  protected:
    void SetUp() override { clock_.install(); }
    std::string report() {
        std::string text;
        calc_.report(text);
        return text;
    }
    pr::fake_clock clock_;
    VideoDelayCalc calc_;
};

TEST_F(VideoDelayCalcTest, ReportsAveragesOncePerReportWithZerosForEmptyStages) {
    EXPECT_EQ(report(), "dlyenc=0&dlypkt=0&dlyqos=0&dlyjbuf=0&dlydec=0&dlypresent=0");

    struct Item {
        VideoDelayCalc::Stage stage;
        uint64_t key;
        int64_t start_at;
        int64_t finish_at;
    };
    // Stage 2: 10 and 21 ms average 15; stage 3: 7; stage 5: 3 and 4 average 3
    // (whole milliseconds); stage 1 without stage 0 is the packetising figure.
    const std::vector<Item> items = {
        {VideoDelayCalc::kQos, 1, 0, 10},         {VideoDelayCalc::kQos, 2, 5, 26},
        {VideoDelayCalc::kJitterBuffer, 9, 0, 7}, {VideoDelayCalc::kPresent, 4, 10, 13},
        {VideoDelayCalc::kPresent, 5, 10, 14},    {VideoDelayCalc::kPacketize, 77, 0, 40},
    };
    const int64_t base = pr::steady_ms();
    for (int64_t t = 0; t <= 40; ++t) {
        for (const Item& item : items) {
            if (item.start_at == t) calc_.start_item(item.stage, item.key);
            if (item.finish_at == t) calc_.finish_item(item.stage, item.key);
        }
        clock_.advance(1);
    }
    EXPECT_EQ(pr::steady_ms() - base, 41);
    EXPECT_EQ(report(), "dlyenc=0&dlypkt=40&dlyqos=15&dlyjbuf=7&dlydec=0&dlypresent=3");
    // Every report covers the time since the previous one.
    EXPECT_EQ(report(), "dlyenc=0&dlypkt=0&dlyqos=0&dlyjbuf=0&dlydec=0&dlypresent=0");
}

TEST_F(VideoDelayCalcTest, EncodingTimeIsTakenOffThePacketisingFigure) {
    calc_.start_item(VideoDelayCalc::kEncode, 1);
    calc_.start_item(VideoDelayCalc::kPacketize, 1);
    clock_.advance(30);
    calc_.finish_item(VideoDelayCalc::kEncode, 1);
    clock_.advance(10);
    calc_.finish_item(VideoDelayCalc::kPacketize, 1);
    EXPECT_EQ(report(), "dlyenc=30&dlypkt=10&dlyqos=0&dlyjbuf=0&dlydec=0&dlypresent=0");
    // Encoding longer than the whole stage gives 0, not a wrapped number.
    calc_.start_item(VideoDelayCalc::kEncode, 2);
    calc_.start_item(VideoDelayCalc::kPacketize, 2);
    calc_.finish_item(VideoDelayCalc::kPacketize, 2);
    clock_.advance(5);
    calc_.finish_item(VideoDelayCalc::kEncode, 2);
    EXPECT_EQ(report(), "dlyenc=5&dlypkt=0&dlyqos=0&dlyjbuf=0&dlydec=0&dlypresent=0");
}

TEST_F(VideoDelayCalcTest, DoubleStartCountsOnceFromTheSecondAndUnstartedFinishesCountNothing) {
    calc_.start_item(VideoDelayCalc::kDecode, 8);
    clock_.advance(100);
    calc_.start_item(VideoDelayCalc::kDecode, 8);
    clock_.advance(6);
    calc_.finish_item(VideoDelayCalc::kDecode, 8);
    calc_.finish_item(VideoDelayCalc::kDecode, 8);  // already finished
    calc_.finish_item(VideoDelayCalc::kDecode, 9);  // never started
    EXPECT_EQ(calc_.average(VideoDelayCalc::kDecode), 6u);

    // Erased items are not counted when they finish later.
    for (uint64_t key = 10; key < 20; ++key) calc_.start_item(VideoDelayCalc::kQos, key);
    calc_.erase_items(VideoDelayCalc::kQos, 10, 18);
    clock_.advance(50);
    for (uint64_t key = 10; key < 20; ++key) calc_.finish_item(VideoDelayCalc::kQos, key);
    EXPECT_EQ(calc_.average(VideoDelayCalc::kQos), 50u);
    calc_.reset_stage(VideoDelayCalc::kQos);
    EXPECT_EQ(calc_.average(VideoDelayCalc::kQos), 0u);
    // Stages outside the table are ignored.
    calc_.start_item(static_cast<VideoDelayCalc::Stage>(6), 1);
    calc_.finish_item(static_cast<VideoDelayCalc::Stage>(-1), 1);
}

TEST_F(VideoDelayCalcTest, StartAndStopAreIdempotent) {
    EXPECT_FALSE(calc_.active());
    calc_.stop();
    calc_.start();
    calc_.start();
    EXPECT_TRUE(calc_.active());
    calc_.stop();
    EXPECT_FALSE(calc_.active());
}

TEST_F(VideoDelayCalcTest, OneStageStartedAndFinishedOnDifferentThreads) {
    constexpr uint64_t kItems = 5000;
    std::thread starter([&] {
        for (uint64_t key = 0; key < kItems; ++key) calc_.start_item(VideoDelayCalc::kPresent, key);
    });
    std::thread reporter([&] {
        for (int i = 0; i < 50; ++i) report();
    });
    starter.join();
    reporter.join();
    std::thread finisher([&] {
        for (uint64_t key = 0; key < kItems; ++key)
            calc_.finish_item(VideoDelayCalc::kPresent, key);
    });
    finisher.join();
    EXPECT_EQ(calc_.average(VideoDelayCalc::kPresent), 0u);
}

TEST(VideoDelayCalcSingleton, MadeOnFirstUseBetweenInitializeAndShutdown) {
    EXPECT_EQ(VideoDelayCalc::getInstance(), nullptr);
    VideoDelayCalc::initialize();
    VideoDelayCalc* first = VideoDelayCalc::getInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(VideoDelayCalc::getInstance(), first);
    VideoDelayCalc::shutdown();
    EXPECT_EQ(VideoDelayCalc::getInstance(), nullptr);
}

}  // namespace
}  // namespace zindrok::pipeline
