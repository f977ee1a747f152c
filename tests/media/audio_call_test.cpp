// Two ends of a call's voice over quality control: end A is the audio
// pipeline on recorder and player doubles, end B a bare audio stream on the
// media transport; each has its own real quality-control front end, linked
// on one poll thread that loses a share of the media datagrams. The recorder,
// the player and end B run on their own threads in lock-step, one 20 ms frame
// per step; between steps the fake clock moves 20 ms and the poll thread
// paces and delivers.
#include <gtest/gtest.h>

#include <barrier>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <thread>
#include <vector>

#include "client_base/sys/clock.h"
#include "client_core/common/driver/dev_info.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/qos/QCTypes.h"
#include "client_core/media/dynamic_cfg/DynamicCfg.h"
#include "client_core/media/pipeline/audio_media_pipeline.h"
#include "client_core/media/pipeline/media_pipeline_factory.h"
#include "client_core/media/voip/trans_zindrok.h"
#include "client_core/media/voip/voip_test_doubles.h"
#include "stack/media/audio_stream.h"
#include "stack/media/status.h"
#include "tests/media/far_end.h"
#include "tests/media/speech.h"

namespace {
namespace sm = stack::media;
using namespace zindrok;

class DesktopInfo : public init::DevInfo {
  public:
    std::string get_device_id() const override { return "id"; }
    int32_t get_device_class() const override { return 1; }  // no echo port
};

using media_test::EndB;

TEST(AudioCall, SpeechBothWaysWithLossAndARestartAtTheOtherClockRate) {
    init::DynamicCfg::init();
    struct StoreGone {
        ~StoreGone() { init::DynamicCfg::shutdown(); }
    } store_gone;
    // Any "audio" but 0, 1 and 2: 8 kHz, switching to 16 kHz without video.
    init::DynamicCfg::get_instance()->set_cfg_attr("audio", "3", init::DynamicCfg::kExtendedCallee);
    const std::vector<int16_t> speech8 = media_test::speech(8000, 400);
    const std::vector<int16_t> speech16 = media_test::speech(16000, 400);
    ASSERT_GT(speech8.size(), 8000u) << "espeak-ng and sox must be installed";

    voip::testing::RecorderDouble recorder;
    voip::testing::PlayerDouble player;
    voip::testing::AudioModeDouble modes;
    DesktopInfo dev_info;
    for (driver::GenericDriver* d :
         std::initializer_list<driver::GenericDriver*>{&recorder, &player, &modes, &dev_info}) {
        ASSERT_EQ(driver::registerDriver(d), driver::kRegistered);
    }
    pr::fake_clock clock;
    clock.install();
    voip::testing::LinkedFrontEnds links;
    links.disable_fec();
    const auto& front_a = links.near_end();
    const auto& front_b = links.far_end();
    // Datagrams move only between steps, so what each end has at a step does
    // not depend on the threads' schedule.
    auto move_time = [&] {
        links.run_on_poll([] {});
        clock.advance(20);
        // The pacing cycles due now run here, whenever the poll loop would
        // have looked at its timers; what they post is delivered after them.
        links.run_on_poll([&] { links.service()->timer_heap().poll(pr::steady_ms()); });
        links.run_on_poll([] {});
        links.run_on_poll([] {});
    };

    // End B needs the codec table while it lives; the pipeline registers it too.
    ASSERT_EQ(sm::speex_codecs_init(0, 8, -1), sm::kOk);
    std::shared_ptr<pipeline::AudioMediaPipelineImpl> end_a(
        static_cast<pipeline::AudioMediaPipelineImpl*>(
            pipeline::MediaPipelineFactory::getInstance()->createAudioPipeline("call")));
    end_a->start(front_a);
    ASSERT_EQ(end_a->engine_status(), 0);
    EndB end_b;
    end_b.open(front_b, 8000);

    // Phases: 0 clean at 8 kHz, 1 with 5 % loss at 8 kHz, 2 clean at 16 kHz.
    const int steps8 = static_cast<int>(speech8.size() / 160);
    const int steps16 = static_cast<int>(speech16.size() / 320);
    const int phase_end[3] = {steps8, steps8 + 250, steps8 + 250 + steps16};
    int phase = 0, step = 0, phase_start = 0;
    std::vector<int16_t> played_a[3], played_b[3];
    sm::AudioCounters b_counters[3];

    auto source = [&](int at_step) -> const int16_t* {
        const std::vector<int16_t>& s = phase == 2 ? speech16 : speech8;
        const size_t n = phase == 2 ? 320 : 160;
        const size_t frame = static_cast<size_t>(at_step - phase_start) % (s.size() / n);
        return s.data() + frame * n;
    };
    auto between_steps = [&]() noexcept {
        move_time();
        ++step;
        if (step < phase_end[phase] || phase == 2) return;
        b_counters[phase] = end_b.stream->take_counters();
        ++phase;
        phase_start = step;
        if (phase == 1) links.set_loss_percent(5);
        if (phase == 2) {
            links.set_loss_percent(0);
            // A video stream comes and goes: without video end A restarts at
            // 16 kHz and keeps more for audio.
            front_a->init_stream(qos::QC_STREAM_VIDEO, qos::QC_DIR_SEND);
            front_a->stop_stream(qos::QC_STREAM_VIDEO, qos::QC_DIR_SEND);
            int reserve = 0;
            links.run_on_poll(
                [&] { reserve = front_a->rate_controller()->net_stat()->audio_reserve(); });
            EXPECT_EQ(reserve, 28000);
            end_b.open(front_b, 16000);
        }
    };
    const int total = phase_end[2];
    std::barrier sync(3, between_steps);
    std::thread recorder_thread([&] {
        while (step < total) {
            const size_t n = recorder.format.frameSamples;
            std::vector<int16_t> frame(source(step), source(step) + n);
            recorder.deliver(frame);
            sync.arrive_and_wait();
        }
    });
    std::thread player_thread([&] {
        while (step < total) {
            const size_t n = phase == 2 ? 320 : 160;
            std::vector<int16_t> frame = player.pull(n);
            played_a[phase].insert(played_a[phase].end(), frame.begin(), frame.end());
            sync.arrive_and_wait();
        }
    });
    while (step < total) {
        const size_t n = end_b.samples;
        std::vector<int16_t> in(source(step), source(step) + n), out(n);
        sm::AudioFrame captured{sm::FrameType::kAudio, in.data(), n * 2, 0};
        EXPECT_EQ(end_b.stream->port()->put_frame(captured), sm::kOk);
        sm::AudioFrame playback{sm::FrameType::kNone, out.data(), n * 2, 0};
        EXPECT_EQ(end_b.stream->port()->get_frame(&playback), sm::kOk);
        played_b[phase].insert(played_b[phase].end(), out.begin(), out.end());
        sync.arrive_and_wait();
    }
    recorder_thread.join();
    player_thread.join();
    b_counters[2] = end_b.stream->take_counters();
    std::string stats;
    end_a->collect_stats(stats);

    // Clean phases: both ends hear the speech at its level, in its shape.
    for (int p : {0, 2}) {
        SCOPED_TRACE("phase " + std::to_string(p));
        const std::vector<int16_t>& sent = p == 2 ? speech16 : speech8;
        const size_t frame = p == 2 ? 320 : 160;
        for (const std::vector<int16_t>* heard : {&played_b[p], &played_a[p]}) {
            // Grouping holds five frames, pacing one more, the jitter buffer a few.
            const auto alignment = media_test::align(sent, *heard, 40 * frame);
            EXPECT_GE(alignment.correlation, 0.8)
                << (heard == &played_b[p] ? "at end B" : "at end A") << " lag " << alignment.lag;
            const std::vector<int16_t> aligned(heard->begin() + static_cast<long>(alignment.lag),
                                               heard->end());
            const double level_db =
                20 *
                std::log10(media_test::rms(aligned.data(), std::min(aligned.size(), sent.size())) /
                           media_test::rms(sent));
            EXPECT_NEAR(level_db, 0.0, 3.0);
        }
    }
    // With loss: a lost datagram empties the jitter buffer for five periods,
    // which play concealment; every playback period got a frame.
    EXPECT_GT(links.dropped_datagrams(), 0);
    EXPECT_GE(b_counters[1].buf, 5u);
    EXPECT_EQ(b_counters[1].lost, 0u);
    EXPECT_EQ(b_counters[1].normal + b_counters[1].buf + b_counters[1].recover + b_counters[1].lost,
              250u);
    EXPECT_EQ(played_b[1].size(), 250u * 160);
    EXPECT_EQ(played_a[1].size(), 250u * 160);
    // After the restart end A runs at 16 kHz.
    EXPECT_EQ(end_a->clock_rate(), 16000u);
    EXPECT_EQ(end_a->engine_status(), 0);
    EXPECT_EQ(b_counters[2].decode_err, 0u);
    EXPECT_GT(b_counters[2].normal, static_cast<uint32_t>(steps16 - 20));
    EXPECT_TRUE(std::regex_search(stats, std::regex("afrecord=(\\d+)&.*afsent=\\1&"))) << stats;

    end_a->stop();
    end_a.reset();
    sm::speex_codecs_deinit();
    for (driver::GenericDriver* d :
         std::initializer_list<driver::GenericDriver*>{&recorder, &player, &modes, &dev_info}) {
        driver::unregisterDriver(d);
    }
}

}  // namespace
