#include "stack/media/sound_port.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "stack/media/status.h"

namespace stack::media {
namespace {

constexpr uint32_t kRate = 8000;
constexpr uint32_t kFrameSamples = 160;

// A device that, as a sound server does, hands over at its start what it
// captured since it opened: `queued` frames, each filled with its number,
// from within start().
struct QueuedCaptureStream : AudioDeviceStream {
    AudioCaptureCallback capture = nullptr;
    void* user = nullptr;
    int queued = 0;

    static int start(AudioDeviceStream* s) {
        auto* self = static_cast<QueuedCaptureStream*>(s);
        std::vector<int16_t> samples(kFrameSamples);
        for (int i = 0; i < self->queued; ++i) {
            samples.assign(kFrameSamples, static_cast<int16_t>(i + 1));
            AudioFrame frame{FrameType::kAudio, samples.data(), samples.size() * 2, 0};
            self->capture(self->user, &frame);
        }
        return kOk;
    }
    static int stop(AudioDeviceStream*) { return kOk; }
    static int destroy(AudioDeviceStream* s) {
        delete static_cast<QueuedCaptureStream*>(s);
        return kOk;
    }
};

const AudioDeviceStreamOps queued_stream_ops = {nullptr,
                                                nullptr,
                                                nullptr,
                                                QueuedCaptureStream::start,
                                                QueuedCaptureStream::stop,
                                                QueuedCaptureStream::destroy};

int queued_frames = 0;

struct QueuedCaptureFactory : AudioDeviceFactory {
    static int init(AudioDeviceFactory*) { return kOk; }
    static int destroy(AudioDeviceFactory* f) {
        delete static_cast<QueuedCaptureFactory*>(f);
        return kOk;
    }
    static int create_stream(AudioDeviceFactory*, const AudioDeviceParam*,
                             AudioCaptureCallback capture, AudioPlaybackCallback, void* user,
                             AudioDeviceStream** out) {
        auto* stream = new QueuedCaptureStream();
        stream->op = &queued_stream_ops;
        stream->capture = capture;
        stream->user = user;
        stream->queued = queued_frames;
        *out = stream;
        return kOk;
    }
};

const AudioDeviceFactoryOps queued_factory_ops = {
    QueuedCaptureFactory::init,         QueuedCaptureFactory::destroy, nullptr, nullptr, nullptr,
    QueuedCaptureFactory::create_stream};

AudioDeviceFactory* make_queued_capture_factory() {
    auto* factory = new QueuedCaptureFactory();
    factory->op = &queued_factory_ops;
    return factory;
}

// Keeps the first sample of each frame it is given.
class FirstSamples : public MediaPort {
  public:
    explicit FirstSamples(uint32_t samples_per_frame) {
        info_.clock_rate = kRate;
        info_.samples_per_frame = samples_per_frame;
    }
    int put_frame(const AudioFrame& frame) override {
        firsts.push_back(static_cast<const int16_t*>(frame.buf)[0]);
        return kOk;
    }
    int get_frame(AudioFrame*) override { return kOk; }
    std::vector<int16_t> firsts;
};

class SoundPortTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(audio_subsystem_init(make_queued_capture_factory), kOk); }
    void TearDown() override { audio_subsystem_shutdown(); }

    static AudioDeviceParam param() {
        AudioDeviceParam p;
        p.clock_rate = kRate;
        p.channel_count = 1;
        p.samples_per_frame = kFrameSamples;
        p.bits_per_sample = 16;
        return p;
    }
};

TEST_F(SoundPortTest, APortGivenAtCreateHasTheFramesTheDeviceHandsOverAtItsStart) {
    queued_frames = 3;
    FirstSamples port(kFrameSamples);
    std::unique_ptr<SoundPort> sound;
    ASSERT_EQ(SoundPort::create(param(), &sound, &port), kOk);
    EXPECT_EQ(port.firsts, (std::vector<int16_t>{1, 2, 3}));
}

TEST_F(SoundPortTest, APortOfAnotherFrameSizeIsRefusedBeforeTheDeviceStarts) {
    queued_frames = 3;
    FirstSamples port(kFrameSamples * 2);
    std::unique_ptr<SoundPort> sound;
    EXPECT_EQ(SoundPort::create(param(), &sound, &port), kInvalid);
    EXPECT_EQ(sound, nullptr);
    EXPECT_TRUE(port.firsts.empty());
}

}  // namespace
}  // namespace stack::media
