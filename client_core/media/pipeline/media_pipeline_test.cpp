#include "client_core/media/pipeline/media_pipeline.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "client_base/testing/eventually.h"
#include "client_core/common/network/buffer.h"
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

TEST(MediaPipeline, ControlTextsCrossTheCallsChannelByType) {
    voip::testing::LinkedFrontEnds links;
    auto near = std::make_shared<CountingPipeline>("near");
    auto far = std::make_shared<CountingPipeline>("far");
    std::mutex lock;
    std::string heard;  // guarded by lock
    // Without a front end nothing is registered or sent.
    far->registerPacketHandler([](const network::buffer&) { FAIL() << "no channel yet"; }, 122);
    near->sendPacket("lost", 122);
    near->negotiationDone(links.near_end());
    far->negotiationDone(links.far_end());
    far->registerPacketHandler(
        [&](const network::buffer& packet) {
            std::lock_guard<std::mutex> hold(lock);
            heard += std::string(packet.data(), packet.size()) + ";";
        },
        122);
    near->sendPacket("start", 122);
    near->sendPacket("other type", 131);
    near->sendPacket("again", 122);
    EXPECT_TRUE(vemba_testing::eventually([&] {
        std::lock_guard<std::mutex> hold(lock);
        return heard == "start;again;";
    })) << heard;
    near->stop();
    far->stop();
}

}  // namespace
}  // namespace zindrok::pipeline
