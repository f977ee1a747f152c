#include "client_core/media/pipeline/audio_media_pipeline.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "client_core/common/driver/dev_info.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/media/pipeline/media_pipeline_factory.h"
#include "client_core/media/voip/voip_test_doubles.h"
#include "client_core/session/xmpp/config_handlers/neighbours.h"
#include "stack/media/audio_stream.h"
#include "client_core/media/dynamic_cfg/DynamicCfg.h"

namespace zindrok::pipeline {
namespace {

class DevInfoDouble : public init::DevInfo {
  public:
    std::string get_device_id() const override { return "id"; }
    int32_t get_device_class() const override { return device_class; }
    int32_t device_class = 3;
};

class AudioPipelineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        init::DynamicCfg::init();
        for (driver::GenericDriver* d : std::initializer_list<driver::GenericDriver*>{
                 &recorder_, &player_, &modes_, &dev_info_}) {
            ASSERT_EQ(driver::registerDriver(d), driver::kRegistered);
        }
        front_end_ = voip::testing::make_front_end(&state_);
    }
    void TearDown() override {
        if (pipeline_) pipeline_->stop();
        pipeline_.reset();
        init::DynamicCfg::shutdown();
        for (driver::GenericDriver* d : std::initializer_list<driver::GenericDriver*>{
                 &recorder_, &player_, &modes_, &dev_info_}) {
            driver::unregisterDriver(d);
        }
    }
    void make() {
        pipeline_.reset(static_cast<AudioMediaPipelineImpl*>(
            MediaPipelineFactory::getInstance()->createAudioPipeline("call")));
    }
    void set_audio(const char* value) {
        if (value) init::DynamicCfg::get_instance()->set_cfg_attr("audio", value, init::DynamicCfg::kExtendedCallee);
    }

    voip::testing::RecorderDouble recorder_;
    voip::testing::PlayerDouble player_;
    voip::testing::AudioModeDouble modes_;
    DevInfoDouble dev_info_;
    std::shared_ptr<qos::QOSController> front_end_;
    std::shared_ptr<voip::testing::FrontEndDouble> state_;
    std::shared_ptr<AudioMediaPipelineImpl> pipeline_;
};

TEST_F(AudioPipelineTest, CodecAndClockRateFollowTheAudioSetting) {
    struct Case {
        const char* audio;
        uint32_t rate;
        const char* codec;
        // After a notification with one video stream, then with none.
        uint32_t rate_with_video, rate_without_video;
        int reserve_with_video, reserve_without_video;
    } cases[] = {
        {nullptr, 8000, "speex/8000", 8000, 8000, -1, -1},
        {"1", 16000, "speex/16000", 8000, 16000, 12000, 28000},
        {"2", 8000, "speex/8000", 8000, 8000, -1, -1},
        {"3", 8000, "speex/8000", 8000, 16000, -1, 28000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.audio ? c.audio : "absent");
        init::DynamicCfg::init();  // a fresh store
        set_audio(c.audio);
        make();
        pipeline_->start(front_end_);
        EXPECT_EQ(pipeline_->engine_status(), AudioMediaPipelineImpl::kRunning);
        EXPECT_EQ(pipeline_->clock_rate(), c.rate);
        EXPECT_EQ(pipeline_->codec_id(), c.codec);
        EXPECT_EQ(pipeline_->ssrc() & 0xFF, c.rate / 8000);
        EXPECT_EQ(recorder_.format.sampleRate, static_cast<int32_t>(c.rate));
        EXPECT_EQ(recorder_.format.frameSamples, c.rate / 50);
        int reserve = -1;
        ASSERT_TRUE(state_->notify_qos(1, 0, &reserve));
        EXPECT_EQ(pipeline_->clock_rate(), c.rate_with_video);
        EXPECT_EQ(reserve, c.reserve_with_video);
        reserve = -1;
        state_->notify_qos(0, 0, &reserve);
        EXPECT_EQ(pipeline_->clock_rate(), c.rate_without_video);
        EXPECT_EQ(reserve, c.reserve_without_video);
        EXPECT_EQ(pipeline_->ssrc() & 0xFF, c.rate_without_video / 8000);
        EXPECT_EQ(recorder_.format.sampleRate, static_cast<int32_t>(c.rate_without_video));
        EXPECT_EQ(pipeline_->engine_status(), AudioMediaPipelineImpl::kRunning);
        EXPECT_EQ(pipeline_->infoText("anything"), "Just Speex!");
        EXPECT_EQ(pipeline_->statusText(), "Just Speex!");
        pipeline_->stop();
        pipeline_.reset();
        state_->take_calls();
    }
}

