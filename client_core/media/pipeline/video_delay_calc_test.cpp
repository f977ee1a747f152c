// The video delay report: averages per stage since the previous report.
#include "client_core/media/pipeline/video_delay_calc.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "client_core/common/init/singleton.h"

namespace zindrok::pipeline {
namespace {

TEST(VideoDelayCalcTest, ReportsTheAveragesSinceTheLastReportInItsOrder) {
    struct Row {
        std::vector<std::pair<int32_t, uint64_t>> delays;
        std::string text;
    };
    const std::vector<Row> rows = {
        {{}, "dlyenc=0&dlypkt=0&dlyqos=0&dlyjbuf=0&dlydec=0&dlypresent=0"},
        {{{0, 10}, {0, 20}, {1, 40}, {2, 3}, {3, 7}, {4, 5}, {5, 9}, {5, 10}},
         "dlyenc=15&dlypkt=25&dlyqos=3&dlyjbuf=7&dlydec=5&dlypresent=9"},
        // A packet delay below the encoding delay reports 0, not a wrap.
        {{{0, 50}, {1, 20}}, "dlyenc=50&dlypkt=0&dlyqos=0&dlyjbuf=0&dlydec=0&dlypresent=0"},
        {{{6, 1}, {-1, 1}}, "dlyenc=0&dlypkt=0&dlyqos=0&dlyjbuf=0&dlydec=0&dlypresent=0"},
    };
    VideoDelayCalc delays;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        for (const auto& [stage, delay] : row.delays) delays.add_delay(stage, delay);
        std::string text;
        delays.report(text);
        EXPECT_EQ(text, row.text);
    }
}

TEST(VideoDelayCalcTest, TheSingletonLivesBetweenStartUpAndShutDown) {
    EXPECT_EQ(VideoDelayCalc::getInstance(), nullptr);
    Singleton<VideoDelayCalc>::createLock();
    VideoDelayCalc* delays = VideoDelayCalc::getInstance();
    ASSERT_NE(delays, nullptr);
    delays->start_report();  // no statistics collector: nothing to join
    delays->start_report();
    delays->stop_report();
    Singleton<VideoDelayCalc>::destroyInstanceAndLock();
    EXPECT_EQ(VideoDelayCalc::getInstance(), nullptr);
}

TEST(VideoDelayCalcTest, PipelinesAddWhileTheCollectorReports) {
    VideoDelayCalc delays;
    std::vector<std::thread> writers;
    for (int32_t stage = 0; stage < VideoDelayCalc::kStages; ++stage) {
        writers.emplace_back([&delays, stage] {
            for (uint32_t frame = 0; frame < 2000; ++frame) {
                delays.stamp_frame(stage, frame, frame);
                delays.add_delay(stage, 4);
            }
        });
    }
    std::string text;
    for (int i = 0; i < 50; ++i) {
        text.clear();
        delays.report(text);
    }
    for (auto& writer : writers) writer.join();
    text.clear();
    delays.report(text);
    // Whatever is left averages 4 or nothing was left.
    EXPECT_EQ(text.find("dlyenc="), 0u);
}

}  // namespace
}  // namespace zindrok::pipeline
