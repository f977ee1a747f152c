// One end of a call whose loudspeaker is heard by its microphone: end A is the
// audio pipeline as the desktop program sets it up (device class 3, its
// recorder, player, buffer-delay and microphone drivers) on a private
// PulseAudio where what A plays comes back into its microphone 30 ms later
// and 20 dB weaker (module-loopback). End B, a bare audio stream, talks in
// real time and hears what A sends back: A's own echo canceller must keep
// B's voice out of it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "client_app/desktop/drivers/audio/audio_mode_manager_win32.h"
#include "client_app/desktop/drivers/audio/win_buffer_delay.h"
#include "client_app/desktop/drivers/audio/win_microphone.h"
#include "client_app/desktop/drivers/audio/win_player.h"
#include "client_app/desktop/drivers/audio/win_recorder.h"
#include "client_core/common/driver/dev_info.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/qos/QCTypes.h"
#include "client_core/common/storage/local_storage_test_support.h"
#include "client_core/media/dynamic_cfg/DynamicCfg.h"
#include "client_core/media/pipeline/audio_media_pipeline.h"
#include "client_core/media/pipeline/media_pipeline_factory.h"
#include "client_core/media/voip/voip_test_doubles.h"
#include "stack/media/audio_stream.h"
#include "stack/media/status.h"
#include "tests/media/far_end.h"
#include "tests/media/speech.h"

namespace {
namespace sm = stack::media;
using namespace zindrok;

constexpr int kLoopDb = -20;
constexpr int kTalkSeconds = 12;
// The canceller has this long to learn the echo path.
constexpr int kConvergeSeconds = 2;

class DesktopInfo : public init::DevInfo {
  public:
    std::string get_device_id() const override { return "id"; }
    int32_t get_device_class() const override { return 3; }
};

std::string sound_scripts() {
    const char* dir = std::getenv("VEMBA_SOURCE_DIR");
    return std::string(dir ? dir : ".") + "/tests/sound/";
}

// The desktop's recorder driver, keeping a copy of all it captures: the
// echo as it enters end A.
class TappedRecorder : public audio::Recorder {
  public:
    bool init(const audio::PcmFormat* format, audio::AudioDataCallback callback,
              void* user) override {
        callback_ = callback;
        user_ = user;
        return inner_.init(format, &TappedRecorder::tap, this);
    }
    void uninit() override { inner_.uninit(); }
    bool start() override { return inner_.start(); }
    void stop() override { inner_.stop(); }
    std::vector<int16_t> captured() {
        std::lock_guard<std::mutex> hold(lock_);
        return captured_;
    }

  private:
    static int tap(void* data, uint32_t length, void* user) {
        auto* self = static_cast<TappedRecorder*>(user);
        {
            const auto* samples = static_cast<const int16_t*>(data);
            std::lock_guard<std::mutex> hold(self->lock_);
            self->captured_.insert(self->captured_.end(), samples, samples + length / 2);
        }
        return self->callback_(data, length, self->user_);
    }

    audio::WinRecorder inner_;
    audio::AudioDataCallback callback_ = nullptr;
    void* user_ = nullptr;
    std::mutex lock_;
    std::vector<int16_t> captured_;  // guarded by lock_
};

// Energy per sample of `s` from `from` on, over `count` samples at most.
double power(const std::vector<int16_t>& s, size_t from, size_t count) {
    if (from >= s.size()) return 0;
    const double r = media_test::rms(s.data() + from, std::min(count, s.size() - from));
    return r * r;
}

// The clock rate of the call: 16 kHz without video ("audio" 1 in the
// extended configuration), 8 kHz with it.
class EchoLoop : public storage_test::UserFoldersTest,
                 public ::testing::WithParamInterface<uint32_t> {
  protected:
    void SetUp() override {
        storage_test::UserFoldersTest::SetUp();
        pulse_dir_ = root_ + "/pulse";
        ASSERT_TRUE(media_test::run(sound_scripts() + "pulse_echo_start.sh " + pulse_dir_ + " " +
                                    std::to_string(GetParam()) + " " + std::to_string(kLoopDb) +
                                    " 30"));
        setenv("HOME", (pulse_dir_ + "/home").c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + pulse_dir_ + "/run/native").c_str(), 1);
    }
    void TearDown() override {
        std::system((sound_scripts() + "pulse_stop.sh " + pulse_dir_).c_str());
        storage_test::UserFoldersTest::TearDown();
    }
    std::string pulse_dir_;
};

