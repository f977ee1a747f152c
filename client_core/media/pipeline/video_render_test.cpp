#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/network/test_support.h"
#include "client_core/common/qos/QOSController.h"
#include "client_core/common/qos/qos_test_support.h"
#include "client_core/media/dynamic_cfg/DynamicCfg.h"
#include "client_core/media/jitterbuf/rtp_test_packets.h"
#include "client_core/media/mformat/control_text.h"
#include "client_core/media/mformat/frame.h"
#include "client_core/media/mformat/h264_decoder.h"
#include "client_core/media/pipeline/render_test_support.h"
#include "client_core/media/pipeline/video_rate_controller.h"
#include "client_core/media/pipeline/video_render_media_pipeline.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"

namespace zindrok::pipeline {
namespace {

using network::testing::run_on_poll;
using testing::CollectingRenderer;

size_t g_linesBefore = 0;

int countLogged(const std::string& part) {
    int n = 0;
    const std::vector<std::string> lines = network::testing::log_lines();
    for (size_t i = g_linesBefore; i < lines.size(); ++i)
        n += lines[i].find(part) != std::string::npos;
    return n;
}

class VideoRenderTest : public network::testing::FakeClockNetworkTest {
  protected:
    void SetUp() override {
        FakeClockNetworkTest::SetUp();
        g_linesBefore = network::testing::log_lines().size();
        log::configFromString(
            "engine_render=trace,video_pipeline_render=trace,LowBandwidthTrigger=trace");
        stub_ = network::QCStubChannel::create(service_);
        impl_ = qos::testing::attach_recording_impl(stub_);
        qc_ = qos::QOSController::create(service_, stub_);
        inbox_ = std::make_unique<testing::JingleInbox>();
        init::DynamicCfg::init();
        VideoRateController::create();
    }
    void TearDown() override {
        if (pipeline_) pipeline_->stop();
        pipeline_.reset();
        for (driver::GenericDriver* d : registered_) driver::unregisterDriver(d);
        VideoRateController::destroy();
        init::DynamicCfg::shutdown();
        inbox_.reset();
        qc_.reset();
        stub_->close();
        FakeClockNetworkTest::TearDown();
    }
    // A renderer that lives until the end of the test.
    CollectingRenderer& makeRenderer(bool init_result = true) {
        renderers_.push_back(std::make_unique<CollectingRenderer>(kFourccRgb565, init_result));
        return *renderers_.back();
    }
    void registerRenderer(driver::GenericDriver* renderer) {
        ASSERT_EQ(driver::registerDriver(renderer), 0);
        registered_.push_back(renderer);
    }
    void makePipeline() {
        // Made as the factory makes it; the factory's getter would link the
        // audio pipeline, which these tests leave out.
        pipeline_ = std::make_shared<VideoRenderMediaPipeline>("peer@vemba");
        ASSERT_TRUE(pipeline_);
    }
    void sendChannelChange(uint32_t target, uint32_t seq) {
        const std::vector<uint8_t> text =
            mformat::formatControlText(mformat::kChannelChangeKeyword, target, seq);
        const std::string bytes(text.begin(), text.end());
        for (int i = 0; i < 3; ++i) run_on_poll(service_, [&] { impl_->deliver(130, bytes); });
    }

