#include "client_core/media/pipeline/media_pipeline.h"

#include <gtest/gtest.h>

#include "client_core/media/voip/voip_test_doubles.h"

namespace zindrok::pipeline {
namespace {

class CountingPipeline : public MediaPipeline {
  public:
    using MediaPipeline::MediaPipeline;
    void stop() override { markStopped(); }
    bool handle_negotiation_done(std::shared_ptr<qos::QOSController> qos) override {
        ++negotiations;
        result = MediaPipeline::handle_negotiation_done(std::move(qos));
        return result;
    }
    bool has_front_end() {
        lock_.lock();
        const bool present = static_cast<bool>(qos_);
        lock_.unlock();
        return present;
    }
    int negotiations = 0;
    bool result = false;
};

TEST(MediaPipeline, StartsOnceUntilStopped) {
    auto pipeline = std::make_shared<CountingPipeline>("call");
    EXPECT_EQ(pipeline->name(), "call");
    EXPECT_EQ(pipeline->state(), MediaPipeline::kNew);
    voip::testing::LinkedFrontEnds links;
    const auto& front_end = links.near_end();
    pipeline->negotiationDone(front_end);
    pipeline->negotiationDone(front_end);
    EXPECT_EQ(pipeline->negotiations, 1);
    EXPECT_TRUE(pipeline->result);
    EXPECT_EQ(pipeline->state(), MediaPipeline::kStarted);
    pipeline->stop();
    EXPECT_EQ(pipeline->state(), MediaPipeline::kStopped);
    EXPECT_FALSE(pipeline->has_front_end());
    pipeline->negotiationDone(front_end);
    EXPECT_EQ(pipeline->negotiations, 2);
    EXPECT_EQ(pipeline->state(), MediaPipeline::kStarted);
}

TEST(MediaPipeline, StopsBeforeStartAndRefusesAnEmptyFrontEnd) {
    auto pipeline = std::make_shared<CountingPipeline>("call");
    pipeline->markStopped();
    EXPECT_EQ(pipeline->state(), MediaPipeline::kStopped);
    pipeline->negotiationDone(nullptr);
    EXPECT_EQ(pipeline->negotiations, 1);
    EXPECT_FALSE(pipeline->result);
    EXPECT_FALSE(pipeline->has_front_end());
    // The state is started whatever the negotiation answered.
    EXPECT_EQ(pipeline->state(), MediaPipeline::kStarted);
}

}  // namespace
}  // namespace zindrok::pipeline
