// The video send path's parts: codec negotiation, the rate controller, the
// encoder wrapper on our encoder, the IDR controller, the capture engine's
// control texts and report, and the packetiser stage in front of quality
// control. Fake time throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_base/pr/random.h"
#include "client_core/common/driver/capturer.h"
#include "client_core/common/network/test_support.h"
#include "client_core/common/qos/QOSController.h"
#include "client_core/common/qos/qos_test_support.h"
#include "client_core/media/dynamic_cfg/DynamicCfg.h"
#include "client_core/media/mformat/control_text.h"
#include "client_core/media/mformat/frame.h"
#include "client_core/media/mformat/nal_unit.h"
#include "client_core/media/pipeline/h264_encoder.h"
#include "client_core/media/pipeline/nalu_splitter.h"
#include "client_core/media/pipeline/negotiation_params.h"
#include "client_core/media/pipeline/video_capture_engine.h"
#include "client_core/media/pipeline/video_pipeline_packetizer.h"
#include "client_core/media/pipeline/video_rate_controller.h"

namespace zindrok::pipeline {
namespace {

using network::testing::count_log;
using network::testing::log_lines;

// An H.264 source that records what the controllers ask of it.
class RecordingSource : public video::H264Capture {
  public:
    struct Rate {
        uint32_t bitrate;
        uint32_t period;
        bool operator==(const Rate& other) const {
            return bitrate == other.bitrate && period == other.period;
        }
    };
    void setSink(video::H264Sink*) override {}
    bool init(const video::H264CaptureParams&) override { return true; }
    void setRate(uint32_t bitrate, uint32_t period) override {
        std::lock_guard<std::mutex> guard(lock);
        rates.push_back({bitrate, period});
    }
    void setResolution(int, int) override {}
    void forceIDR() override { ++forced; }
    bool isCameraAvailable(int) override { return true; }
    void setCamera(int) override {}
    bool start() override { return true; }
    void stop() override {}
    void finish() override {}

