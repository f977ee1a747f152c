#include "client_core/media/voip/zindrok_audio_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client_core/common/driver/driver_registry.h"
#include "client_core/media/voip/voip_test_doubles.h"
#include "stack/media/audio_device.h"
#include "stack/media/sound_port.h"
#include "stack/media/status.h"

namespace zindrok::voip {
namespace {
namespace sm = stack::media;

// What the capture callback hands on.
struct Captured {
    std::vector<std::vector<int16_t>> frames;
    static int on_capture(void* user, sm::AudioFrame* frame) {
        auto* self = static_cast<Captured*>(user);
        const auto* s = static_cast<const int16_t*>(frame->buf);
        self->frames.emplace_back(s, s + frame->size / 2);
        return sm::kOk;
    }
    static int on_playback(void*, sm::AudioFrame* frame) {
        auto* s = static_cast<int16_t*>(frame->buf);
        for (size_t i = 0; i < frame->size / 2; ++i) s[i] = static_cast<int16_t>(i);
        frame->type = sm::FrameType::kAudio;
        return sm::kOk;
    }
};

class ZindrokAudioDevice : public ::testing::Test {
  protected:
    void SetUp() override { factory_ = pjmedia_zindrok_factory(); }
    void TearDown() override {
        driver::unregisterDriver(&recorder_);
        driver::unregisterDriver(&player_);
        factory_->op->destroy(factory_);
    }
    int open(uint32_t dir, sm::AudioDeviceStream** stream) {
        sm::AudioDeviceParam param;
        factory_->op->default_param(factory_, 0, &param);
        param.dir = dir;
        return factory_->op->create_stream(factory_, &param, &Captured::on_capture,
                                           &Captured::on_playback, &captured_, stream);
    }