TEST_P(EchoLoop, TheFarEndHearsItsEchoAtLeast25DbBelowTheLoop) {
    const uint32_t rate = GetParam(), frame_samples = rate / 50;
    init::DynamicCfg::init();
    struct StoreGone {
        ~StoreGone() { init::DynamicCfg::shutdown(); }
    } store_gone;
    if (rate == 16000)
        init::DynamicCfg::get_instance()->set_cfg_attr("audio", "1",
                                                       init::DynamicCfg::kExtendedCallee);
    std::vector<int16_t> speech = media_test::speech(rate, 300);
    ASSERT_GT(speech.size(), rate) << "espeak-ng and sox must be installed";
    std::vector<int16_t> talk;
    while (talk.size() < size_t{kTalkSeconds} * rate)
        talk.insert(talk.end(), speech.begin(), speech.end());
    talk.resize(size_t{kTalkSeconds} * rate);

    TappedRecorder recorder;
    audio::WinPlayer player;
    audio::WinBufferDelay buffer_delay;
    audio::WinMicrophone microphone;
    audio::AudioModeManagerWin32 modes;
    DesktopInfo dev_info;
    const std::initializer_list<driver::GenericDriver*> drivers = {
        &recorder, &player, &buffer_delay, &microphone, &modes, &dev_info};
    for (driver::GenericDriver* d : drivers)
        ASSERT_EQ(driver::registerDriver(d), driver::kRegistered);

    voip::testing::LinkedFrontEnds links;
    links.disable_fec();
    ASSERT_EQ(sm::speex_codecs_init(0, 8, -1), sm::kOk);
    media_test::EndB end_b;
    end_b.open(links.far_end(), rate);
    ASSERT_FALSE(HasFatalFailure());

    std::shared_ptr<pipeline::AudioMediaPipelineImpl> end_a(
        static_cast<pipeline::AudioMediaPipelineImpl*>(
            pipeline::MediaPipelineFactory::getInstance()->createAudioPipeline("call")));
    end_a->start(links.near_end());
    ASSERT_EQ(end_a->engine_status(), 0);
    ASSERT_EQ(end_a->clock_rate(), rate);

    // B talks and listens in real time, one frame every 20 ms.
    std::vector<int16_t> heard;
    const size_t talk_starts = recorder.captured().size();
    {
        auto next = std::chrono::steady_clock::now();
        std::vector<int16_t> frame(frame_samples);
        for (size_t at = 0; at + frame_samples <= talk.size(); at += frame_samples) {
            // The first second fills the jitter buffers.
            if (at == rate) end_b.stream->take_counters();
            std::this_thread::sleep_until(next);
            next += std::chrono::milliseconds(20);
            sm::AudioFrame out{sm::FrameType::kAudio, talk.data() + at, frame_samples * 2, 0};
            end_b.stream->port()->put_frame(out);
            sm::AudioFrame in{sm::FrameType::kNone, frame.data(), frame_samples * 2, 0};
            end_b.stream->port()->get_frame(&in);
            heard.insert(heard.end(), frame.begin(), frame.end());
        }
    }
    const sm::AudioCounters played = end_b.stream->take_counters();
    end_a->stop();
    const std::vector<int16_t> at_microphone = recorder.captured();

    // A's microphone keeps pace, so B plays A's sound without gaps (a few on
    // a busy machine, whose scheduling delays the sound threads).
    const unsigned periods = kTalkSeconds * 50 - 50;
    EXPECT_GE(played.normal, periods * 9 / 10)
        << played.buf << " periods without a frame, " << played.lost << " lost";

    // Compare the same stretch of talk: at A's microphone (the loop's level)
    // and as B hears it back, both after the canceller's time to learn.
    const size_t from = size_t{kConvergeSeconds + 1} * rate;
    const size_t span = heard.size() > from ? heard.size() - from : 0;
    const double loop = power(at_microphone, talk_starts + from, span);
    const double back = power(heard, from, span);
    ASSERT_GT(loop, 0) << "nothing came back into the microphone; see " << pulse_dir_;
    const double below_db = 10 * std::log10(loop / std::max(back, 1e-3));
    RecordProperty("echo_below_loop_db", std::to_string(below_db));
    EXPECT_GE(below_db, 25.0) << "loop level " << 10 * std::log10(loop) << " dB, heard back "
                              << 10 * std::log10(std::max(back, 1e-3)) << " dB";

    end_a.reset();
    sm::speex_codecs_deinit();
    for (driver::GenericDriver* d : drivers) driver::unregisterDriver(d);
}

INSTANTIATE_TEST_SUITE_P(Rates, EchoLoop, ::testing::Values(8000u, 16000u),
                         [](const auto& info) { return "At" + std::to_string(info.param); });

}  // namespace
