#include "client_core/media/pipeline/low_bandwidth_trigger.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "client_core/common/qos/qos_test_support.h"

namespace zindrok::pipeline {
namespace {

class LowBandwidthTriggerTest : public qos::testing::QosTest {
  protected:
    void SetUp() override {
        QosTest::SetUp();
        log::configFromString("LowBandwidthTrigger=trace");
        trigger_.setCallback(
            [this](bool high, int32_t average) { reports_.emplace_back(high, average); });
    }
    // Feeds `value` every 200 ms, `count` times.
    void feed(int32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            clock_.advance(200);
            trigger_.setValue(value);
        }
    }

    LowBandwidthTrigger trigger_;
    std::vector<std::pair<bool, int32_t>> reports_;
};

TEST_F(LowBandwidthTriggerTest, DefaultsWaitFiveSecondsThenReportEachCrossingOnce) {
    trigger_.start();
    feed(50000, 24);  // 4800 ms: still warming up
    EXPECT_TRUE(reports_.empty());
    EXPECT_FALSE(qos::testing::logged("Starting bandwidth tracking"));
    feed(50000, 1);
    EXPECT_TRUE(qos::testing::logged("Starting bandwidth tracking"));
    feed(50000, 20);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_FALSE(reports_[0].first);
    EXPECT_LT(reports_[0].second, 70000);
    EXPECT_GE(reports_[0].second, 50000);
    feed(89000, 20);  // between the thresholds: nothing
    EXPECT_EQ(reports_.size(), 1u);
    feed(120000, 20);
    ASSERT_EQ(reports_.size(), 2u);
    EXPECT_TRUE(reports_[1].first);
    EXPECT_GE(reports_[1].second, 90000);
    EXPECT_TRUE(qos::testing::logged("Reporting LOW level"));
    EXPECT_TRUE(qos::testing::logged("Reporting HIGH level"));
}

TEST_F(LowBandwidthTriggerTest, InvertedForRoundTripsReportsLowOnLongAndHighOnShort) {
    trigger_.setThresholds(900, 1200, true);
    trigger_.setStartDelay(0);
    trigger_.start();
    feed(1500, 20);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_FALSE(reports_[0].first);
    EXPECT_GE(reports_[0].second, 1200);
    EXPECT_TRUE(qos::testing::logged("Reporting LOW level"));
    feed(100, 20);
    ASSERT_EQ(reports_.size(), 2u);
    EXPECT_TRUE(reports_[1].first);
    EXPECT_LT(reports_[1].second, 900);
    EXPECT_TRUE(qos::testing::logged("Reporting HIGH level"));
}

TEST_F(LowBandwidthTriggerTest, StopReportsHighOnceAndValuesAfterItAreIgnored) {
    trigger_.start();
    trigger_.stop();
    trigger_.setThresholds(900, 1200, true);
    trigger_.start();
    trigger_.stop();
    ASSERT_EQ(reports_.size(), 2u);
    EXPECT_EQ(reports_[0], std::make_pair(true, 200000));
    EXPECT_EQ(reports_[1], std::make_pair(true, 1));
    feed(100000, 50);
    EXPECT_EQ(reports_.size(), 2u);
}

TEST_F(LowBandwidthTriggerTest, ValuesInOneMillisecondDoNotDivideByZero) {
    trigger_.setStartDelay(0);
    trigger_.start();
    clock_.advance(3000);                                // the prefilled window lies in the past
    for (int i = 0; i < 11; ++i) trigger_.setValue(10);  // all at one time
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0], std::make_pair(false, 10));
}

}  // namespace
}  // namespace zindrok::pipeline