    std::shared_ptr<network::QCStubChannel> stub_;
    std::shared_ptr<qos::testing::RecordingImpl> impl_;
    std::shared_ptr<qos::QOSController> qc_;
    std::unique_ptr<testing::JingleInbox> inbox_;
    std::shared_ptr<VideoRenderMediaPipeline> pipeline_;
    std::vector<std::unique_ptr<CollectingRenderer>> renderers_;
    std::vector<driver::GenericDriver*> registered_;
};

TEST_F(VideoRenderTest, BandwidthLevelsPostTheirMessageTypesWithTheValueAndTheSessionName) {
    makePipeline();
    pipeline_->notifyBandwidthChange(0, 1300);
    pipeline_->notifyBandwidthChange(1, 1);
    pipeline_->notifyBandwidthChange(7, 450);
    ASSERT_TRUE(inbox_->waitFor(3));
    const auto messages = inbox_->messages();
    const int expected_types[] = {10072, 10074, 10074};
    const int expected_kbps[] = {1300, 1, 450};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(static_cast<int>(messages[i]->type()), expected_types[i]);
        const xmpp::BandwidthPayload* payload =
            i == 0
                ? &std::static_pointer_cast<xmpp::CatalogueMessage<10072>>(messages[i])->payload()
                : &std::static_pointer_cast<xmpp::CatalogueMessage<10074>>(messages[i])->payload();
        EXPECT_EQ(payload->kbps(), expected_kbps[i]);
        EXPECT_EQ(payload->bandwidth_text(), "peer@vemba");
    }
}

TEST_F(VideoRenderTest, StartingTwiceChangesNothingAndPacketsNeedAStartedEngine) {
    CollectingRenderer& renderer = makeRenderer();
    registerRenderer(&renderer);
    VideoRenderEngine engine;
    EXPECT_TRUE(engine.addRTPPacket(testing::rtpPacket(1, 0, testing::nalUnit(7))));
    EXPECT_EQ(countLogged("Video render engine is not started. Call start()."), 1);
    ASSERT_EQ(engine.start(nullptr), 0);
    EXPECT_EQ(engine.start(nullptr), 0);
    EXPECT_EQ(renderer.inits(), 1);
    EXPECT_EQ(countLogged("VideoRenderEngine is already started"), 1);
    EXPECT_FALSE(engine.addRTPPacket(testing::rtpPacket(2, 0, testing::nalUnit(7))));
    engine.setNetworkChannel(qc_);
    EXPECT_EQ(countLogged("setNetworkChannel: the engine is already started, won't set"), 1);
    engine.stop();
    EXPECT_EQ(renderer.clears(), 1);
    EXPECT_TRUE(engine.addRTPPacket(testing::rtpPacket(3, 0, testing::nalUnit(7))));
    // A stopped engine starts again.
    ASSERT_EQ(engine.start(nullptr), 0);
    engine.stop();
}

TEST_F(VideoRenderTest, StartFailsWithoutARendererOrWhenItsInitFails) {
    VideoRenderEngine engine;
    EXPECT_EQ(engine.start(nullptr), 1);
    EXPECT_EQ(countLogged("Video render driver has not been registered"), 1);

    CollectingRenderer& refusing = makeRenderer(false);
    EXPECT_EQ(engine.start(&refusing), 1);
    EXPECT_EQ(countLogged("can't initialize renderer, error=1"), 1);
    EXPECT_FALSE(engine.started());
    EXPECT_TRUE(engine.addRTPPacket(testing::rtpPacket(1, 0, testing::nalUnit(7))));
    EXPECT_EQ(refusing.clears(), 0);
}

// A renderer that decodes by itself: the engine hands it NAL units.
class CollectingH264Renderer : public video::H264Renderer {
  public:
    bool init() override { return true; }
    uint32_t getFormat() override { return kFourccNalu; }
    void clear() override {}
    void render(uint32_t, int, size_t, const unsigned char*) override {}
};

TEST_F(VideoRenderTest, TheH264RendererIsFoundButTheSoftwareDecoderKeepsTheRawRenderer) {
    static CollectingH264Renderer h264;
    registerRenderer(&h264);
    VideoRenderEngine engine;
    // Only the H.264 renderer: a software decoder needs the raw one.
    EXPECT_EQ(engine.start(nullptr), 1);
    EXPECT_EQ(countLogged("Found H264 render driver"), 1);
    EXPECT_EQ(countLogged("Video render driver has not been registered"), 1);
    // Given directly, it gets the pass-through decoder.
    ASSERT_EQ(engine.start(&h264), 0);
    engine.stop();
}

TEST_F(VideoRenderTest, ANegotiatedHardwareDecoderWithoutTheH264RendererFailsTheStart) {
    registerRenderer(&makeRenderer());
    init::DynamicCfg* config = init::DynamicCfg::getInstance();
    config->set_extended_cfgs({{"videodec", "1"}});
    config->set_exchange_state(init::DynamicCfg::kExtendedSettled);
    VideoRenderEngine engine;
    EXPECT_EQ(engine.start(nullptr), 1);
    EXPECT_EQ(countLogged("Using raw frame render driver"), 1);
    EXPECT_EQ(countLogged("can't create video decoder"), 1);
    EXPECT_FALSE(engine.started());
    // The software commands 0 and 2 start.
    config->set_extended_cfgs({{"videodec", "2"}});
    EXPECT_EQ(engine.start(nullptr), 0);
    engine.stop();
}

TEST_F(VideoRenderTest, NegotiationBindsTheFrontEndAndChannelChangesBecomeCameraAlerts) {
    CollectingRenderer& renderer = makeRenderer();
    registerRenderer(&renderer);
    makePipeline();
    pipeline_->start(qc_);
    ASSERT_TRUE(pipeline_->engine().started());
    EXPECT_EQ(pipeline_->state(), MediaPipeline::kStarted);
    EXPECT_EQ(countLogged("render pipeline: negotiation succeeded"), 1);

    sendChannelChange(41, 5);
    sendChannelChange(41, 3);  // older: ignored
    EXPECT_EQ(countLogged("TXT sequence #5 <= last #5, ignoring"), 2);
    EXPECT_EQ(countLogged("TXT sequence #3 <= last #5, ignoring"), 3);
    ASSERT_TRUE(inbox_->waitFor(1));
    // The first packet of the new camera that passes the jitter buffer (the
    // fourth stored starts delivery) takes the alert down.
    for (uint16_t seq = 1; seq <= 4; ++seq)
        run_on_poll(service_, [&] {
            pipeline_->handleRTPPacket(testing::rtpPacket(seq, 0, testing::nalUnit(7), 41), seq, 0);
        });
    ASSERT_TRUE(inbox_->waitFor(2));
    const auto messages = inbox_->messages();
    ASSERT_EQ(messages.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(messages[i]->type(), 10104u);
        const auto& alert =
            std::static_pointer_cast<xmpp::CatalogueMessage<10104>>(messages[i])->payload();
        EXPECT_EQ(alert.hide(), i);
        EXPECT_EQ(alert.type(), xmpp::InCallAlertPayload::IN_CALL_ALERT_CAMERA_SWITCH);
        EXPECT_EQ(alert.has_text(), i == 0);
        if (i == 0) {
            EXPECT_EQ(alert.text(), "Switching camera");
            EXPECT_EQ(alert.level(), "normal");
        }
    }

    // Stop cancels the channel handler; a renegotiation accepts sequence 1 again.
    pipeline_->stop();
    EXPECT_EQ(pipeline_->state(), MediaPipeline::kStopped);
    EXPECT_FALSE(pipeline_->engine().started());
    EXPECT_EQ(countLogged("Cancel TXT packets receiving"), 1);
    pipeline_->start(qc_);
    sendChannelChange(99, 1);
    EXPECT_EQ(countLogged("TXT sequence #1 <= last #5"), 0);
    EXPECT_EQ(countLogged("TXT sequence #1 <= last #1"), 2);  // its copies
    // The stop's high-level report, then the new alert.
    ASSERT_TRUE(inbox_->waitFor(4));
    EXPECT_EQ(inbox_->messages()[2]->type(), 10074u);
    EXPECT_EQ(inbox_->messages()[3]->type(), 10104u);
}

TEST_F(VideoRenderTest, RoundTripsReachTheTriggerAndStopReportsTheHighLevel) {
    CollectingRenderer& renderer = makeRenderer();
    registerRenderer(&renderer);
    makePipeline();
    pipeline_->start(qc_);
    // Round trips reach the engine through the rate controller.
    for (int i = 0; i < 20; ++i) {
        clock_->advance(200);
        run_on_poll(service_, [] { VideoRateController::getInstance()->set_rtt(1500); });
    }
    ASSERT_TRUE(inbox_->waitFor(1));
    EXPECT_EQ(inbox_->messages()[0]->type(), 10072u);
    pipeline_->stop();
    ASSERT_TRUE(inbox_->waitFor(2));
    const auto normal =
        std::static_pointer_cast<xmpp::CatalogueMessage<10074>>(inbox_->messages()[1]);
    EXPECT_EQ(normal->payload().kbps(), 1);
}

// The peer's video may arrive before this side's engine has started: the
// stream takes it only once the engine runs, so nothing is refused.
TEST_F(VideoRenderTest, VideoReachesThePipelineOnlyOnceItsEngineStarted) {
    makePipeline();
    auto deliverVideo = [&](uint16_t seq) {
        const network::buffer packet = testing::rtpPacket(seq, 0, testing::nalUnit(7));
        run_on_poll(service_, [&] {
            if (auto stream =
                    qc_->rate_controller()->stream(qos::QC_STREAM_VIDEO, qos::QC_DIR_RECV))
                stream->on_recv_pkt(qos::MediaPacket::create(qos::QC_STREAM_VIDEO, packet.data(),
                                                             packet.size(), seq, 0, 0),
                                    true);
        });
    };
    struct Case {
        bool renderer;
        bool started;
    };
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.renderer);
        if (c.renderer) {
            pipeline_->stop();
            registerRenderer(&makeRenderer());
        }
        pipeline_->start(qc_);
        ASSERT_EQ(pipeline_->engine().started(), c.started);
        deliverVideo(1);
        EXPECT_EQ(countLogged("Video render engine is not started. Call start()."), 0);
        EXPECT_EQ(countLogged("Received VIDEO packet seq        1"), c.started ? 1 : 0);
    }
}

TEST_F(VideoRenderTest, WithoutAFrontEndOrARateControllerTheNegotiationFails) {
    makePipeline();
    pipeline_->start(nullptr);
    EXPECT_EQ(countLogged("VideoRenderMediaPipeline: negotiation failed"), 1);
    EXPECT_FALSE(pipeline_->engine().started());
    pipeline_->stop();
    VideoRateController::destroy();
    pipeline_->start(qc_);
    EXPECT_EQ(countLogged("No VideoRateController in the system"), 1);
    EXPECT_FALSE(pipeline_->engine().started());
}

}  // namespace
}  // namespace zindrok::pipeline
