#include "client_core/common/qos/NetworkStatStrategies.h"

#include <gtest/gtest.h>

#include "client_core/common/qos/FeedbackWire.h"
#include "client_core/common/qos/QCTypes.h"
#include "client_core/common/qos/qos_test_support.h"
#include "client_core/media/dynamic_cfg/DynamicCfg.h"

namespace zindrok::qos {
namespace {

class StrategyTest : public testing::QosTest {
  protected:
    void TearDown() override {
        init::DynamicCfg::shutdown();
        QosTest::TearDown();
    }
    network::buffer feedback(uint32_t seq, uint32_t rtt) {
        QCFeedbackProto f;
        f.set_seq(seq);
        f.set_acked_seq(0);
        f.set_rtt(rtt);
        network::buffer b;
        EXPECT_TRUE(serialize_message(f, b));
        return b;
    }
};

TEST_F(StrategyTest, FactoryKeepsTheStrategyNumberAcrossCalls) {
    init::DynamicCfg::init();
    auto* cfg = init::DynamicCfg::getInstance();
    struct Step {
        const char* value;  // nullptr: key absent
        int32_t number;
        bool s1, s2;
    };
    const Step steps[] = {{"2", 2, false, true},
                          {nullptr, 2, false, true},
                          {"1", 1, true, false},
                          {"7", 7, false, false},
                          {nullptr, 7, false, false}};
    for (const Step& step : steps) {
        init::DynamicCfg::init();
        cfg = init::DynamicCfg::getInstance();
        if (step.value != nullptr) cfg->set_cfg_attr("netstat_strategy", step.value, 0);
        auto stat = create_network_stat(nullptr, nullptr);
        EXPECT_EQ(netstat_strategy(), step.number);
        EXPECT_EQ(static_cast<bool>(std::dynamic_pointer_cast<NetworkStatS1>(stat)), step.s1);
        EXPECT_EQ(static_cast<bool>(std::dynamic_pointer_cast<NetworkStatS2>(stat)), step.s2);
        std::string metrics;
        stat->get_quality_metrics(metrics);
        EXPECT_EQ(metrics.rfind("nsalgo=" + std::to_string(step.number), 0), 0u) << metrics;
    }
}

TEST_F(StrategyTest, S1LearnsTheBaseFromTheAudioOnlyPart) {
    auto s1 = std::make_shared<NetworkStatS1>(nullptr, nullptr);
    for (uint32_t seq = 1; seq <= 10; ++seq) s1->on_recv_feedback(feedback(seq, 170 + 2 * seq));
    // Ten round trips averaging 181; the video part adds none: a round trip
    // of 600 is "huge rtt" (the fixed base of 500 would call it "default").
    ASSERT_EQ(s1->init_stream(QC_STREAM_VIDEO, QC_DIR_RECV), QC_OK);
    s1->on_recv_feedback(feedback(11, 600));
    ASSERT_EQ(s1->rtt(), 600u);
    ASSERT_GT(s1->send_delay(), 200);
    int32_t code = 0;
    std::string reason;
    EXPECT_EQ(s1->get_cong_state(code, reason), 3);
    EXPECT_EQ(code, 20100000);
    EXPECT_EQ(reason, "huge rtt");
}

TEST_F(StrategyTest, S2LearnsTheSmallestRecentRoundTripsAfterOneSecond) {
    auto s2 = std::make_shared<NetworkStatS2>(nullptr, nullptr);
    s2->on_recv_feedback(feedback(1, 300));
    EXPECT_TRUE(s2->learning());
    EXPECT_EQ(s2->baseline_rtt(), 300u);
    s2->on_recv_feedback(feedback(2, 200));
    EXPECT_EQ(s2->baseline_rtt(), 200u);
    clock_.advance(1001);
    s2->on_recv_feedback(feedback(3, 250));
    EXPECT_FALSE(s2->learning());
    EXPECT_EQ(s2->baseline_rtt(), 200u);
    int32_t code = 0;
    std::string reason;
    // 250 is not below the base of 200: "default".
    EXPECT_EQ(s2->get_cong_state(code, reason), 1);
    EXPECT_EQ(code, 30000000);
    // Entries older than 8 s go at the next prune; the next sample refills.
    clock_.advance(9000);
    s2->on_recv_feedback(feedback(4, 400));
    EXPECT_EQ(s2->baseline_rtt(), 400u);
}

TEST_F(StrategyTest, S3ScoresRatesAndSelectsTheBestLearnedBin) {
    init::DynamicCfg::init();
    init::DynamicCfg::getInstance()->set_cfg_attr("netstat_strategy", "3", 0);
    auto stat = create_network_stat(nullptr, nullptr);
    auto s3 = std::dynamic_pointer_cast<NetworkStatS3>(stat);
    ASSERT_TRUE(s3);
    EXPECT_EQ(netstat_strategy(), 3);
    EXPECT_EQ(s3->calc_score(400, 20000, 400, 0), 371200);
    EXPECT_EQ(s3->calc_score(2001, 20000, 400, 0), 0);
    EXPECT_EQ(s3->calc_score(400, 2999, 400, 0), 0);
    // One lost packet costs 6400.
    EXPECT_EQ(s3->calc_score(400, 20000, 400, 1), 371200 - 6400);
    EXPECT_DOUBLE_EQ(NetworkStatS3::decay(6000), 0.9375 * 0.9375 * 0.9375);
    EXPECT_DOUBLE_EQ(NetworkStatS3::decay(0), 1.0);
    EXPECT_EQ(s3->selected_rate(), 20000u);
    EXPECT_EQ(s3->get_base_rtt(), 500u);

    // Three seconds at 40000 B/s with a round trip of 1500 (no feedback yet):
    // the bin one above (42000) is learned, the next one borrows it and
    // scores higher.
    for (int i = 0; i < 150; ++i) {
        clock_.advance(20);
        s3->on_bytes_sent(800);
    }
    EXPECT_EQ(s3->selected_rate(), 44000u);
    int32_t code = 0;
    std::string reason;
    EXPECT_EQ(s3->limit_max_rate(0, 0, 60000, 5, code, reason), 44000u);
    EXPECT_EQ(code, 161);
    EXPECT_EQ(reason, " Historical stats");
}

TEST_F(StrategyTest, S4IsS3WithTheLearnedBase) {
    init::DynamicCfg::init();
    init::DynamicCfg::getInstance()->set_cfg_attr("netstat_strategy", "4", 0);
    auto s4 = std::dynamic_pointer_cast<NetworkStatS4>(create_network_stat(nullptr, nullptr));
    ASSERT_TRUE(s4);
    s4->on_recv_feedback(feedback(1, 200));
    clock_.advance(1001);
    s4->on_recv_feedback(feedback(2, 250));
    EXPECT_FALSE(s4->learning());
    EXPECT_EQ(s4->baseline_rtt(), 200u);
    int32_t code = 0;
    std::string reason;
    EXPECT_EQ(s4->get_cong_state(code, reason), 1);
    EXPECT_EQ(code, 40000000);
}

}  // namespace
}  // namespace zindrok::qos