    std::mutex lock;
    std::vector<Rate> rates;
    std::atomic<int> forced{0};
};

class VideoSendTest : public network::testing::NetworkTest {
  protected:
    VideoSendTest() : NetworkTest(true) {}
    void SetUp() override {
        NetworkTest::SetUp();
        log::configFromString(
            "VideoRateController=trace,force_idr=trace,engine_capture=trace,RTPPacketizer=trace,"
            "dynamic_cfg=debug");
        init::DynamicCfg::init();
    }
    void TearDown() override {
        init::DynamicCfg::shutdown();
        NetworkTest::TearDown();
    }
    // Quality control sets the target on the poll thread.
    void setTarget(VideoRateController& controller, uint32_t bitrate) {
        network::testing::run_on_poll(service_, [&] { controller.set_target_bitrate(bitrate); });
    }
    // The negotiation parameters of a settled exchange with these values.
    static video::NegotiationParams negotiated(const std::map<std::string, std::string>& values) {
        init::DynamicCfg* config = init::DynamicCfg::getInstance();
        config->set_extended_cfgs(values);
        config->set_exchange_state(init::DynamicCfg::kExtendedSettled);
        video::NegotiationParams params;
        params.readEncoderConfig();
        return params;
    }
    void advance(int64_t ms) { clock_->advance(ms); }
};

TEST_F(VideoSendTest, NegotiationParametersFollowTheAgreedCapabilities) {
    struct Case {
        std::map<std::string, std::string> values;
        int32_t kind, width, height;
        uint32_t idrPeriod;
    };
    const Case cases[] = {
        {{{"videoenc", "2"}, {"dynamic_idr", "1"}}, 1, 480, 320, 65535},
        {{{"videoenc", "1"}}, 2, 384, 256, 30},
        {{{"videoenc", "0"}, {"dynamic_idr", "0"}}, 1, 192, 128, 10},
        {{{"videoenc", "7"}}, 1, 192, 128, 10},
        {{}, 1, 192, 128, 10},
        // Texts that are no number, or none that fits, take the defaults.
        {{{"videoenc", "1x"}}, 1, 192, 128, 10},
        {{{"videoenc", "4294967298"}}, 1, 192, 128, 10},
        {{{"videoenc", "2"}, {"dynamic_idr", "1 "}}, 1, 480, 320, 30},
    };
    for (const Case& c : cases) {
        const video::NegotiationParams params = negotiated(c.values);
        EXPECT_EQ(params.encoderType(), c.kind);
        EXPECT_EQ(params.width(), c.width);
        EXPECT_EQ(params.height(), c.height);
        EXPECT_EQ(params.idrPeriod(), c.idrPeriod);
    }
    EXPECT_EQ(
        count_log("Request for unknown encoder type 7, using defaults (low res, periodic IDR)"), 1);
    EXPECT_EQ(count_log("setting videoenc: \"1x\" is not a number from -2147483648 to "
                        "2147483647, using 0"),
              1);

    init::DynamicCfg::getInstance()->set_exchange_state(init::DynamicCfg::kExtendedNone);
    video::NegotiationParams unsettled;
    EXPECT_FALSE(unsettled.readEncoderConfig());
    EXPECT_FALSE(unsettled.readDecoderConfig());
    EXPECT_EQ(unsettled.width(), 192);
    EXPECT_EQ(unsettled.idrPeriod(), 10u);
}

TEST_F(VideoSendTest, TargetBitrateStaysInTheNegotiatedRange) {
    VideoRateController controller;
    controller.reset();
    setTarget(controller, 10000);
    EXPECT_EQ(controller.getTargetBitrate(), 24000u);
    setTarget(controller, 2000000);
    EXPECT_EQ(controller.getTargetBitrate(), 1000000u)
        << "the range of reset before any negotiation";
    controller.on_negotiation_done(negotiated({{"videoenc", "2"}}));
    setTarget(controller, 2000000);
    EXPECT_EQ(controller.getTargetBitrate(), 450000u);
    setTarget(controller, 300000);
    EXPECT_EQ(controller.getTargetBitrate(), 300000u);
}

TEST_F(VideoSendTest, FramePeriodIsTheWindowAverageUpToTheLongestPeriod) {
    VideoRateController controller;
    controller.reset();
    controller.on_negotiation_done(negotiated({{"videoenc", "1"}}));  // at least 10 frames/s
    controller.on_new_frame_arrived();
    EXPECT_EQ(controller.getFramePeriod(), 142u) << "the first picture only records its arrival";
    advance(100);
    controller.on_new_frame_arrived();
    EXPECT_EQ(controller.getFramePeriod(), 100u);
    advance(500);
    controller.on_new_frame_arrived();
    EXPECT_EQ(controller.getFramePeriod(), 100u) << "never longer than the longest period";
    controller.onCameraReset();
    controller.on_new_frame_arrived();
    advance(0);
    controller.on_new_frame_arrived();
    EXPECT_EQ(controller.getFramePeriod(), 0u);
}

TEST_F(VideoSendTest, RateReachesTheSourceOnlyWhenItChangesByMoreThanOneFourteenth) {
    VideoRateController controller;
    RecordingSource source;
    controller.reset();
    controller.on_negotiation_done(negotiated({{"videoenc", "0"}}));  // updates every 500 ms
    controller.setSource(&source);
    auto frames = [&](int count) {
        for (int i = 0; i < count; ++i) {
            advance(100);
            controller.on_new_frame_arrived();
        }
    };
    frames(7);
    ASSERT_EQ(source.rates, (std::vector<RecordingSource::Rate>{{200000, 100}}));
    setTarget(controller, 210000);  // 1/21 of the target
    frames(10);
    EXPECT_EQ(source.rates.size(), 1u);
    setTarget(controller, 220000);  // 1/11 of the target
    frames(10);
    EXPECT_EQ(source.rates, (std::vector<RecordingSource::Rate>{{200000, 100}, {220000, 100}}));
    controller.setSource(nullptr);
}

TEST_F(VideoSendTest, HighBandwidthSwitchesTheResolutionAfterTwentySeconds) {
    struct Case {
        const char* what;
        std::vector<uint32_t> before;  // targets at the start
        uint32_t after;                // the target 20001 ms later
        int switches;
    };
    const Case cases[] = {
        {"steady 160000", {160000}, 160000, 1},
        {"three of 100000 then 300000: average exactly 150000",
         {100000, 100000, 100000},
         300000,
         1},
        {"low bandwidth stays small", {100000}, 100000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VideoRateController controller;
        RecordingSource source;
        VideoCaptureEngine engine;
        controller.reset();
        controller.on_negotiation_done(negotiated({{"videoenc", "1"}}));  // up to 384 x 256
        controller.setNeedResolutionChange(true);
        controller.setSource(&source);
        controller.setCaptureEngine(&engine);
        const int before = count_log("changeResolution()");
        for (uint32_t target : c.before) setTarget(controller, target);
        EXPECT_EQ(count_log("changeResolution()"), before) << "not within 20 s";
        advance(20001);
        setTarget(controller, c.after);
        setTarget(controller, c.after);
        EXPECT_EQ(count_log("changeResolution()") - before, c.switches);
        controller.setCaptureEngine(nullptr);
        controller.setSource(nullptr);
    }
}

TEST_F(VideoSendTest, GaugeReportsTheEncoderOutputEveryFifteenUnits) {
    VideoRateGauge gauge;
    const std::vector<uint8_t> sps = {0x67, 0x42};
    std::vector<uint8_t> slice(1000, 0x11);
    slice[0] = 0x41;
    gauge.addNalu(sps.size(), sps.data());  // parameter sets are not counted
    for (int i = 0; i < 15; ++i) gauge.addNalu(slice.size(), slice.data());
    EXPECT_EQ(count_log("calculated bitrate: 0 kbps framerate: 0 fps"), 1)
        << "the first report measures from 0";
    advance(1000);
    for (int i = 0; i < 14; ++i) gauge.addNalu(slice.size(), slice.data());
    gauge.addNalu(sps.size(), sps.data());
    gauge.addNalu(slice.size(), slice.data());
    EXPECT_EQ(count_log("calculated bitrate: 120 kbps framerate: 15 fps"), 1);
}

class NalCollector : public video::H264Sink {
  public:
    int addNalu(uint64_t ms, size_t length, const uint8_t* nal) override {
        types.push_back(mformat::nalEffectiveType(nal, length));
        stamps.push_back(ms);
        return 0;
    }
    std::vector<uint8_t> types;
    std::vector<uint64_t> stamps;
};

TEST_F(VideoSendTest, EncoderCodesPicturesAndScalesTheBitrateByFramePeriod) {
    video::OrvexEncoder encoder;
    NalCollector sink;
    encoder.setSink(&sink);
    video::FrameInfo picture;
    picture.width = 192;
    picture.height = 128;
    picture.format = kFourccI420;
    video::H264CaptureParams rate;
    rate.framePeriodMs = 142;
    rate.bitrate = 200000;
    rate.idrPeriod = 65535;
    ASSERT_EQ(encoder.init(picture, rate), 0);

    encoder.setTargetBitrate(200000, 284);
    EXPECT_EQ(count_log("OrvexEncoder: bitrate: 400, frameperiod: 284, fps: 3"), 1);
    encoder.setTargetBitrate(200000, 0);
    EXPECT_EQ(count_log("OrvexEncoder: bitrate: 200, frameperiod: 0, fps: 0"), 1)
        << "a period of 0 scales nothing";

    std::vector<uint8_t> grey(192 * 128 * 3 / 2, 128);
    ASSERT_EQ(encoder.addFrame(1000, grey.data()), 0);
    ASSERT_GE(sink.types.size(), 3u);
    EXPECT_EQ(std::vector<uint8_t>(sink.types.begin(), sink.types.begin() + 2),
              (std::vector<uint8_t>{7, 8}));
    EXPECT_EQ(sink.types.back(), mformat::kNalTypeIdr);
    EXPECT_EQ(sink.stamps.back(), 1000u);
    sink.types.clear();
    ASSERT_EQ(encoder.addFrame(1142, grey.data()), 0);
    EXPECT_EQ(std::count(sink.types.begin(), sink.types.end(), mformat::kNalTypeIdr), 0);
    sink.types.clear();
    encoder.forceIDR();
    ASSERT_EQ(encoder.addFrame(1284, grey.data()), 0);
    EXPECT_EQ(std::count(sink.types.begin(), sink.types.end(), mformat::kNalTypeIdr), 1)
        << "forced";
    encoder.flush();
    encoder.uninit();
    EXPECT_EQ(encoder.addFrame(1426, grey.data()), -1) << "closed";
    EXPECT_EQ(video::H264EncoderFactory::create(2), nullptr) << "no hardware encoder";
}

TEST_F(VideoSendTest, SplitterSeparatesParameterSetsAndRepeatsThemBeforeEachIdr) {
    mformat::NaluSplitter splitter;
    NalCollector sink;
    const std::vector<uint8_t> sps = {0x67, 0x42, 0x00, 0x1E, 0xAB};
    const std::vector<uint8_t> pps = {0x68, 0xCE, 0x38, 0x80};
    const std::vector<uint8_t> idr = {0x65, 0x88, 0x84, 0x00, 0x33, 0x10};
    const std::vector<uint8_t> startCode = {0, 0, 0, 1};
    std::vector<uint8_t> together;
    for (const auto* part : {&startCode, &sps, &startCode, &pps, &startCode, &idr}) {
        together.insert(together.end(), part->begin(), part->end());
    }
    EXPECT_EQ(splitter.addNalu(5, together.size(), together.data()), -1) << "not connected";
    splitter.setSink(&sink);
    std::vector<size_t> lengths;
    struct LengthSink : video::H264Sink {
        std::vector<size_t>* lengths;
        int addNalu(uint64_t, size_t length, const uint8_t*) override {
            lengths->push_back(length);
            return 0;
        }
    } measuring;
    measuring.lengths = &lengths;
    splitter.setSink(&measuring);
    splitter.addNalu(5, together.size(), together.data());
    ASSERT_EQ(lengths.size(), 3u);
    EXPECT_EQ(lengths[0] + lengths[1] + lengths[2] + 12, together.size());

    splitter.setSink(&sink);
    std::vector<uint8_t> alone = startCode;
    alone.insert(alone.end(), idr.begin(), idr.end());
    splitter.addNalu(9, alone.size(), alone.data());
    EXPECT_EQ(sink.types, (std::vector<uint8_t>{7, 8, 5})) << "the stored parameter sets go first";
    const std::vector<uint8_t> slice = {0x41, 0x9A, 0x02};
    splitter.addNalu(10, slice.size(), slice.data());
    EXPECT_EQ(sink.types.back(), 1) << "other units pass unchanged";
}

TEST_F(VideoSendTest, IdrControllerHonoursOnlyRequestsForFramesAfterTheLastIdr) {
    IDRController idr;
    RecordingSource source;
    idr.setSource(&source);
    idr.reset();
    idr.forceIDR(5000);
    EXPECT_EQ(source.forced, 1) << "after reset the first request passes";
    idr.setLastIDRFrame(90000);
    idr.forceIDR(80000);
    EXPECT_EQ(source.forced, 1) << "an IDR newer than the lost frame is on its way";
    idr.forceIDR(95000);
    EXPECT_EQ(source.forced, 2);
    idr.setLastIDRFrame(0xFFFFFF00u);
    idr.forceIDR(0x10u);
    EXPECT_EQ(source.forced, 3) << "the 90 kHz clock wrapped";

    advance(1001);
    idr.setRTT(900);
    idr.setRTT(900);
    EXPECT_EQ(source.forced, 4) << "one forced IDR per second of high round-trip time";
    advance(1001);
    idr.setRTT(800);
    EXPECT_EQ(source.forced, 4);
    idr.setSource(nullptr);
}

// Two engines made alike on two threads (as two programs make theirs) send
// with different SSRCs.
TEST_F(VideoSendTest, EnginesOnFreshThreadsDrawDifferentSsrcs) {
    std::pair<uint32_t, uint32_t> ssrcs[2];
    for (auto& pair : ssrcs) {
        std::thread([&pair] {
            VideoCaptureEngine engine;
            pair = {engine.ssrcFor(1), engine.ssrcFor(2)};
        }).join();
    }
    EXPECT_NE(ssrcs[0], ssrcs[1]);
    EXPECT_NE(ssrcs[0], std::make_pair(18467u, 41u));
}

TEST_F(VideoSendTest, EngineActsOnNewerPacketLossRequestsAndReportsItsFrameRate) {
    VideoRateController::create();
    VideoRateController::getInstance()->reset();
    {
        // The SSRCs are the first two draws of the constructing thread's
        // generator: with the seed 1, 41 and 18467.
        pr::srand(1);
        VideoCaptureEngine engine;
        EXPECT_EQ(engine.ssrcFor(2), 41u);
        EXPECT_EQ(engine.ssrcFor(1), 18467u);
        const uint32_t sequences[] = {3, 3, 2, 4};
        for (uint32_t sequence : sequences) {
            const std::vector<uint8_t> text =
                mformat::formatControlText(mformat::kPacketLossKeyword, sequence, 1000 * sequence);
            ASSERT_EQ(text.size(), 18u);
            engine.handleTXTPacket(
                network::buffer(reinterpret_cast<const char*>(text.data()), text.size()));
        }
        const std::string noNumbers = "PacketLoss only";
        engine.handleTXTPacket(network::buffer(noNumbers.data(), noNumbers.size()));
        EXPECT_EQ(count_log("forceIDR due to received PacketLoss pts=3000"), 1);
        EXPECT_EQ(count_log("forceIDR due to received PacketLoss pts=4000"), 1);
        EXPECT_EQ(count_log("TXT sequence #3 <= last #3, ignoring"), 1);
        EXPECT_EQ(count_log("TXT sequence #2 <= last #3, ignoring"), 1);

        std::string report = "old";
        engine.getFrameRate(report);
        EXPECT_EQ(report, "encfps=7.0");
    }
    VideoRateController::destroy();
}

TEST_F(VideoSendTest, PacketiserStageCountsFromOneAndAnnouncesCameraSwitches) {
    std::shared_ptr<network::QCStubChannel> stub = network::QCStubChannel::create(service_);
    std::shared_ptr<qos::testing::RecordingImpl> impl = qos::testing::attach_recording_impl(stub);
    std::shared_ptr<qos::QOSController> qos = qos::QOSController::create(service_, stub);
    {
        video_pipeline_packetizer packetizer;
        packetizer.setQOSController(qos);
        packetizer.resetCounters();
        std::vector<uint8_t> idr(3000, 0x11);
        idr[0] = 0x65;
        EXPECT_EQ(packetizer.addNalu(1765500000000ull, idr.size(), idr.data()), 0);
        std::vector<uint8_t> slice(100, 0x22);
        slice[0] = 0x41;
        EXPECT_EQ(packetizer.addNalu(1765500000040ull, slice.size(), slice.data()), 0);
        EXPECT_EQ(count_log("sending to QOS seq=1 timestamp=0"), 1);
        EXPECT_EQ(count_log("sending to QOS seq=3 timestamp=0"), 1) << "all fragments of one unit";
        EXPECT_EQ(count_log("sending to QOS seq=4 timestamp=40"), 1);

        packetizer.notify_channel_change(41);
        network::testing::run_on_poll(service_, [] {});
        network::testing::run_on_poll(service_, [&] {
            ASSERT_EQ(impl->sent.size(), 3u);
            for (const auto& sent : impl->sent) {
                EXPECT_EQ(sent.type, mformat::kChannelChangePacketType);
                EXPECT_EQ(sent.bytes, std::string("ChannelChange 41 1", 19));
            }
        });
        packetizer.setQOSController(nullptr);
    }
    qos.reset();
    stub->close();
}

}  // namespace
}  // namespace zindrok::pipeline