    sm::AudioDeviceFactory* factory_ = nullptr;
    testing::RecorderDouble recorder_;
    testing::PlayerDouble player_;
    Captured captured_;
};

TEST_F(ZindrokAudioDevice, DescribesOneDevice) {
    EXPECT_EQ(factory_->op->get_dev_count(factory_), 1u);
    sm::AudioDeviceInfo info;
    ASSERT_EQ(factory_->op->get_dev_info(factory_, 0, &info), sm::kOk);
    EXPECT_EQ(std::string(info.name), "Zindrok Device");
    EXPECT_EQ(std::string(info.driver), "Zindrok Driver");
    EXPECT_EQ(info.input_count, 1u);
    EXPECT_EQ(info.output_count, 1u);
    EXPECT_EQ(info.default_samples_per_sec, 8000u);
    // A sound port asking for a second device.
    EXPECT_EQ(factory_->op->get_dev_info(factory_, 1, &info), sm::kInvalidDevice);
    EXPECT_EQ(factory_->op->get_dev_info(factory_, 0, nullptr), sm::kInvalid);
    sm::AudioDeviceParam param;
    EXPECT_EQ(factory_->op->default_param(factory_, 1, &param), sm::kInvalidDevice);
    ASSERT_EQ(factory_->op->default_param(factory_, 0, &param), sm::kOk);
    EXPECT_EQ(param.dir, sm::kDirCaptureAndPlayback);
    EXPECT_EQ(param.clock_rate, 8000u);
    EXPECT_EQ(param.samples_per_frame, 160u);
    EXPECT_EQ(param.bits_per_sample, 16u);
    EXPECT_EQ(param.channel_count, 1u);
}

TEST_F(ZindrokAudioDevice, OpensTheDriversItNeeds) {
    sm::AudioDeviceStream* stream = nullptr;
    // Nothing registered.
    EXPECT_EQ(open(sm::kDirCapture, &stream), sm::kInvalid);
    ASSERT_EQ(driver::registerDriver(&recorder_), driver::kRegistered);
    // A capture-only stream needs no player.
    ASSERT_EQ(open(sm::kDirCapture, &stream), sm::kOk);
    EXPECT_EQ(recorder_.format.sampleRate, 8000);
    EXPECT_EQ(recorder_.format.frameSamples, 160);
    int value = 0;
    EXPECT_EQ(stream->op->get_cap(stream, 1, &value), sm::kInvalidCapability);
    EXPECT_EQ(stream->op->set_cap(stream, 1, &value), sm::kInvalidCapability);
    EXPECT_EQ(stream->op->start(stream), sm::kOk);
    std::vector<int16_t> samples(160, 1000);
    EXPECT_EQ(recorder_.deliver(samples), sm::kOk);
    EXPECT_EQ(captured_.frames.size(), 1u);
    EXPECT_EQ(stream->op->destroy(stream), sm::kOk);
    EXPECT_EQ(recorder_.uninits, 1);
    // Both directions need the player too.
    EXPECT_EQ(open(sm::kDirCaptureAndPlayback, &stream), sm::kInvalid);
}

TEST_F(ZindrokAudioDevice, DriverFailures) {
    ASSERT_EQ(driver::registerDriver(&recorder_), driver::kRegistered);
    ASSERT_EQ(driver::registerDriver(&player_), driver::kRegistered);
    sm::AudioDeviceStream* stream = nullptr;
    struct Case {
        const char* name;
        bool recorder_init, player_init, recorder_start, player_start;
        int create, start, player_starts;
    } cases[] = {
        {"recorder init", false, true, true, true, sm::kUnknown, 0, 0},
        {"player init", true, false, true, true, sm::kUnknown, 0, 0},
        {"recorder start", true, true, false, true, sm::kOk, sm::kUnknown, 0},
        {"player start", true, true, true, false, sm::kOk, sm::kUnknown, 1},
        {"all well", true, true, true, true, sm::kOk, sm::kOk, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder_.init_result = c.recorder_init;
        player_.init_result = c.player_init;
        recorder_.start_result = c.recorder_start;
        player_.start_result = c.player_start;
        player_.starts = 0;
        ASSERT_EQ(open(sm::kDirCaptureAndPlayback, &stream), c.create);
        if (c.create != sm::kOk) continue;
        EXPECT_EQ(stream->op->start(stream), c.start);
        EXPECT_EQ(player_.starts, c.player_starts);
        if (c.start == sm::kOk) {
            std::vector<int16_t> played = player_.pull(160);
            EXPECT_EQ(played[5], 5);
        }
        EXPECT_EQ(stream->op->destroy(stream), sm::kOk);
    }
}

// Frames of a steady level pass unchanged until four windows after the peak
// last rose; then they are scaled by F / P. A louder burst pauses scaling.
TEST_F(ZindrokAudioDevice, NormalisesTheCaptureLevel) {
    ASSERT_EQ(driver::registerDriver(&recorder_), driver::kRegistered);
    struct Case {
        const char* name;
        int32_t enabled, window;
    } cases[] = {{"window 400", 1, 400}, {"window 0 means 4000", 1, 0}, {"disabled", 0, 400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zindrok_set_normalization(c.enabled, c.window, 10000);
        const int64_t window = c.window < 1 ? 4000 : c.window;
        captured_.frames.clear();
        sm::AudioDeviceStream* stream = nullptr;
        ASSERT_EQ(open(sm::kDirCapture, &stream), sm::kOk);
        ASSERT_EQ(stream->op->start(stream), sm::kOk);
        std::vector<int16_t> frame(160);
        int64_t fed = 0;
        int64_t first_scaled = -1;
        // Alternating +-2000: the mean magnitude settles at 2000 * (N-1) / N.
        while (fed < 8 * window + 1600) {
            for (size_t i = 0; i < frame.size(); ++i) frame[i] = (i % 2) ? -2000 : 2000;
            std::vector<int16_t> sent = frame;
            recorder_.deliver(sent);
            fed += 160;
            if (first_scaled < 0 && captured_.frames.back()[0] != 2000) first_scaled = fed;
        }
        if (!c.enabled) {
            EXPECT_EQ(first_scaled, -1);
            EXPECT_EQ(zindrok_get_normalization_peak(), 0);
            EXPECT_EQ(stream->op->destroy(stream), sm::kOk);
            continue;
        }
        const int32_t peak = zindrok_get_normalization_peak();
        EXPECT_EQ(peak, 2000 * (window - 1) / window);
        // The peak last rose once the window filled (sample N - 1).
        EXPECT_GT(first_scaled, (window - 1) + 4 * window);
        EXPECT_LE(first_scaled, (window - 1) + 4 * window + 160);
        EXPECT_EQ(captured_.frames.back()[0], 10000 * 2000 / peak);
        EXPECT_EQ(captured_.frames.back()[1], -10000 * 2000 / peak);
        // A louder burst raises the peak: frames pass unchanged again.
        for (int k = 0; k < static_cast<int>(window / 160) + 2; ++k) {
            for (size_t i = 0; i < frame.size(); ++i) frame[i] = (i % 2) ? -8000 : 8000;
            std::vector<int16_t> sent = frame;
            recorder_.deliver(sent);
        }
        EXPECT_EQ(captured_.frames.back()[0], 8000);
        EXPECT_GT(zindrok_get_normalization_peak(), peak);
        EXPECT_EQ(stream->op->destroy(stream), sm::kOk);
        // Destroy turns normalisation off until it is set again.
        EXPECT_EQ(zindrok_get_normalization_peak(), 0);
    }
}

TEST_F(ZindrokAudioDevice, NormalisationClampsToSixteenBits) {
    ASSERT_EQ(driver::registerDriver(&recorder_), driver::kRegistered);
    zindrok_set_normalization(1, 160, 30000);
    sm::AudioDeviceStream* stream = nullptr;
    ASSERT_EQ(open(sm::kDirCapture, &stream), sm::kOk);
    ASSERT_EQ(stream->op->start(stream), sm::kOk);
    std::vector<int16_t> frame(160, 0);
    for (int k = 0; k < 10; ++k) {
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = 100;
        frame[0] = -32768;
        frame[1] = 32767;
        std::vector<int16_t> sent = frame;
        recorder_.deliver(sent);
    }
    // Scaled (by about 59) and saturated, not wrapped.
    EXPECT_GT(captured_.frames.back()[2], 1000);
    EXPECT_EQ(captured_.frames.back()[0], -32768);
    EXPECT_EQ(captured_.frames.back()[1], 32767);
    EXPECT_EQ(stream->op->destroy(stream), sm::kOk);
}

}  // namespace
}  // namespace zindrok::voip

namespace zindrok::voip {
namespace {

// A port whose capture step takes as long as the test wants.
class SlowCapturePort : public sm::MediaPort {
  public:
    SlowCapturePort() {
        info_.clock_rate = 8000;
        info_.samples_per_frame = 160;
    }
    int put_frame(const sm::AudioFrame&) override {
        std::unique_lock<std::mutex> hold(lock_);
        capturing_ = true;
        changed_.notify_all();
        changed_.wait(hold, [this] { return released_; });
        return sm::kOk;
    }
    int get_frame(sm::AudioFrame* frame) override {
        std::memset(frame->buf, 0, frame->size);
        frame->type = sm::FrameType::kAudio;
        return sm::kOk;
    }
    void wait_capturing() {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return capturing_; });
    }
    void release() {
        std::lock_guard<std::mutex> hold(lock_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool capturing_ = false;  // guarded by lock_
    bool released_ = false;   // guarded by lock_
};

// The echo canceller, the noise and gain stages and the encoder run in the
// capture step; playback must not wait for them, or the device runs dry.
TEST(SoundPortDirections, PlaybackGoesOnWhileACaptureStepRuns) {
    testing::RecorderDouble recorder;
    testing::PlayerDouble player;
    ASSERT_EQ(driver::registerDriver(&recorder), driver::kRegistered);
    ASSERT_EQ(driver::registerDriver(&player), driver::kRegistered);
    ASSERT_EQ(sm::audio_subsystem_init(pjmedia_zindrok_factory), sm::kOk);
    sm::AudioDeviceParam param;
    param.clock_rate = 8000;
    param.channel_count = 1;
    param.samples_per_frame = 160;
    param.bits_per_sample = 16;
    std::unique_ptr<sm::SoundPort> sound;
    ASSERT_EQ(sm::SoundPort::create(param, &sound), sm::kOk);
    SlowCapturePort port;
    ASSERT_EQ(sound->connect(&port), sm::kOk);
    std::thread capture([&] {
        std::vector<int16_t> samples(160, 100);
        recorder.deliver(samples);
    });
    port.wait_capturing();
    std::promise<void> played;
    std::thread playback([&] {
        player.pull(160);
        played.set_value();
    });
    const bool went_on =
        played.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    port.release();
    capture.join();
    playback.join();
    EXPECT_TRUE(went_on);
    sound.reset();
    sm::audio_subsystem_shutdown();
    driver::unregisterDriver(&recorder);
    driver::unregisterDriver(&player);
}

}  // namespace
}  // namespace zindrok::voip
