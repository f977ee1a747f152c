#include "client_core/media/voip/zindrok_audio_device.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_core/common/driver/audio.h"
#include "client_core/common/driver/driver_registry.h"
#include "stack/media/status.h"

namespace zindrok::voip {
namespace sm = stack::media;
namespace {

constexpr int32_t kDefaultWindow = 4000;
constexpr int32_t kDefaultFactor = 10000;

// Capture normalisation, process-wide. The setting and the peak cross threads
// (pipeline, recorder, statistics); ring, counter and sum belong to the
// capturing stream's recorder thread between its start and its destroy.
struct Normalization {
    std::atomic<int32_t> enabled{0};
    std::atomic<int32_t> window{kDefaultWindow};
    std::atomic<int32_t> factor{kDefaultFactor};
    std::atomic<int32_t> peak{1};
    std::vector<int16_t> ring;
    int64_t count = 0;
    int64_t sum = 0;
    int64_t peak_position = 0;
    int32_t active_window = kDefaultWindow;
    int32_t active_factor = kDefaultFactor;
};
Normalization normalization;

void reset_normalization() {
    Normalization& n = normalization;
    n.active_window = n.window.load();
    n.active_factor = n.factor.load();
    n.ring.assign(static_cast<size_t>(n.active_window), 0);
    n.count = 0;
    n.sum = 0;
    n.peak = 1;
    n.peak_position = 0;
}

void normalize(int16_t* samples, size_t count) {
    Normalization& n = normalization;
    const int64_t window = n.active_window;
    if (n.ring.size() != static_cast<size_t>(window)) return;  // no stream start yet
    int64_t peak = n.peak.load(std::memory_order_relaxed);
    for (size_t i = 0; i < count; ++i) {
        const int16_t x = samples[i];
        n.ring[static_cast<size_t>(n.count % window)] = x;
        ++n.count;
        // S holds the magnitudes of the last N - 1 samples: the slot the next
        // sample replaces leaves the sum now.
        n.sum +=
            std::abs(int32_t{x}) - std::abs(int32_t{n.ring[static_cast<size_t>(n.count % window)]});
        if (n.sum / window > peak) {
            peak = n.sum / window;
            n.peak_position = n.count;
        }
    }
    n.peak.store(static_cast<int32_t>(peak), std::memory_order_relaxed);
    if (n.count > n.peak_position + 4 * window && peak > 0) {
        for (size_t i = 0; i < count; ++i) {
            const int64_t scaled = int64_t{n.active_factor} * samples[i] / peak;
            samples[i] = static_cast<int16_t>(std::clamp<int64_t>(scaled, -32768, 32767));
        }
    }
}

struct ZindrokFactory : sm::AudioDeviceFactory {};

struct ZindrokStream : sm::AudioDeviceStream {
    sm::AudioDeviceParam param;
    sm::AudioCaptureCallback capture = nullptr;
    sm::AudioPlaybackCallback playback = nullptr;
    void* user_data = nullptr;
    audio::Player* player = nullptr;
    audio::Recorder* recorder = nullptr;
    bool player_ready = false;
    bool recorder_ready = false;
};

// Recorder thread: one captured buffer of 16-bit samples.
int capture_callback(void* data, uint32_t length, void* user) {
    auto* stream = static_cast<ZindrokStream*>(user);
    if (!data || !stream || !stream->capture) return sm::kInvalid;
    if (normalization.enabled.load(std::memory_order_relaxed)) {
        normalize(static_cast<int16_t*>(data), length / 2);
    }
    sm::AudioFrame frame{sm::FrameType::kAudio, data, length, 0};
    return stream->capture(stream->user_data, &frame);
}

// Player thread: fills one buffer to play.
int playback_callback(void* data, uint32_t length, void* user) {
    auto* stream = static_cast<ZindrokStream*>(user);
    if (!data || !stream || !stream->playback) return sm::kInvalid;
    sm::AudioFrame frame{sm::FrameType::kNone, data, length, 0};
    const int status = stream->playback(stream->user_data, &frame);
    if (status != sm::kOk || frame.type != sm::FrameType::kAudio) std::memset(data, 0, length);
    return status;
}

int stream_get_param(sm::AudioDeviceStream* s, sm::AudioDeviceParam* param) {
    if (!s || !param) return sm::kInvalid;
    *param = static_cast<ZindrokStream*>(s)->param;
    return sm::kOk;
}

int stream_get_cap(sm::AudioDeviceStream* s, int, void* value) {
    if (!s || !value) return sm::kInvalid;
    return sm::kInvalidCapability;
}

int stream_set_cap(sm::AudioDeviceStream* s, int, const void* value) {
    if (!s || !value) return sm::kInvalid;
    return sm::kInvalidCapability;
}

int stream_start(sm::AudioDeviceStream* s) {
    ZK_LOG_INFO(audio_pipeline, "stream_start()");
    auto* stream = static_cast<ZindrokStream*>(s);
    if (!stream) return sm::kInvalid;
    reset_normalization();
    if (stream->recorder && !stream->recorder->start()) return sm::kUnknown;
    if (stream->player && !stream->player->start()) return sm::kUnknown;
    return sm::kOk;
}

int stream_stop(sm::AudioDeviceStream* s) {
    ZK_LOG_INFO(audio_pipeline, "stream_stop()");
    auto* stream = static_cast<ZindrokStream*>(s);
    if (!stream) return sm::kInvalid;
    if (stream->player) stream->player->stop();
    if (stream->recorder) stream->recorder->stop();
    return sm::kOk;
}

int stream_destroy(sm::AudioDeviceStream* s) {
    ZK_LOG_INFO(audio_pipeline, "stream_destroy()");
    auto* stream = static_cast<ZindrokStream*>(s);
    if (!stream) return sm::kInvalid;
    const int status = stream_stop(s);
    if (stream->player && stream->player_ready) stream->player->uninit();
    if (stream->recorder && stream->recorder_ready) stream->recorder->uninit();
    delete stream;
    normalization.ring.clear();
    normalization.enabled = 0;
    return status;
}

const sm::AudioDeviceStreamOps stream_ops = {stream_get_param, stream_get_cap, stream_set_cap,
                                             stream_start,     stream_stop,    stream_destroy};

int zindrok_init(sm::AudioDeviceFactory*) {
    ZK_LOG_INFO(audio_pipeline, "zindrok_init()");
    return sm::kOk;
}

int zindrok_destroy(sm::AudioDeviceFactory* f) {
    ZK_LOG_INFO(audio_pipeline, "zindrok_destroy()");
    if (!f) return sm::kInvalid;
    delete static_cast<ZindrokFactory*>(f);
    return sm::kOk;
}

unsigned zindrok_get_dev_count(sm::AudioDeviceFactory*) {
    ZK_LOG_INFO(audio_pipeline, "zindrok_get_dev_count()");
    return 1;
}

int zindrok_get_dev_info(sm::AudioDeviceFactory* f, unsigned index, sm::AudioDeviceInfo* info) {
    ZK_LOG_INFO(audio_pipeline, "zindrok_get_dev_info()");
    if (!f || !info) return sm::kInvalid;
    if (index != 0) return sm::kInvalidDevice;
    *info = {};
    std::snprintf(info->name, sizeof info->name, "%s", "Zindrok Device");
    std::snprintf(info->driver, sizeof info->driver, "%s", "Zindrok Driver");
    info->input_count = 1;
    info->output_count = 1;
    info->default_samples_per_sec = 8000;
    return sm::kOk;
}

int zindrok_default_param(sm::AudioDeviceFactory* f, unsigned index, sm::AudioDeviceParam* param) {
    ZK_LOG_INFO(audio_pipeline, "zindrok_default_param()");
    if (!f || !param) return sm::kInvalid;
    if (index != 0) return sm::kInvalidDevice;
    *param = {};
    param->dir = sm::kDirCaptureAndPlayback;
    param->rec_id = 0;
    param->play_id = 0;
    param->clock_rate = 8000;
    param->channel_count = 1;
    param->samples_per_frame = 160;
    param->bits_per_sample = 16;
    return sm::kOk;
}

int zindrok_create_stream(sm::AudioDeviceFactory* f, const sm::AudioDeviceParam* param,
                          sm::AudioCaptureCallback capture, sm::AudioPlaybackCallback playback,
                          void* user_data, sm::AudioDeviceStream** out) {
    ZK_LOG_INFO(audio_pipeline, "zindrok_create_stream()");
    if (!f || !param || !out) return sm::kInvalid;
    auto* stream = new ZindrokStream();
    stream->param = *param;
    stream->capture = capture;
    stream->playback = playback;
    stream->user_data = user_data;
    if (param->dir & sm::kDirCapture) {
        stream->recorder = dynamic_cast<audio::Recorder*>(driver::getDriver(driver::kRecorder));
    }
    if (param->dir & sm::kDirPlayback) {
        stream->player = dynamic_cast<audio::Player*>(driver::getDriver(driver::kPlayer));
    }
    if (((param->dir & sm::kDirCapture) && !stream->recorder) ||
        ((param->dir & sm::kDirPlayback) && !stream->player)) {
        delete stream;
        return sm::kInvalid;
    }
    audio::PcmFormat format;
    format.sampleRate = static_cast<int32_t>(param->clock_rate);
    format.frameSamples = static_cast<uint16_t>(param->samples_per_frame);
    format.bitsPerSample = static_cast<uint8_t>(param->bits_per_sample);
    format.channels = static_cast<uint8_t>(param->channel_count);
    if (stream->recorder) {
        if (!stream->recorder->init(&format, capture_callback, stream)) {
            ZK_LOG_ERROR(audio_pipeline, "Audio recorder init() failed");
            delete stream;
            return sm::kUnknown;
        }
        stream->recorder_ready = true;
    }
    if (stream->player) {
        if (!stream->player->init(&format, playback_callback, stream)) {
            ZK_LOG_ERROR(audio_pipeline, "Audio player init() failed");
            if (stream->recorder_ready) stream->recorder->uninit();
            delete stream;
            return sm::kUnknown;
        }
        stream->player_ready = true;
    }
    stream->op = &stream_ops;
    *out = stream;
    return sm::kOk;
}

const sm::AudioDeviceFactoryOps factory_ops = {zindrok_init,          zindrok_destroy,
                                               zindrok_get_dev_count, zindrok_get_dev_info,
                                               zindrok_default_param, zindrok_create_stream};

}  // namespace

sm::AudioDeviceFactory* pjmedia_zindrok_factory() {
    ZK_LOG_INFO(audio_pipeline, "pjmedia_zindrok_factory()");
    auto* factory = new ZindrokFactory();
    factory->op = &factory_ops;
    return factory;
}

void zindrok_set_normalization(int32_t enabled, int32_t window, int32_t factor) {
    normalization.window = window < 1 ? kDefaultWindow : window;
    normalization.factor = factor;
    normalization.enabled = enabled;
}

int32_t zindrok_get_normalization_peak() {
    return normalization.enabled ? normalization.peak.load() : 0;
}

}  // namespace zindrok::voip