TEST_F(AudioPipelineTest, DrivesTheFrontEndAndTheEngine) {
    make();
    pipeline_->start(front_end_);
    EXPECT_EQ(state_->take_calls(),
              (std::vector<std::string>{"init 1/0", "init 1/1", "notify set"}));
    EXPECT_EQ(state_->recv_type, 1);
    EXPECT_EQ(recorder_.starts, 1);
    EXPECT_EQ(player_.starts, 1);
    set_audio("3");
    state_->notify_qos(0, 0, nullptr);
    EXPECT_EQ(state_->take_calls(),
              (std::vector<std::string>{"pause 1/0", "pause 1/1", "resume 1/1", "resume 1/0"}));
    pipeline_->stop();
    EXPECT_EQ(state_->take_calls(),
              (std::vector<std::string>{"stop 1/0", "stop 1/1", "notify cleared"}));
    EXPECT_EQ(recorder_.uninits, 2);
    EXPECT_EQ(pipeline_->state(), MediaPipeline::kStopped);
    // A negotiation report after stop is refused, and answered with true.
    EXPECT_TRUE(pipeline_->handle_negotiation_done(front_end_));
    EXPECT_EQ(recorder_.starts, 2);
    // A new start negotiates again with a new transport.
    pipeline_->start(front_end_);
    EXPECT_EQ(recorder_.starts, 3);
    EXPECT_EQ(pipeline_->engine_status(), AudioMediaPipelineImpl::kRunning);
}

TEST_F(AudioPipelineTest, StopBeforeStartDoesNothing) {
    make();
    pipeline_->stop();
    pipeline_->stop();
    EXPECT_EQ(recorder_.inits, 0);
    EXPECT_TRUE(state_->take_calls().empty());
}

TEST_F(AudioPipelineTest, StatisticsLine) {
    struct Case {
        int32_t device_class;
        bool echo_counters;
    } cases[] = {{3, true}, {1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device_class);
        dev_info_.device_class = c.device_class;
        make();
        pipeline_->start(front_end_);
        std::vector<int16_t> frame(160, 2000);
        for (int i = 0; i < 12; ++i) {
            recorder_.deliver(frame);
            player_.pull(160);
        }
        std::string line;
        pipeline_->collect_stats(line);
        const std::string expected =
            "afnormal=\\d+&afbuf=\\d+&afrecover=\\d+&aflost=\\d+&afrecord=12&afdecoded=\\d+"
            "&afdecodeerr=0&afrec_audible=\\d+&afdec_audible=\\d+&afsent=12&afrecved=0"
            "&ap_status=0&amute=N" +
            std::string(c.echo_counters ? "&ec_unchanged=0&ec_changed=0&ec_suppressed=0" : "") +
            "&transrs=12&transgs=2&transrr=0&transgr=0";
        EXPECT_TRUE(std::regex_match(line, std::regex(expected))) << line;
        // Read and zeroed.
        pipeline_->collect_stats(line);
        EXPECT_NE(line.find("afrecord=0"), std::string::npos) << line;
        EXPECT_NE(line.find("transrs=0"), std::string::npos) << line;
        pipeline_->stop();
        pipeline_.reset();
    }
}

TEST_F(AudioPipelineTest, NormalisationFromTheAudioSettings) {
    auto* store = init::DynamicCfg::get_instance();
    store->set_cfg_attr("need_normalization", "1", init::DynamicCfg::kAudio);
    store->set_cfg_attr("volume_normalize_max_loop", "160", init::DynamicCfg::kDynamic);
    dev_info_.device_class = 1;
    make();
    pipeline_->start(front_end_);
    std::vector<int16_t> frame(160, 2000);
    for (int i = 0; i < 3; ++i) recorder_.deliver(frame);
    std::string line;
    pipeline_->collect_stats(line);
    EXPECT_NE(line.find("&normcoef=1987"), std::string::npos) << line;  // 2000 * 159 / 160
}

}  // namespace
}  // namespace zindrok::pipeline
