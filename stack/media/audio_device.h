// The audio device subsystem: exactly one device factory, given at
// initialisation, opens every device stream. A factory and its streams are
// tables of operations in a fixed order, so that code outside the media
// layer can plug its own sound drivers in.
//
// Thread: init and shutdown on one thread while no stream exists; the
// callbacks run on the device's own threads.
#pragma once

#include <cstdint>

#include "stack/media/media_port.h"

namespace stack::media {

enum AudioDir : uint32_t { kDirCapture = 1, kDirPlayback = 2, kDirCaptureAndPlayback = 3 };

struct AudioDeviceInfo {
    char name[64] = {};
    char driver[32] = {};
    uint32_t input_count = 0;
    uint32_t output_count = 0;
    uint32_t default_samples_per_sec = 0;
    uint32_t caps = 0;
    uint32_t format_count = 0;
};

struct AudioDeviceParam {
    uint32_t dir = kDirCaptureAndPlayback;
    int32_t rec_id = 0;
    int32_t play_id = 0;
    uint32_t clock_rate = 0;
    uint32_t channel_count = 0;
    uint32_t samples_per_frame = 0;
    uint32_t bits_per_sample = 0;
    uint32_t flags = 0;
};

// Called with the user data and a frame: the captured samples, or the buffer to
// fill for playback. kOk when the frame was handled.
using AudioCaptureCallback = int (*)(void* user_data, AudioFrame* frame);
using AudioPlaybackCallback = int (*)(void* user_data, AudioFrame* frame);

struct AudioDeviceStream;
struct AudioDeviceStreamOps {
    int (*get_param)(AudioDeviceStream* stream, AudioDeviceParam* param);
    int (*get_cap)(AudioDeviceStream* stream, int cap, void* value);
    int (*set_cap)(AudioDeviceStream* stream, int cap, const void* value);
    int (*start)(AudioDeviceStream* stream);
    int (*stop)(AudioDeviceStream* stream);
    int (*destroy)(AudioDeviceStream* stream);
};
struct AudioDeviceStream {
    const AudioDeviceStreamOps* op = nullptr;
};

struct AudioDeviceFactory;
struct AudioDeviceFactoryOps {
    int (*init)(AudioDeviceFactory* factory);
    int (*destroy)(AudioDeviceFactory* factory);
    unsigned (*get_dev_count)(AudioDeviceFactory* factory);
    int (*get_dev_info)(AudioDeviceFactory* factory, unsigned index, AudioDeviceInfo* info);
    int (*default_param)(AudioDeviceFactory* factory, unsigned index, AudioDeviceParam* param);
    int (*create_stream)(AudioDeviceFactory* factory, const AudioDeviceParam* param,
                         AudioCaptureCallback capture, AudioPlaybackCallback playback,
                         void* user_data, AudioDeviceStream** stream);
};
struct AudioDeviceFactory {
    const AudioDeviceFactoryOps* op = nullptr;
};

using AudioDeviceFactoryCreate = AudioDeviceFactory* (*)();

// Counted: the first call creates and initialises the factory; later calls
// with the same create function only count. kBusy for a different one.
int audio_subsystem_init(AudioDeviceFactoryCreate create);
// The last matching call destroys the factory. kNotReady when not initialised.
int audio_subsystem_shutdown();
// The factory, or null before init.
AudioDeviceFactory* audio_subsystem_factory();

}  // namespace stack::media
